# SPDX-License-Identifier: Apache-2.0
#
# The paths an installation puts files at, filled into the manual pages and
# the plot script when they are installed, so that they name the prefix
# given to cmake --install (--prefix P, or CMAKE_INSTALL_PREFIX when none is
# given) and not the one the build was configured with.
#
# Included by the install step (install(CODE)), where CMAKE_INSTALL_PREFIX
# is the prefix installed to, and run as a script (cmake -P) to make the
# build tree's copies of the pages for the configured prefix:
#   cmake -DBMS_FILL_IN=IN -DBMS_FILL_OUT=OUT -DBMS_FILL_PREFIX=P
#         -DBMS_FILL_BINDIR=bin -DBMS_FILL_DATADIR=share/battery-monitor
#         -DBMS_FILL_DECODERSDIR=share/libsigrokdecode/decoders
#         -P installed_paths.cmake

# dir under prefix, unless dir is absolute already.
function(bms_under_prefix out prefix dir)
    if(IS_ABSOLUTE "${dir}")
        set(${out} "${dir}" PARENT_SCOPE)
    else()
        set(${out} "${prefix}/${dir}" PARENT_SCOPE)
    endif()
endfunction()

# Writes out: in with @BMS_INSTALL_FULL_DATADIR@, @BMS_INSTALL_FULL_EXAMPLESDIR@,
# @BMS_INSTALL_FULL_IMAGE@, @BMS_INSTALL_FULL_DECODERSDIR@ and
# @BMS_INSTALL_FULL_BINDIR@ replaced by the paths under prefix.
function(bms_fill_installed_paths in out prefix bindir datadir decodersdir)
    bms_under_prefix(BMS_INSTALL_FULL_BINDIR "${prefix}" "${bindir}")
    bms_under_prefix(BMS_INSTALL_FULL_DATADIR "${prefix}" "${datadir}")
    bms_under_prefix(BMS_INSTALL_FULL_DECODERSDIR "${prefix}" "${decodersdir}")
    set(BMS_INSTALL_FULL_EXAMPLESDIR "${BMS_INSTALL_FULL_DATADIR}/examples")
    set(BMS_INSTALL_FULL_IMAGE "${BMS_INSTALL_FULL_DATADIR}/bms-target.elf")
    configure_file("${in}" "${out}" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED BMS_FILL_IN)
    bms_fill_installed_paths("${BMS_FILL_IN}" "${BMS_FILL_OUT}" "${BMS_FILL_PREFIX}" "${BMS_FILL_BINDIR}"
                             "${BMS_FILL_DATADIR}" "${BMS_FILL_DECODERSDIR}")
endif()

# In the install step: installs in as destination/name (destination under
# the prefix unless absolute), its paths filled in for the prefix installed
# to; the directories are BMS_FILL_BINDIR, BMS_FILL_DATADIR and
# BMS_FILL_DECODERSDIR, set by the caller. type is FILE or PROGRAM.
function(bms_install_filled in name destination type)
    set(filled "${BMS_FILL_WORKDIR}/${name}")
    bms_fill_installed_paths("${in}" "${filled}" "${CMAKE_INSTALL_PREFIX}" "${BMS_FILL_BINDIR}"
                             "${BMS_FILL_DATADIR}" "${BMS_FILL_DECODERSDIR}")
    bms_under_prefix(to "${CMAKE_INSTALL_PREFIX}" "${destination}")
    file(INSTALL DESTINATION "${to}" TYPE ${type} FILES "${filled}")
endfunction()

# In the install step: installs the plot script as destination/name, with
# the folder of its helpers (plot.gp, plot_report.py: beside the script in
# the source tree) made the data folder, relative to the installed script
# so that a moved prefix still finds them, and its messages under its
# installed name.
function(bms_install_plot_script script name destination)
    bms_under_prefix(bindir "${CMAKE_INSTALL_PREFIX}" "${destination}")
    bms_under_prefix(datadir "${CMAKE_INSTALL_PREFIX}" "${BMS_FILL_DATADIR}")
    file(RELATIVE_PATH helpers "${bindir}" "${datadir}")
    file(READ "${script}" text)
    set(beside "\nhelpers=$here\n")
    string(FIND "${text}" "${beside}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${script} has no line 'helpers=$here' to point at the installed helpers")
    endif()
    string(REPLACE "${beside}" "\nhelpers=$here/${helpers}\n" text "${text}")
    string(REPLACE "scripts/plot.sh" "${name}" text "${text}")
    file(WRITE "${BMS_FILL_WORKDIR}/${name}" "${text}")
    file(INSTALL DESTINATION "${bindir}" TYPE PROGRAM FILES "${BMS_FILL_WORKDIR}/${name}")
endfunction()
