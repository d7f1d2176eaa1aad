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

# One grep of a folder for all names (identifiers: any of them as a whole
# word) or all texts at once; only a folder where one is found is searched
# name by name, for the findings' lines.
any_name="\<($(IFS='|'; echo "${names[*]}"))\>"
text_patterns=(); for text in "${texts[@]}"; do text_patterns+=(-e "$text"); done
for folder in "${folders[@]}"; do
    if grep -rqE --exclude-dir=.git "$any_name" "$folder"; then
        for name in "${names[@]}"; do
            while IFS= read -r hit; do
                report "$folder" "firmware name '$name' in $hit"
            done < <(grep -rnw --exclude-dir=.git -e "$name" "$folder" || true)
        done
    fi
    if grep -rqF "${text_patterns[@]}" "$folder"; then
        for text in "${texts[@]}"; do
            while IFS= read -r hit; do
                report "$folder" "firmware text '$text' in $hit"
            done < <(grep -rnF -e "$text" "$folder" || true)
        done
    fi
done
while IFS= read -r hit; do
    report sim "sim/ includes device/: $hit"
done < <(grep -rnE '#include[[:space:]]+"device/' sim || true)
# Calls that end the process, in the code without its comments and string
# literals (a line keeps its number).
# One perl for a folder's files, which prints FILE:LINE:TEXT of each hit.
ends='\b(std::)?(exit|_Exit|_exit|quick_exit|abort|terminate)\s*\('
for folder in "${folders[@]}"; do
    mapfile -t files < <(find "$folder" -name '*.cpp' -o -name '*.h' -o -name '*.c' | sort)
    [ "${#files[@]}" -gt 0 ] || continue
    while IFS= read -r hit; do
        report "$folder" "the process ends in $hit"
    done < <(ENDS=$ends perl -e '
        my $ends = qr/$ENV{ENDS}/;
        for my $file (@ARGV) {
            open(my $in, "<", $file) or die "check-layers.sh: $file: $!\n";
            my $code = do { local $/; <$in> };
            $code =~ s{/\*.*?\*/}{$& =~ s/[^\n]//gr}gse;
            $code =~ s{//[^\n]*}{}g;
            $code =~ s{"(\\.|[^"\\\n])*"}{""}g;
            my $n = 0;
            for my $line (split /\n/, $code, -1) {
                $n++;
                print "$file:$n:$line\n" if $line =~ $ends;
            }
        }' "${files[@]}")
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
