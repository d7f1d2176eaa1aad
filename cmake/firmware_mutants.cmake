# SPDX-License-Identifier: Apache-2.0
# Copies of the firmware for tests, from its sources with one of them
# replaced by a copy in the build folder that tests/target/mutate_firmware.cmake
# writes, after any further sources given. The committed firmware is not
# touched.
#  - Mutants of the device link for the checkers' own tests: pl455.cpp
#    lacking one statement.
#  - Variants of the application, for tests that run firmware a user might
#    write: sys_main.cpp with rows of its configuration table of other
#    values.
# The script names the text each removes or replaces.
function(bms_firmware_copy_sources kind name source sources_var)
    set(copy ${CMAKE_CURRENT_BINARY_DIR}/${kind}s/${name}/${source})
    string(TOUPPER ${kind} define)
    add_custom_command(
        OUTPUT ${copy}
        COMMAND ${CMAKE_COMMAND} -D${define}=${name} -DIN=${CMAKE_SOURCE_DIR}/firmware/source/${source} -DOUT=${copy}
                -P ${CMAKE_SOURCE_DIR}/tests/target/mutate_firmware.cmake
        DEPENDS ${CMAKE_SOURCE_DIR}/firmware/source/${source} ${CMAKE_SOURCE_DIR}/tests/target/mutate_firmware.cmake
        COMMENT "Firmware ${kind} ${name}"
        VERBATIM)
    set(sources ${FIRMWARE_SOURCES})
    list(FILTER sources EXCLUDE REGEX "${source}$")
    set(${sources_var} ${sources} ${ARGN} ${copy} PARENT_SCOPE)
endfunction()

function(bms_firmware_mutant_sources mutant sources_var)
    bms_firmware_copy_sources(mutant ${mutant} pl455.cpp sources ${ARGN})
    set(${sources_var} ${sources} PARENT_SCOPE)
endfunction()

function(bms_firmware_variant_sources variant sources_var)
    bms_firmware_copy_sources(variant ${variant} sys_main.cpp sources ${ARGN})
    set(${sources_var} ${sources} PARENT_SCOPE)
endfunction()
