# SPDX-License-Identifier: Apache-2.0
# Target build: the firmware as a bare-metal image for the part (big-endian
# Cortex-R4, BE32, soft-float), with the project's own start-up, kit,
# freestanding C library subset and soft-float routines, and the checks of
# the image. The compiler and its ABI flags come from
# cmake/toolchain-arm-be32.cmake.

set(CMAKE_C_STANDARD 11)
set(CMAKE_C_STANDARD_REQUIRED ON)
set(CMAKE_C_EXTENSIONS OFF)

set(BMS_KIT_TARGET ${CMAKE_SOURCE_DIR}/kit/target)
set(BMS_TARGET_LINKER_SCRIPT ${BMS_KIT_TARGET}/bms-target.ld)

# ---------------------------------------------------------------------------
# IEEE soft-float (and 64-bit shift, integer division) routines, assembled
# big-endian from the libgcc sources of the same GCC release. Only
# libgcc/config/arm is extracted, into the build tree.
set(BMS_GCC_SOURCE_TARBALL /usr/src/gcc-12/gcc-12.2.0-dfsg.tar.xz
    CACHE FILEPATH "GCC 12.2 source tarball (Debian package gcc-12-source)")
if(NOT EXISTS ${BMS_GCC_SOURCE_TARBALL})
    bms_require_debian_package(gcc-12-source "The GCC source tarball ${BMS_GCC_SOURCE_TARBALL}")
endif()
find_program(BMS_TAR tar REQUIRED)
find_program(BMS_XZ xz)
if(NOT BMS_XZ)
    bms_require_debian_package(xz-utils "The xz decompressor")
endif()

set(BMS_LIBGCC_ROOT ${CMAKE_BINARY_DIR}/libgcc-src)
set(BMS_LIBGCC_ARM ${BMS_LIBGCC_ROOT}/libgcc/config/arm)
set(BMS_LIBGCC_FILES
    ${BMS_LIBGCC_ARM}/lib1funcs.S
    ${BMS_LIBGCC_ARM}/ieee754-df.S
    ${BMS_LIBGCC_ARM}/ieee754-sf.S
    ${BMS_LIBGCC_ARM}/bpabi.S)
