# SPDX-License-Identifier: Apache-2.0
# Read by ctest after the discovered tests of bms-tests-emu: the debug
# server's tests (their list, bms_emu_gdb_tests, comes from the discovery)
# are tests of the emulated board with the label gdb, and a process of
# bms-emu --gdb that hangs ends within two minutes.
foreach(test IN LISTS bms_emu_gdb_tests)
    set_tests_properties(${test} PROPERTIES LABELS "emu;gdb" TIMEOUT 120)
endforeach()
