#!/usr/bin/env bash
# Runs the emulated soak on a mutant of the image and requires its checker
# to catch it: exit status 1 and the expected words in its one line.
#   expect_caught.sh SOAK IMAGE "EXPECTED TEXT" SOAK-ARGS...
set -uo pipefail
soak="$1" image="$2" expected="$3"
shift 3
[ -f "$image" ] || { echo "expect_caught.sh: no image at $image (cmake --build --preset target)" >&2; exit 1; }
err="$("$soak" "$image" "$@" 2>&1 >/dev/null)"
status=$?
echo "$err"
if [ "$status" -ne 1 ]; then
    echo "expect_caught.sh: the soak exited with $status on $(basename "$image"), not 1: the mutant was not caught" >&2
    exit 1
fi
if [[ "$err" != *"$expected"* ]]; then
    echo "expect_caught.sh: the soak failed on $(basename "$image") but not with '$expected'" >&2
    exit 1
fi
