#!/usr/bin/env bash
# Format check: every C and C++ source of the tree as the checked-in
# .clang-format (clang-format 14) writes it. Fails (status 1) on drift,
# naming the files; `scripts/check-format.sh --fix` rewrites them.
#
# Folders in report_only are checked and their drift listed, without
# failing: their sources are being reworked on another branch.
set -euo pipefail
cd "$(dirname "$0")/.."

report_only=()

fix=0
case "${1:-}" in
    "") ;;
    --fix) fix=1 ;;
    *) echo "check-format.sh: unknown argument '$1' (usage: check-format.sh [--fix])" >&2; exit 2 ;;
esac
command -v clang-format-14 >/dev/null || scripts/setup.sh all

status=0
reported=0
while IFS= read -r file; do
    lenient=0
    for dir in "${report_only[@]}"; do
        [[ "$file" == "$dir"/* ]] && lenient=1
    done
    if [ "$fix" -eq 1 ] && [ "$lenient" -eq 0 ]; then
        clang-format-14 -i --style=file "$file"
    elif ! clang-format-14 --dry-run --Werror --style=file "$file" >/dev/null 2>&1; then
        if [ "$lenient" -eq 1 ]; then
            echo "check-format.sh: $file differs from .clang-format (reported only)"
            reported=$((reported + 1))
        else
            echo "check-format.sh: $file differs from .clang-format (scripts/check-format.sh --fix rewrites it)" >&2
            status=1
        fi
    fi
done < <(git ls-files --cached --others --exclude-standard '*.c' '*.cpp' '*.h')
[ "$status" -eq 0 ] && echo "check-format.sh: no drift ($reported reported only)"
exit "$status"
