# SPDX-License-Identifier: Apache-2.0
# Writes the runners' version header: the project's version and, where the
# source tree is a git checkout, `git describe` of what is being built. Run
# at every build (a build step); the header is rewritten only when it
# changes, so that nothing is recompiled for nothing.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=... -P version.cmake
set(describe "")
find_program(GIT git)
if(GIT)
    execute_process(COMMAND ${GIT} describe --always --dirty --tags
                    WORKING_DIRECTORY ${SOURCE_DIR}
                    OUTPUT_VARIABLE describe OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0)
        set(describe "")
    endif()
endif()
set(text "// Made by cmake/version.cmake at build time.\n#pragma once\n#define BMS_VERSION \"${VERSION}\"\n#define BMS_GIT_DESCRIBE \"${describe}\"\n")
if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} old)
else()
    set(old "")
endif()
if(NOT old STREQUAL text)
    file(WRITE ${OUTPUT} "${text}")
endif()
