# SPDX-License-Identifier: Apache-2.0
# Writes a copy of a firmware source for tests:
#   cmake -DMUTANT=NAME -DIN=pl455.cpp -DOUT=copy.cpp -P mutate_firmware.cmake
#   cmake -DVARIANT=NAME -DIN=sys_main.cpp -DOUT=copy.cpp -P mutate_firmware.cmake
# A mutant lacks one statement of the device link: the checkers must catch
# each such mutant of the image. A variant is the application with rows of
# its configuration table of other values, as a user might write it. Each
# names the exact text it replaces and what replaces it; the copy fails to
# build when that text is not in the source exactly once, so a change of the
# firmware cannot quietly make a copy the same as the original.
set(timeout_path "            sciReceive(scilinREG, 0U, bBuf);\n")
if(DEFINED VARIANT)
    set(NAME "variant '${VARIANT}'")
else()
    set(NAME "mutant '${MUTANT}'")
endif()
if(MUTANT STREQUAL "no-rx-clear-on-timeout")
    # The timeout path leaves UART_RX_RDY as a completion that slipped in
    # before the withdrawal set it.
    set(old1 "${timeout_path}            UART_RX_RDY = 0;\n")
    set(new1 "${timeout_path}")
elseif(MUTANT STREQUAL "no-timeout-clear-on-timeout")
    # The timeout path leaves RTI_TIMEOUT set.
    set(old1 "            UART_RX_RDY = 0;\n            RTI_TIMEOUT = 0;\n            return 0;\n")
    set(new1 "            UART_RX_RDY = 0;\n            return 0;\n")
elseif(MUTANT STREQUAL "no-timeout-clear-on-completion")
    # A completed wait leaves RTI_TIMEOUT as a compare interrupt just before
    # the counter's stop set it.
    set(old1 "    UART_RX_RDY = 0;\n    RTI_TIMEOUT = 0;\n\n    BYTE bRxDataLen")
    set(new1 "    UART_RX_RDY = 0;\n\n    BYTE bRxDataLen")
elseif(MUTANT STREQUAL "no-buffer-clear")
    # The receive buffer keeps what the stack held before the wait.
    set(old1 "    memset(bBuf, 0, sizeof bBuf);\n")
    set(new1 "")
elseif(VARIANT STREQUAL "ten-channels")
    # Ten channels (row 19: register 3), four cells (row 18: register 13)
    # and an over-voltage threshold of one count (row 20: register 144).
    set(old1 "{0x0D, 0x08, 1, WRITE_SINGLE_NORESP, AFTER_NONE}")
    set(new1 "{0x0D, 0x04, 1, WRITE_SINGLE_NORESP, AFTER_NONE}")
    set(old2 "{0x03, 0x00FFFFC0, 4, WRITE_SINGLE_NORESP, AFTER_NONE}")
    set(new2 "{0x03, 0x0000FFC0, 4, WRITE_SINGLE_NORESP, AFTER_NONE}")
    set(old3 "{0x90, 0xD70A, 2, WRITE_SINGLE_NORESP, AFTER_NONE}")
    set(new3 "{0x90, 0x0001, 2, WRITE_SINGLE_NORESP, AFTER_NONE}")
else()
    message(FATAL_ERROR "unknown firmware ${NAME}")
endif()
file(READ "${IN}" text)
# The texts old1, old2, ... and their replacements new1, new2, ... (the
# texts hold semicolons: no CMake list can carry them).
set(n 1)
while(DEFINED old${n})
    string(FIND "${text}" "${old${n}}" at)
    string(FIND "${text}" "${old${n}}" at_last REVERSE)
    if(at EQUAL -1 OR NOT at EQUAL at_last)
        message(FATAL_ERROR "${NAME}: the text it replaces is not in ${IN} exactly once")
    endif()
    string(REPLACE "${old${n}}" "${new${n}}" text "${text}")
    math(EXPR n "${n} + 1")
endwhile()
file(WRITE "${OUT}" "${text}")
