# SPDX-License-Identifier: Apache-2.0
# bms-emu: the target image on the emulated board, and its benchmark.
# Included from tools/CMakeLists.txt so that the programs land beside
# bms-sim in build/host/tools.
#
# BMS_EMU says whether the emulated board and its tests are part of the
# build:
#   AUTO  built when Unicorn and libelf are found (the default, so that
#         bms-sim alone builds with the host packages); otherwise a warning
#         at configure time and a failing test, emu.requirements, that names
#         what is missing: a test run never leaves the board out silently
#   ON    required: configuring fails, naming what is missing (the test
#         command, scripts/test.sh, configures so)
#   OFF   left out on request: no bms-emu, no emulator tests
set(BMS_EMU AUTO CACHE STRING "Build the emulated board and its tests: AUTO, ON (required) or OFF (left out)")
set_property(CACHE BMS_EMU PROPERTY STRINGS AUTO ON OFF)
string(TOUPPER "${BMS_EMU}" BMS_EMU_MODE)
if(NOT BMS_EMU_MODE MATCHES "^(AUTO|ON|OFF)$")
    message(FATAL_ERROR "BMS_EMU is '${BMS_EMU}': it must be AUTO, ON or OFF")
endif()

# What keeps the emulated board or its tests from being built goes into
# the global property BMS_EMU_MISSING, one reason per item; tests/emu adds
# its own and reports them (configure error with ON, warning and failing
# test with AUTO).
set_property(GLOBAL PROPERTY BMS_EMU_MISSING)
if(BMS_EMU_MODE STREQUAL "OFF")
    message(STATUS "bms-emu and the emulator tests are left out on request (BMS_EMU=OFF)")
    return()
endif()

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
    pkg_check_modules(BMS_UNICORN QUIET IMPORTED_TARGET unicorn)
    pkg_check_modules(BMS_LIBELF QUIET IMPORTED_TARGET libelf)
    if(NOT BMS_UNICORN_FOUND)
        set_property(GLOBAL APPEND PROPERTY BMS_EMU_MISSING "the Unicorn library (Debian package libunicorn-dev)")
    endif()
    if(NOT BMS_LIBELF_FOUND)
        set_property(GLOBAL APPEND PROPERTY BMS_EMU_MISSING "libelf (Debian package libelf-dev)")
    endif()
else()
    set_property(GLOBAL APPEND PROPERTY BMS_EMU_MISSING
                 "pkg-config, which finds Unicorn and libelf (Debian package pkg-config)")
endif()
get_property(missing GLOBAL PROPERTY BMS_EMU_MISSING)
if(missing)
    return()
endif()

add_subdirectory(${CMAKE_SOURCE_DIR}/emu ${CMAKE_BINARY_DIR}/emu)

add_executable(bms-emu ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_compile_options(bms-emu PRIVATE ${BMS_WARNINGS})
target_link_libraries(bms-emu PRIVATE bms_emu bms_gdb_machine)

add_executable(bms-emu-bench ${CMAKE_CURRENT_LIST_DIR}/bench.cpp)
target_compile_options(bms-emu-bench PRIVATE ${BMS_WARNINGS})
target_link_libraries(bms-emu-bench PRIVATE bms_emu)
install(TARGETS bms-emu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
