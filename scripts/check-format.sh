#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Format check: every C and C++ source of the tree (the files git knows or
# would add) as the checked-in .clang-format (clang-format 14) writes it.
#
#   scripts/check-format.sh [--fix]
#
#   --fix    rewrite the sources that differ, instead of naming them
#   --help   this text
#
# Fails (status 1) on drift, naming the files. Folders in report_only (a
# list in this script, empty when no rework is under way) are checked and
# their drift listed, without failing: their sources are being reworked on
# another branch; --fix leaves them as they are.
set -euo pipefail

# The comment above, without its marks.
usage() { sed -n '3,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }

cd "$(dirname "$0")/.."

report_only=()

fix=0
case "$#:${1:-}" in
    0:) ;;
    1:--fix) fix=1 ;;
    1:--help | 1:-h) usage; exit 0 ;;
    1:*) echo "check-format.sh: unknown argument '${1:0:40}' (usage: scripts/check-format.sh [--fix]; --help explains)" >&2; exit 2 ;;
    *) echo "check-format.sh: one argument at most (usage: scripts/check-format.sh [--fix]; --help explains)" >&2; exit 2 ;;
esac
command -v clang-format-14 >/dev/null || scripts/setup.sh all

status=0
checked=0
reported=0
rewritten=0
differ=0
files=()
while IFS= read -r file; do
    [ -f "$file" ] || continue  # deleted, not yet committed
    files+=("$file")
done < <(git ls-files --cached --others --exclude-standard '*.c' '*.cpp' '*.h')
# One clang-format for all of them; only when one differs are they taken
# one by one, to name it.
if [ "${#files[@]}" -gt 0 ] && clang-format-14 --dry-run --Werror --style=file "${files[@]}" >/dev/null 2>&1; then
    checked=${#files[@]}
    files=()
fi
for file in "${files[@]}"; do
    checked=$((checked + 1))
    clang-format-14 --dry-run --Werror --style=file "$file" >/dev/null 2>&1 && continue
    lenient=0
    for dir in "${report_only[@]}"; do
        [[ "$file" == "$dir"/* ]] && lenient=1
    done
    if [ "$lenient" -eq 1 ]; then
        echo "check-format.sh: $file differs from .clang-format (reported only: its folder is being reworked)"
        reported=$((reported + 1))
    elif [ "$fix" -eq 1 ]; then
        clang-format-14 -i --style=file "$file"
        echo "check-format.sh: $file rewritten"
        rewritten=$((rewritten + 1))
    else
        echo "check-format.sh: $file differs from .clang-format (scripts/check-format.sh --fix rewrites it)" >&2
        differ=$((differ + 1))
        status=1
    fi
done

# sources N: "1 source" or "N sources".
sources() { if [ "$1" -eq 1 ]; then echo "1 source"; else echo "$1 sources"; fi; }
if [ "$status" -eq 0 ]; then
    summary="$(sources "$checked") checked"
    [ "$fix" -eq 0 ] || summary+=", $(sources "$rewritten") rewritten"
    if [ "$reported" -gt 0 ]; then
        summary+=", no drift outside the folders being reworked ($(sources "$reported") there listed above)"
    elif [ "$fix" -eq 0 ]; then
        summary+=", no drift"
    fi
    echo "check-format.sh: $summary"
else
    echo "check-format.sh: $differ of $(sources "$checked") differ from .clang-format (named above)" >&2
fi
exit "$status"
