# bms-emu: the target image on the emulated board, and its benchmark.
# Included from tools/CMakeLists.txt so that the programs land beside
# bms-sim in build/host/tools.
find_package(PkgConfig)
if(PKG_CONFIG_FOUND)
    pkg_check_modules(BMS_UNICORN IMPORTED_TARGET unicorn)
    pkg_check_modules(BMS_LIBELF IMPORTED_TARGET libelf)
endif()
if(NOT BMS_UNICORN_FOUND OR NOT BMS_LIBELF_FOUND)
    message(WARNING "bms-emu is not built: it needs the Debian packages libunicorn-dev and libelf-dev "
                    "(scripts/setup.sh all installs them)")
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
