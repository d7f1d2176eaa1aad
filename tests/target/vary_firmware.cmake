# Writes a copy of the application with rows of its configuration table
# changed, for tests that run a firmware a user might write:
#   cmake -DVARIANT=NAME -DIN=sys_main.cpp -DOUT=copy.cpp -P vary_firmware.cmake
# Each variant names the exact rows it replaces and their new text; the
# copy fails to build when a row is not in the source exactly once, so a
# change of the firmware cannot quietly make a variant the same as the
# original.
if(VARIANT STREQUAL "ten-channels")
    # Ten channels (row 19: register 3), four cells (row 18: register 13)
    # and an over-voltage threshold of one count (row 20: register 144).
    set(rows
        "{0x0D, 0x08, 1, WRITE_SINGLE_NORESP, AFTER_NONE}" "{0x0D, 0x04, 1, WRITE_SINGLE_NORESP, AFTER_NONE}"
        "{0x03, 0x00FFFFC0, 4, WRITE_SINGLE_NORESP, AFTER_NONE}" "{0x03, 0x0000FFC0, 4, WRITE_SINGLE_NORESP, AFTER_NONE}"
        "{0x90, 0xD70A, 2, WRITE_SINGLE_NORESP, AFTER_NONE}" "{0x90, 0x0001, 2, WRITE_SINGLE_NORESP, AFTER_NONE}")
else()
    message(FATAL_ERROR "unknown firmware variant '${VARIANT}'")
endif()
file(READ "${IN}" text)
while(rows)
    list(POP_FRONT rows row new)
    string(FIND "${text}" "${row}" at)
    string(FIND "${text}" "${row}" last REVERSE)
    if(at EQUAL -1 OR NOT at EQUAL last)
        message(FATAL_ERROR "variant '${VARIANT}': the row '${row}' is not in ${IN} exactly once")
    endif()
    string(REPLACE "${row}" "${new}" text "${text}")
endwhile()
file(WRITE "${OUT}" "${text}")
