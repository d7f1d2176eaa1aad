#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs a soak on a mutant of the firmware and requires its checker to catch
# it: exit status 1 and the expected words in its one line. The emulated
# soak is given the mutant's image; the host soak is the mutant itself (an
# empty IMAGE).
#   expect_caught.sh SOAK IMAGE "EXPECTED TEXT" SOAK-ARGS...
set -uo pipefail
soak="$1" image="$2" expected="$3"
shift 3
mutant="$(basename "${image:-$soak}")"
if [ -n "$image" ]; then
    [ -f "$image" ] || { echo "expect_caught.sh: no image at $image (cmake --build --preset target)" >&2; exit 1; }
    set -- "$image" "$@"
fi
err="$("$soak" "$@" 2>&1 >/dev/null)"
status=$?
echo "$err"
if [ "$status" -ne 1 ]; then
    echo "expect_caught.sh: the soak exited with $status on $mutant, not 1: the mutant was not caught" >&2
    exit 1
fi
if [[ "$err" != *"$expected"* ]]; then
    echo "expect_caught.sh: the soak failed on $mutant but not with '$expected'" >&2
    exit 1
fi
