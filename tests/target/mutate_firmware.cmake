# Writes a copy of a firmware source with one statement removed, for the
# checkers' own tests: they must catch each such mutant of the image.
#   cmake -DMUTANT=NAME -DIN=pl455.cpp -DOUT=copy.cpp -P mutate_firmware.cmake
# Each mutant names the exact text it removes; the copy fails to build when
# that text is not in the source exactly once, so a change of the firmware
# cannot quietly make a mutant the same as the original.
set(timeout_path "            sciReceive(scilinREG, 0U, bBuf);\n")
if(MUTANT STREQUAL "no-rx-clear-on-timeout")
    # The timeout path leaves UART_RX_RDY as a completion that slipped in
    # before the withdrawal set it.
    set(remove "${timeout_path}            UART_RX_RDY = 0;\n")
    set(keep "${timeout_path}")
elseif(MUTANT STREQUAL "no-timeout-clear-on-timeout")
    # The timeout path leaves RTI_TIMEOUT set.
    set(remove "            UART_RX_RDY = 0;\n            RTI_TIMEOUT = 0;\n            return 0;\n")
    set(keep "            UART_RX_RDY = 0;\n            return 0;\n")
elseif(MUTANT STREQUAL "no-timeout-clear-on-completion")
    # A completed wait leaves RTI_TIMEOUT as a compare interrupt just before
    # the counter's stop set it.
    set(remove "    UART_RX_RDY = 0;\n    RTI_TIMEOUT = 0;\n\n    BYTE bRxDataLen")
    set(keep "    UART_RX_RDY = 0;\n\n    BYTE bRxDataLen")
elseif(MUTANT STREQUAL "no-buffer-clear")
    # The receive buffer keeps what the stack held before the wait.
    set(remove "    memset(bBuf, 0, sizeof bBuf);\n")
    set(keep "")
else()
    message(FATAL_ERROR "unknown firmware mutant '${MUTANT}'")
endif()
file(READ "${IN}" text)
string(FIND "${text}" "${remove}" at)
string(FIND "${text}" "${remove}" last REVERSE)
if(at EQUAL -1 OR NOT at EQUAL last)
    message(FATAL_ERROR "mutant '${MUTANT}': the text it removes is not in ${IN} exactly once")
endif()
string(REPLACE "${remove}" "${keep}" text "${text}")
file(WRITE "${OUT}" "${text}")
