# Host build: the firmware on the virtual microcontroller, the device model,
# the runners and the tests.
option(BMS_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(BMS_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

find_package(CLI11 CONFIG REQUIRED)
find_package(nlohmann_json CONFIG REQUIRED)
find_package(GTest CONFIG REQUIRED)

# The project's runtime, shared with the target.
add_library(bms_runtime STATIC ${RUNTIME_SOURCES})
target_include_directories(bms_runtime PUBLIC ${CMAKE_SOURCE_DIR}/runtime/include)
target_compile_options(bms_runtime PRIVATE ${BMS_WARNINGS} ${FIRMWARE_FLAGS})

# The firmware, from its sources (a test's mutant replaces one of them).
# Two host seams, both in the build rather than the sources: its printf is
# the runtime's (the C library rounds %f ties differently), and its entry
# is renamed so that the runner's own main can call it.
function(bms_host_firmware_settings name)
    target_include_directories(${name} PUBLIC
        ${CMAKE_SOURCE_DIR}/firmware/include
        ${CMAKE_SOURCE_DIR}/kit/include
        ${CMAKE_SOURCE_DIR}/kit/host/include)
    target_compile_options(${name} PRIVATE ${BMS_WARNINGS} ${FIRMWARE_FLAGS})
    target_compile_definitions(${name} PRIVATE printf=rt_printf main=firmware_main)
    # A fortified build (-D_FORTIFY_SOURCE, as in Debian's package flags and
    # Ubuntu's compiler default) makes glibc's <stdio.h> define printf as an
    # inline wrapper around __printf_chk; renamed, that wrapper would take
    # the firmware's output past the runtime's formatter and the board's
    # console. The firmware alone is built without it.
    target_compile_options(${name} PRIVATE -U_FORTIFY_SOURCE)
    target_link_libraries(${name} PUBLIC bms_runtime)
endfunction()
# The sources no mutant replaces (all but the device link, pl455.cpp) are
# compiled once, for the firmware and each of its mutants.
set(BMS_FIRMWARE_UNMUTATED ${FIRMWARE_SOURCES})
list(FILTER BMS_FIRMWARE_UNMUTATED EXCLUDE REGEX "pl455\\.cpp$")
add_library(bms_firmware_unmutated OBJECT ${BMS_FIRMWARE_UNMUTATED})
bms_host_firmware_settings(bms_firmware_unmutated)
# bms_host_firmware(NAME SOURCES...): a firmware library of the sources,
# which hold the unmutated ones.
function(bms_host_firmware name)
    set(own ${ARGN})
    list(REMOVE_ITEM own ${BMS_FIRMWARE_UNMUTATED})
    list(LENGTH ARGN given)
    list(LENGTH own left)
    list(LENGTH BMS_FIRMWARE_UNMUTATED shared)
    math(EXPR taken "${given} - ${left}")
    if(NOT taken EQUAL shared)
        message(FATAL_ERROR "bms_host_firmware(${name}): the sources lack some of ${BMS_FIRMWARE_UNMUTATED}")
    endif()
    add_library(${name} STATIC ${own} $<TARGET_OBJECTS:bms_firmware_unmutated>)
    bms_host_firmware_settings(${name})
endfunction()
bms_host_firmware(bms_firmware ${FIRMWARE_SOURCES})

add_subdirectory(sim)
add_subdirectory(device)
add_subdirectory(kit/host)
add_subdirectory(tools)

enable_testing()
add_subdirectory(tests)
