# Mutants of the device link for the checkers' own tests: the firmware's
# sources with pl455.cpp replaced by a copy in the build folder that lacks
# one statement (tests/target/mutate_firmware.cmake names the statement of
# each mutant), after any further sources given. The committed firmware is
# not touched.
function(bms_firmware_mutant_sources mutant sources_var)
    set(copy ${CMAKE_CURRENT_BINARY_DIR}/mutants/${mutant}/pl455.cpp)
    add_custom_command(
        OUTPUT ${copy}
        COMMAND ${CMAKE_COMMAND} -DMUTANT=${mutant} -DIN=${CMAKE_SOURCE_DIR}/firmware/source/pl455.cpp -DOUT=${copy}
                -P ${CMAKE_SOURCE_DIR}/tests/target/mutate_firmware.cmake
        DEPENDS ${CMAKE_SOURCE_DIR}/firmware/source/pl455.cpp ${CMAKE_SOURCE_DIR}/tests/target/mutate_firmware.cmake
        COMMENT "Firmware mutant ${mutant}"
        VERBATIM)
    set(sources ${FIRMWARE_SOURCES})
    list(FILTER sources EXCLUDE REGEX "pl455\\.cpp$")
    set(${sources_var} ${sources} ${ARGN} ${copy} PARENT_SCOPE)
endfunction()

# Variants of the application, for tests that run firmware a user might
# write: the firmware's sources with sys_main.cpp replaced by a copy in the
# build folder whose configuration table has rows of other values
# (tests/target/vary_firmware.cmake names the rows of each variant), after
# any further sources given.
function(bms_firmware_variant_sources variant sources_var)
    set(copy ${CMAKE_CURRENT_BINARY_DIR}/variants/${variant}/sys_main.cpp)
    add_custom_command(
        OUTPUT ${copy}
        COMMAND ${CMAKE_COMMAND} -DVARIANT=${variant} -DIN=${CMAKE_SOURCE_DIR}/firmware/source/sys_main.cpp
                -DOUT=${copy} -P ${CMAKE_SOURCE_DIR}/tests/target/vary_firmware.cmake
        DEPENDS ${CMAKE_SOURCE_DIR}/firmware/source/sys_main.cpp ${CMAKE_SOURCE_DIR}/tests/target/vary_firmware.cmake
        COMMENT "Firmware variant ${variant}"
        VERBATIM)
    set(sources ${FIRMWARE_SOURCES})
    list(FILTER sources EXCLUDE REGEX "sys_main\\.cpp$")
    set(${sources_var} ${sources} ${ARGN} ${copy} PARENT_SCOPE)
endfunction()
