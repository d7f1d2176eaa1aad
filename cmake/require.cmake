# SPDX-License-Identifier: Apache-2.0
# A test that fails with a reason: run as
#   cmake -DREASON=TEXT [-DFILE=PATH] -P require.cmake
# Without FILE it always fails; with FILE it fails only when PATH is not a
# file. The emulator tests use it so that a missing part of the emulated
# board is a failure that says what is missing, not a skip.
if(DEFINED FILE AND EXISTS "${FILE}" AND NOT IS_DIRECTORY "${FILE}")
    message(STATUS "present: ${FILE}")
    return()
endif()
message(FATAL_ERROR "${REASON}")
