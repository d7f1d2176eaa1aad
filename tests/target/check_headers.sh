#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Checks that the target build is freestanding at the header level: every
# header the image's C and C++ objects were compiled from is either a file
# of this source tree or one of the cross compiler's own headers (stdint.h,
# stddef.h, stdarg.h...); none comes from newlib or the host. And the
# firmware's <stdio.h> and <string.h> are the project's own.
#
# Usage: check_headers.sh BUILD_DIR LIBC_INCLUDE_DIR
# Reads the header dependencies Ninja recorded for the build.

set -u

if [ $# -ne 2 ] || [ ! -d "$1" ] || [ ! -d "$2" ]; then
    echo "usage: $0 BUILD_DIR LIBC_INCLUDE_DIR" >&2
    exit 2
fi
build=$1
libc=$(cd "$2" && pwd)
source_root=$(cd "$(dirname "$0")/../.." && pwd)

if ! command -v ninja >/dev/null 2>&1; then
    echo "ninja is missing: install the Debian package ninja-build" >&2
    exit 2
fi
if [ ! -f "$build/build.ninja" ]; then
    echo "FAIL: $build is not a Ninja build directory"
    exit 1
fi
compiler_include=$(arm-none-eabi-gcc -print-file-name=include)
compiler_include=$(cd "$compiler_include" && pwd)

deps=$(ninja -C "$build" -t deps 2>/dev/null)

failures=0
pass() { echo "ok:   $*"; }
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# "object: #deps N, deps mtime ..." then one indented path per line.
objects=$(grep -cE '^[^ ].*\.(c|cpp)\.obj: ' <<<"$deps")
[ "$objects" -gt 0 ]; [ $? -eq 0 ] && pass "header dependencies recorded for $objects C/C++ objects" ||
    fail "no header dependencies recorded (build first)"

foreign=$(awk '/^[^ ]/ { obj = $1 } /^    / { print obj, $1 }' <<<"$deps" |
    grep -E '\.(c|cpp)\.obj: ' | while read -r obj path; do
        case $(realpath -m "$path") in
            "$source_root"/*) ;;
            "$compiler_include"/*) ;;
            *) echo "$obj $path" ;;
        esac
    done)
[ -z "$foreign" ] && pass "only project headers and the compiler's own headers used" ||
    fail "headers from outside the project and the compiler: $(head -n 5 <<<"$foreign" | tr '\n' ' ')"

# uses OBJECT-SUFFIX HEADER: the object depends on the project's header.
uses() {
    awk -v o="$1" '/^[^ ]/ { p = index($1, o) > 0 } p && /^    / { print $1 }' <<<"$deps" |
        while read -r path; do realpath -m "$path"; done | grep -qx "$libc/$2"
}
uses sys_main.cpp.obj stdio.h && pass "sys_main.cpp compiled against the project's stdio.h" ||
    fail "sys_main.cpp not compiled against $libc/stdio.h"
uses pl455.cpp.obj string.h && pass "pl455.cpp compiled against the project's string.h" ||
    fail "pl455.cpp not compiled against $libc/string.h"

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all header checks passed"
