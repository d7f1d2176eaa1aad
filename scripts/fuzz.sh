#!/usr/bin/env bash
# Fuzzes with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer, in a clang build of its own (build/fuzz), one
# of these targets:
#   wait      the response path (WaitRespFrame, ReadReg); the default
#   pack-csv  the reader of current traces and the pack model under them
#
#   scripts/fuzz.sh                   bounded run of the response path, 45 s
#   scripts/fuzz.sh --target pack-csv bounded run of the trace reader, 30 s
#   scripts/fuzz.sh --long SECONDS    longer run
#   scripts/fuzz.sh ... -- ARGS       extra libFuzzer arguments (e.g. -jobs=4)
#
# BMS_FUZZ_DIR=DIR builds and keeps the corpora there instead of
# build/fuzz. New inputs go to build/fuzz/corpus (wait) and
# build/fuzz/corpus-pack-csv (the checked-in seeds in tests/fuzz/corpus and
# tests/fuzz/pack_csv_corpus stay as they are); a finding is saved under
# build/fuzz/artifacts/ (artifacts-pack-csv/) and makes the script fail.
# With -jobs=N the jobs' logs are build/fuzz/fuzz-0.log and so on.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=""
target=wait
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        --target)
            [ $# -ge 2 ] && [[ "$2" =~ ^(wait|pack-csv)$ ]] || {
                echo "fuzz.sh: --target needs wait or pack-csv" >&2; exit 2; }
            target="$2"; shift 2 ;;
        --long)
            [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -gt 0 ] || {
                echo "fuzz.sh: --long needs a number of seconds" >&2; exit 2; }
            seconds="$2"; shift 2 ;;
        --) shift; extra=("$@"); break ;;
        *) echo "fuzz.sh: unknown argument '$1' (usage: fuzz.sh [--target wait|pack-csv] [--long SECONDS] [-- LIBFUZZER-ARGS])" >&2; exit 2 ;;
    esac
done

# Per target: its default time, its corpus folders, its longest input and
# its dictionary.
case "$target" in
    wait) default_seconds=45; suffix=""; seeds="tests/fuzz/corpus"; max_len=2048; dict=() ;;
    pack-csv) default_seconds=30; suffix="-pack-csv"; seeds="tests/fuzz/pack_csv_corpus"; max_len=4096
              dict=(-dict="$root/tests/fuzz/pack_csv.dict") ;;
esac
seconds="${seconds:-$default_seconds}"

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    "$root/scripts/setup.sh" all
fi

build="${BMS_FUZZ_DIR:-$root/build/fuzz}"
mkdir -p "$build"
build="$(cd "$build" && pwd)"
# One run at a time per tree: the build and the corpus are shared.
exec 9>"$build/.lock"
flock 9

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBMS_FUZZ=ON -DBMS_SANITIZE=ON >/dev/null
cmake --build "$build" --target "bms-fuzz-$target" >/dev/null

corpus="$build/corpus$suffix"
artifacts="$build/artifacts$suffix"
mkdir -p "$corpus" "$artifacts"
echo "fuzz.sh: fuzzing $target for ${seconds} s" >&2
# With -jobs, libFuzzer writes each job's log (fuzz-N.log) into the current
# folder: the build folder, not the caller's.
cd "$build"
"$build/tests/fuzz/bms-fuzz-$target" -max_total_time="$seconds" -timeout=10 -max_len="$max_len" \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "${dict[@]}" "${extra[@]}" \
    "$corpus" "$root/$seeds"
