# SPDX-License-Identifier: Apache-2.0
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

# The firmware's and the runtime's flags on the host: the target's, but
# with the tables that let an exception unwind through their frames. The
# host kit ends a run by unwinding from inside a kit call out of the
# firmware's main (kit/host/source/virtual_mcu.cpp says why that is sound);
# the code itself stays without exceptions, as the target build, which
# keeps -fno-exceptions, makes sure: a try, catch or throw in it would not
# compile there.
set(BMS_HOST_FIRMWARE_FLAGS ${FIRMWARE_FLAGS})
list(REMOVE_ITEM BMS_HOST_FIRMWARE_FLAGS -fno-exceptions)
list(APPEND BMS_HOST_FIRMWARE_FLAGS -fexceptions)

# The project's runtime, shared with the target.
add_library(bms_runtime STATIC ${RUNTIME_SOURCES})
target_include_directories(bms_runtime PUBLIC ${CMAKE_SOURCE_DIR}/runtime/include)
target_compile_options(bms_runtime PRIVATE ${BMS_WARNINGS} ${BMS_HOST_FIRMWARE_FLAGS})

# The firmware, from its sources (a test's mutant replaces one of them).
# Two host seams, both in the build rather than the sources: its printf is
# the runtime's (the C library rounds %f ties differently), and its entry
# is renamed so that the runner's run function can call it.
function(bms_host_firmware_settings name)
    target_include_directories(${name} PUBLIC
        ${CMAKE_SOURCE_DIR}/firmware/include
        ${CMAKE_SOURCE_DIR}/kit/include
        ${CMAKE_SOURCE_DIR}/kit/host/include)
    target_compile_options(${name} PRIVATE ${BMS_WARNINGS} ${BMS_HOST_FIRMWARE_FLAGS})
    target_compile_definitions(${name} PRIVATE printf=rt_printf main=firmware_main)
    # A fortified build (-D_FORTIFY_SOURCE, as in Debian's package flags and
    # Ubuntu's compiler default) makes glibc's <stdio.h> define printf as an
    # inline wrapper around __printf_chk; renamed, that wrapper would take
    # the firmware's output past the runtime's formatter and the board's
    # console. The firmware alone is built without it.
    target_compile_options(${name} PRIVATE -U_FORTIFY_SOURCE)
    target_link_libraries(${name} PUBLIC bms_runtime)
endfunction()
# Each firmware source is compiled once, for the firmware and every copy
# of it that a test builds with one source replaced (its mutants and
# variants, cmake/firmware_mutants.cmake).
add_library(bms_firmware_objects OBJECT ${FIRMWARE_SOURCES})
bms_host_firmware_settings(bms_firmware_objects)
# bms_host_firmware(NAME SOURCES...): a firmware library of the sources,
# the firmware's own ones taken from bms_firmware_objects.
function(bms_host_firmware name)
    set(sources)
    foreach(source IN LISTS ARGN)
        if(source IN_LIST FIRMWARE_SOURCES)
            get_filename_component(file ${source} NAME)
            string(REPLACE "." "\\." file ${file})
            list(APPEND sources "$<FILTER:$<TARGET_OBJECTS:bms_firmware_objects>,INCLUDE,/${file}\\.o$>")
        else()
            list(APPEND sources ${source})
        endif()
    endforeach()
    add_library(${name} STATIC ${sources})
    bms_host_firmware_settings(${name})
endfunction()
bms_host_firmware(bms_firmware ${FIRMWARE_SOURCES})

add_subdirectory(part)
add_subdirectory(sim)
add_subdirectory(device)
add_subdirectory(kit/host)
add_subdirectory(tools)

enable_testing()
add_subdirectory(tests)
