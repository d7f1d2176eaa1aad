#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Layer check: the hardware models know only hardware. Fails (status 1)
# when a name the firmware declares (its functions, variables and macros
# in firmware/include) or a text it prints appears under kit/host, sim/,
# emu/, device/ or part/ (the part's description), when sim/ includes a
# header of device/, or when code there ends the process (exit, _Exit,
# _exit, quick_exit, abort or terminate: the board returns its run's
# outcome, and the process is the runners', in tools/). What the tools know
# of the firmware belongs in the runners' description (tools/common).
#
#   scripts/check-layers.sh
#
#   --help   this text
#
# Folders in report_only (a list in this script, empty when no rework is
# under way) are checked and their findings listed, without failing: they
# are being reworked on another branch.
set -euo pipefail

# The comment above, without its marks.
usage() { sed -n '3,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }

case "$#:${1:-}" in
    0:) ;;
    1:--help | 1:-h) usage; exit 0 ;;
    *) echo "check-layers.sh: unknown argument '${1:0:40}' (it takes none; --help explains)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."

report_only=()
folders=(kit/host sim emu device part)

# Names the firmware's headers declare: functions, extern variables and
# tables, macros.
mapfile -t names < <(
    cat firmware/include/*.h | perl -0777 -pe 's{/\*.*?\*/}{}gs; s{//[^\n]*}{}g' |
        grep -oE '(^#define[[:space:]]+[A-Za-z_][A-Za-z0-9_]*|[A-Za-z_][A-Za-z0-9_]*[[:space:]]*(\(|\[|;))' |
        grep -vE '^#define[[:space:]]+[A-Z0-9_]*_H$' |
        sed -E 's/^#define[[:space:]]+//; s/[[:space:]]*[(\[;]$//' |
        grep -vxE 'void|int|return|sizeof|if|for|while' | sort -u)
# What it prints: the leading text of each printf format in its sources.
mapfile -t texts < <(
    grep -ohE 'printf\("[^"%\\]*' firmware/source/*.cpp | sed -E 's/^printf\("//; s/[[:space:]=.]+$//' |
        grep -v '^$' | sort -u)
if [ "${#names[@]}" -lt 10 ] || [ "${#texts[@]}" -lt 2 ]; then
    echo "check-layers.sh: found only ${#names[@]} names and ${#texts[@]} texts in firmware/: the extraction is broken" >&2
    exit 2
fi

status=0
reported=0
report() {  # folder, finding
    local lenient=0
    for dir in "${report_only[@]}"; do
        [ "$1" = "$dir" ] && lenient=1
    done
    if [ "$lenient" -eq 1 ]; then
        echo "check-layers.sh: $2 (reported only: $1 is being reworked)"
        reported=$((reported + 1))
    else
        echo "check-layers.sh: $2" >&2
        status=1
    fi
}

for folder in "${folders[@]}"; do
    for name in "${names[@]}"; do
        while IFS= read -r hit; do
            report "$folder" "firmware name '$name' in $hit"
        done < <(grep -rnw --exclude-dir=.git -e "$name" "$folder" || true)
    done
    for text in "${texts[@]}"; do
        while IFS= read -r hit; do
            report "$folder" "firmware text '$text' in $hit"
        done < <(grep -rnF -e "$text" "$folder" || true)
    done
done
while IFS= read -r hit; do
    report sim "sim/ includes device/: $hit"
done < <(grep -rnE '#include[[:space:]]+"device/' sim || true)
# Calls that end the process, in the code without its comments and string
# literals (a line keeps its number).
ends='\b(std::)?(exit|_Exit|_exit|quick_exit|abort|terminate)[[:space:]]*\('
for folder in "${folders[@]}"; do
    while IFS= read -r file; do
        while IFS= read -r hit; do
            report "$folder" "the process ends in $file:$hit"
        done < <(perl -0777 -pe 's{/\*.*?\*/}{$& =~ s/[^\n]//gr}gse; s{//[^\n]*}{}g; s{"(\\.|[^"\\\n])*"}{""}g' "$file" |
            grep -nE "$ends" || true)
    done < <(find "$folder" -name '*.cpp' -o -name '*.h' -o -name '*.c' | sort)
done

# listed A B C: "A, B and C".
listed() {
    local text=$1
    shift
    while [ $# -gt 1 ]; do text+=", $1"; shift; done
    [ $# -eq 0 ] || text+=" and $1"
    echo "$text"
}
if [ "$status" -eq 0 ]; then
    summary="${#names[@]} firmware names and ${#texts[@]} texts, and no end of the process, in none of $(listed "${folders[@]}")"
    if [ "$reported" -gt 0 ]; then
        summary+=", apart from the $reported listed above in $(listed "${report_only[@]}") (being reworked)"
    fi
    echo "check-layers.sh: $summary"
fi
exit "$status"