add_custom_command(
    OUTPUT ${BMS_LIBGCC_FILES}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${BMS_LIBGCC_ROOT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${BMS_LIBGCC_ROOT}
    COMMAND ${BMS_TAR} -xJf ${BMS_GCC_SOURCE_TARBALL} -C ${BMS_LIBGCC_ROOT}
            --strip-components=1 --touch --wildcards "*/libgcc/config/arm/*"
    DEPENDS ${BMS_GCC_SOURCE_TARBALL}
    COMMENT "Extracting libgcc/config/arm from ${BMS_GCC_SOURCE_TARBALL}"
    VERBATIM)

# One object per routine group (-DL_<group>). The multiply-only groups come
# before the multiply-and-divide ones: their weak multiplication lets a
# program that never divides leave the division code out.
set(BMS_SOFTFLOAT_GROUPS
    arm_addsubdf3 arm_muldf3 arm_muldivdf3 arm_truncdfsf2 arm_negdf2
    arm_cmpdf2 arm_unorddf2 arm_fixdfsi arm_fixunsdfsi
    arm_addsubsf3 arm_mulsf3 arm_muldivsf3 arm_negsf2
    arm_cmpsf2 arm_unordsf2 arm_fixsfsi arm_fixunssfsi
    lshrdi3 ashrdi3 ashldi3
    udivsi3 divsi3 dvmd_tls)
set(BMS_SOFTFLOAT_FLAGS -mbig-endian -mcpu=cortex-r4 -mthumb -mfloat-abi=soft)
set(BMS_SOFTFLOAT_OBJECTS)
foreach(group IN LISTS BMS_SOFTFLOAT_GROUPS)
    set(obj ${CMAKE_BINARY_DIR}/softfloat/_${group}.o)
    add_custom_command(
        OUTPUT ${obj}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/softfloat
        COMMAND ${CMAKE_ASM_COMPILER} ${BMS_SOFTFLOAT_FLAGS} -I${BMS_LIBGCC_ARM}
                -DL_${group} -Wa,--fatal-warnings -c ${BMS_LIBGCC_ARM}/lib1funcs.S -o ${obj}
        DEPENDS ${BMS_LIBGCC_FILES}
        COMMENT "Assembling libgcc group ${group} (big-endian)"
        VERBATIM)
    list(APPEND BMS_SOFTFLOAT_OBJECTS ${obj})
endforeach()
set_source_files_properties(${BMS_SOFTFLOAT_OBJECTS} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
add_library(bms_softfloat STATIC ${BMS_SOFTFLOAT_OBJECTS})
set_target_properties(bms_softfloat PROPERTIES LINKER_LANGUAGE C)

# ---------------------------------------------------------------------------
# Flags shared by the image's compiled parts. The project's stdio.h and
# string.h come first; -nostdinc (toolchain file) keeps newlib's out. Each
# object gets the compiler's stack usage (.su) and call graph (.ci) beside
# it, for the worst-case stack check.
set(BMS_TARGET_CODE_FLAGS -g -ffunction-sections -fdata-sections -fstack-usage -fcallgraph-info=su)

function(bms_target_code target)
    target_include_directories(${target} SYSTEM BEFORE PRIVATE ${BMS_KIT_TARGET}/libc/include)
    target_include_directories(${target} PRIVATE
        ${CMAKE_SOURCE_DIR}/firmware/include
        ${CMAKE_SOURCE_DIR}/kit/include
        ${BMS_KIT_TARGET}/include
        ${CMAKE_SOURCE_DIR}/runtime/include)
    target_compile_options(${target} PRIVATE
        ${BMS_TARGET_CODE_FLAGS}
        $<$<COMPILE_LANGUAGE:C,CXX>:${BMS_WARNINGS}>
        $<$<COMPILE_LANGUAGE:CXX>:${FIRMWARE_FLAGS}>
        $<$<COMPILE_LANGUAGE:ASM>:-Wa,--fatal-warnings>)
endfunction()

# memset, memcpy, strlen: never turned back into calls to themselves.
add_library(bms_target_libc OBJECT ${BMS_KIT_TARGET}/libc/source/string.c)
bms_target_code(bms_target_libc)
target_compile_options(bms_target_libc PRIVATE -fno-builtin -fno-tree-loop-distribute-patterns)

# The runtime, with the kit's own printf entry (printf_entry.S) in place of
# the C++ one.
set(BMS_TARGET_RUNTIME_SOURCES ${RUNTIME_SOURCES})
list(FILTER BMS_TARGET_RUNTIME_SOURCES EXCLUDE REGEX "rt_printf_entry\\.cpp$")
add_library(bms_target_runtime OBJECT ${BMS_TARGET_RUNTIME_SOURCES} ${BMS_KIT_TARGET}/source/printf_entry.S)
bms_target_code(bms_target_runtime)

add_library(bms_target_kit OBJECT
    ${BMS_KIT_TARGET}/source/startup.S
    ${BMS_KIT_TARGET}/source/system.c
    ${BMS_KIT_TARGET}/source/gio.c
    ${BMS_KIT_TARGET}/source/sci.c
    ${BMS_KIT_TARGET}/source/rti.c
    ${BMS_KIT_TARGET}/source/vim.c
    ${BMS_KIT_TARGET}/source/sys_core.S
    ${BMS_KIT_TARGET}/source/console.c
    ${BMS_KIT_TARGET}/source/soft_convert.c
    ${BMS_KIT_TARGET}/source/soft_add.c)
bms_target_code(bms_target_kit)

# The firmware, compiled once for the image and its variants. Its printf
# is the runtime's, as on every platform; the target keeps the firmware's
# busy-wait delays.
add_library(bms_target_firmware OBJECT ${FIRMWARE_SOURCES} ${FIRMWARE_DELAY_SOURCE})
bms_target_code(bms_target_firmware)
target_compile_definitions(bms_target_firmware PRIVATE printf=rt_printf)

# Links an image NAME (NAME.elf, NAME.map) from the given sources and
# objects, the soft-float routines and the linker script.
function(bms_target_image name)
    add_executable(${name} ${ARGN})
    bms_target_code(${name})
    target_link_libraries(${name} PRIVATE bms_softfloat)
    target_link_options(${name} PRIVATE
        -T${BMS_TARGET_LINKER_SCRIPT}
        -Wl,--gc-sections
        -Wl,--fatal-warnings
        -Wl,-Map=${CMAKE_BINARY_DIR}/${name}.map)
    set_target_properties(${name} PROPERTIES
        SUFFIX .elf
        LINKER_LANGUAGE CXX
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
        LINK_DEPENDS ${BMS_TARGET_LINKER_SCRIPT})
endfunction()

set(BMS_TARGET_PLATFORM_OBJECTS
    $<TARGET_OBJECTS:bms_target_kit>
    $<TARGET_OBJECTS:bms_target_runtime>
    $<TARGET_OBJECTS:bms_target_libc>)

# The image.
bms_target_image(bms-target ${BMS_TARGET_PLATFORM_OBJECTS} $<TARGET_OBJECTS:bms_target_firmware>)

# Variants for measurements on the emulated board (tests/target, run by the
# host build's tests):
#  - bms-target-painted: the image with its stacks painted before main and
#    their use reported after every console line;
#  - bms-target-lines: the application's getCellVoltage and the runtime's
#    printf as linked into the image, printing the line of every
#    single-sample count; the firmware's main renamed out of the way.
bms_target_image(bms-target-painted ${BMS_TARGET_PLATFORM_OBJECTS} $<TARGET_OBJECTS:bms_target_firmware>
                 ${CMAKE_SOURCE_DIR}/tests/target/stack_paint.c)
target_link_options(bms-target-painted PRIVATE -Wl,--wrap=rtConsoleWrite)

set(sys_main_object $<FILTER:$<TARGET_OBJECTS:bms_target_firmware>,INCLUDE,sys_main>)
set(sys_main_renamed ${CMAKE_BINARY_DIR}/pack-lines/sys_main_without_main.obj)
add_custom_command(
    OUTPUT ${sys_main_renamed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/pack-lines
    COMMAND ${CMAKE_OBJCOPY} --redefine-sym main=firmware_main ${sys_main_object} ${sys_main_renamed}
    DEPENDS bms_target_firmware ${sys_main_object}
    COMMENT "The firmware's application without its main"
    VERBATIM)
set_source_files_properties(${sys_main_renamed} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
bms_target_image(bms-target-lines ${BMS_TARGET_PLATFORM_OBJECTS}
                 $<FILTER:$<TARGET_OBJECTS:bms_target_firmware>,EXCLUDE,sys_main> ${sys_main_renamed}
                 ${CMAKE_SOURCE_DIR}/tests/target/pack_lines_main.c)
target_include_directories(bms-target-lines PRIVATE ${CMAKE_SOURCE_DIR}/firmware/include)
target_compile_definitions(bms-target-lines PRIVATE printf=rt_printf)

# Mutants of the device link, each with one statement of the response wait
# removed (cmake/firmware_mutants.cmake): the emulated soak's tests require
# its checker to catch each (tests/soak). Each is the firmware's objects
# with the device link's (pl455.cpp) replaced by its mutant's.
set(BMS_FIRMWARE_MUTANTS no-rx-clear-on-timeout no-timeout-clear-on-timeout no-timeout-clear-on-completion
    no-buffer-clear)
# bms_target_copy_image(NAME SOURCE COPY): an image of the firmware's
# objects with the one of SOURCE replaced by COPY's.
function(bms_target_copy_image name source copy)
    string(REPLACE "." "\\." file ${source})
    bms_target_image(${name} ${BMS_TARGET_PLATFORM_OBJECTS}
                     "$<FILTER:$<TARGET_OBJECTS:bms_target_firmware>,EXCLUDE,/${file}\\.[^/]*$>" ${copy})
endfunction()
foreach(mutant IN LISTS BMS_FIRMWARE_MUTANTS)
    bms_firmware_mutant_sources(${mutant} mutant_firmware)
    list(GET mutant_firmware -1 copy)
    bms_target_copy_image(bms-target-mutant-${mutant} pl455.cpp ${copy})
    target_include_directories(bms-target-mutant-${mutant} PRIVATE ${CMAKE_SOURCE_DIR}/firmware/source)
    target_compile_definitions(bms-target-mutant-${mutant} PRIVATE printf=rt_printf)
endforeach()

# A variant of the application a user might write (cmake/firmware_mutants.cmake):
# ten channels, four cells and an over-voltage threshold of one count. The
# tests (tests/device) run it on the emulated board: the device's answer is
# not the one the firmware awaits.
bms_firmware_variant_sources(ten-channels variant_firmware)
list(GET variant_firmware -1 copy)
bms_target_copy_image(bms-target-variant-ten-channels sys_main.cpp ${copy})
target_include_directories(bms-target-variant-ten-channels PRIVATE ${CMAKE_SOURCE_DIR}/firmware/source)
target_compile_definitions(bms-target-variant-ten-channels PRIVATE printf=rt_printf)

# The budgets hold for the size-optimised image; other build types print
# their footprint without failing on it.
if(CMAKE_BUILD_TYPE STREQUAL "MinSizeRel")
    set(BMS_FOOTPRINT_ENFORCED enforce)
else()
    set(BMS_FOOTPRINT_ENFORCED report)
endif()
# The stack check (tests/target/check_image_stack.py) is a Python program.
find_program(BMS_PYTHON3 python3)
if(NOT BMS_PYTHON3)
    bms_require_debian_package(python3 "Python 3, for the image's stack check,")
    unset(BMS_PYTHON3 CACHE)
    find_program(BMS_PYTHON3 python3 REQUIRED)
endif()

add_custom_command(TARGET bms-target POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:bms-target> ${CMAKE_BINARY_DIR}/bms-target.bin
    COMMAND ${CMAKE_SIZE} -A -x $<TARGET_FILE:bms-target>
    COMMAND ${CMAKE_SIZE} -B $<TARGET_FILE:bms-target>
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/target/check_image_footprint.sh $<TARGET_FILE:bms-target>
            ${CMAKE_BINARY_DIR}/bms-target.map ${BMS_FOOTPRINT_ENFORCED}
    VERBATIM)

# ---------------------------------------------------------------------------
# Checks of the image.
enable_testing()
add_test(NAME target_image
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/target/check_image.sh $<TARGET_FILE:bms-target>)
add_test(NAME target_image_check_rejects
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/target/check_image_rejects.sh
                 ${CMAKE_SOURCE_DIR}/tests/target/check_image.sh $<TARGET_FILE:bms-target>)
add_test(NAME target_image_stack
         COMMAND ${BMS_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/target/check_image_stack.py $<TARGET_FILE:bms-target>
                 ${CMAKE_BINARY_DIR}/bms-target.map)
add_test(NAME target_image_stack_check_rejects
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/target/check_image_stack_rejects.sh
                 ${CMAKE_SOURCE_DIR}/tests/target/check_image_stack.py)
add_test(NAME target_image_stack_check_unit
         COMMAND ${BMS_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/target/check_image_stack_test.py)
set_tests_properties(target_image_stack_check_unit PROPERTIES ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
add_test(NAME target_freestanding_headers
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/target/check_headers.sh ${CMAKE_BINARY_DIR}
                 ${BMS_KIT_TARGET}/libc/include)
