#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The image's footprint after every link: flash, static RAM and the
# computed worst-case stack, each against its budget (the size lines of
# check_image.sh and the result of check_image_stack.py). Exits 1 when a
# budget is exceeded or the stack cannot be bounded, which fails the build;
# with "report" as third argument it only prints.
#
# Usage: check_image_footprint.sh IMAGE.elf IMAGE.map [enforce|report]

set -u

if [ $# -lt 2 ] || [ $# -gt 3 ] || [ ! -f "$1" ] || [ ! -f "$2" ]; then
    echo "usage: $0 IMAGE.elf IMAGE.map [enforce|report]" >&2
    exit 2
fi
mode=${3:-enforce}
here=$(dirname "$0")

sizes=$(bash "$here/check_image.sh" "$1")
footprint=$(grep -E '^size:|^(ok|FAIL): *(flash|RAM) within budget' <<<"$sizes")
echo "$footprint"
stack=$(python3 "$here/check_image_stack.py" "$1" "$2")
stack_rc=$?
echo "$stack"
if grep -q '^FAIL' <<<"$footprint" || [ $stack_rc -ne 0 ]; then
    echo "footprint of $1 over budget or not bounded"
    [ "$mode" = report ] || exit 1
fi
