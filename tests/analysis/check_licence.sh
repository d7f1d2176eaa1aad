#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every tracked source of the tree (C, C++, assembler, linker script,
# Python, shell, CMake, gnuplot) names its licence in an SPDX line among
# its first five lines, and the tree carries the licence's text.
#   check_licence.sh SOURCE_DIR
set -euo pipefail

root=${1:?usage: check_licence.sh SOURCE_DIR}
cd "$root"
[ -s LICENSE ] && grep -q 'Apache License' LICENSE || { echo "check_licence.sh: no Apache License text in LICENSE" >&2; exit 1; }
missing=0 checked=0
while IFS= read -r -d '' file; do
    case $file in
        *.cpp | *.h | *.c | *.S | *.inc | *.ld | *.py | *.sh | *.cmake | *.gp | */CMakeLists.txt | CMakeLists.txt | .ci/run) ;;
        *) continue ;;
    esac
    [ -L "$file" ] && continue
    checked=$((checked + 1))
    if ! head -n 5 "$file" | grep -q 'SPDX-License-Identifier: Apache-2.0'; then
        echo "check_licence.sh: $file: no SPDX-License-Identifier line in its first five lines" >&2
        missing=$((missing + 1))
    fi
done < <(git ls-files -z)
if [ "$missing" -gt 0 ]; then
    echo "check_licence.sh: $missing of $checked sources without their licence line" >&2
    exit 1
fi
echo "check_licence.sh: $checked sources, each with its licence line"
