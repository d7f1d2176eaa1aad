# SPDX-License-Identifier: Apache-2.0
# Cross toolchain of the target image: Debian's arm-none-eabi-gcc for a
# big-endian Cortex-R4 without FPU.
#
#  - instructions and data big-endian (BE32): compiled with -mbig-endian and
#    linked with -mbe32 (GCC links ARMv7 big-endian images as BE8 otherwise);
#  - soft-float ABI, no floating-point instructions;
#  - freestanding: no newlib, no libgcc (Debian builds both little-endian
#    only). The compiler's own headers (stdint.h, stddef.h, stdarg.h) stay
#    visible; the project supplies its own stdio.h and string.h.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

# Installs a Debian package when run as root on a machine with apt-get;
# otherwise stops with one line naming the package. Also used by
# cmake/target.cmake.
function(bms_require_debian_package package what)
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT uid STREQUAL "0" OR NOT EXISTS /usr/bin/apt-get)
        message(FATAL_ERROR "${what} is missing: install the Debian package ${package} (apt-get install -y ${package})")
    endif()
    message(STATUS "${what} is missing: installing the Debian package ${package}")
    execute_process(COMMAND apt-get update RESULT_VARIABLE rc)
    if(rc EQUAL 0)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env DEBIAN_FRONTEND=noninteractive
                                apt-get install -y ${package}
                        RESULT_VARIABLE rc)
    endif()
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${what} is missing and apt-get failed: install the Debian package ${package}")
    endif()
endfunction()

find_program(BMS_ARM_GCC arm-none-eabi-gcc)
if(NOT BMS_ARM_GCC)
    bms_require_debian_package(gcc-arm-none-eabi "The cross compiler arm-none-eabi-gcc")
    unset(BMS_ARM_GCC CACHE)
    find_program(BMS_ARM_GCC arm-none-eabi-gcc REQUIRED)
endif()
get_filename_component(BMS_ARM_BIN ${BMS_ARM_GCC} DIRECTORY)

set(CMAKE_C_COMPILER ${BMS_ARM_BIN}/arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER ${BMS_ARM_BIN}/arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER ${BMS_ARM_BIN}/arm-none-eabi-gcc)
set(CMAKE_OBJCOPY ${BMS_ARM_BIN}/arm-none-eabi-objcopy CACHE FILEPATH "objcopy of the cross toolchain")
set(CMAKE_SIZE ${BMS_ARM_BIN}/arm-none-eabi-size CACHE FILEPATH "size of the cross toolchain")

# The compiler's own header folder (stdint.h, stddef.h, stdarg.h): the only
# system headers left once -nostdinc hides newlib's.
execute_process(COMMAND ${BMS_ARM_GCC} -print-file-name=include
                OUTPUT_VARIABLE BMS_ARM_GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)

set(BMS_TARGET_ARCH_FLAGS "-mcpu=cortex-r4 -mbig-endian -mfloat-abi=soft")
set(BMS_TARGET_FREESTANDING_FLAGS "-ffreestanding -nostdinc -isystem ${BMS_ARM_GCC_INCLUDE}")

# C and C++ are compiled to Thumb-2; the start-up file switches to ARM state
# itself where the exception model needs it.
set(CMAKE_C_FLAGS_INIT "${BMS_TARGET_ARCH_FLAGS} -mthumb ${BMS_TARGET_FREESTANDING_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${BMS_TARGET_ARCH_FLAGS} -mthumb ${BMS_TARGET_FREESTANDING_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${BMS_TARGET_ARCH_FLAGS} -mthumb ${BMS_TARGET_FREESTANDING_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mbe32 -nostdlib")

# Nothing can be linked before the project's own start-up and runtime exist.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
