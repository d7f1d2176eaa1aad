#!/usr/bin/env bash
# Fuzzes with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer,
# in a clang build of its own (build/fuzz): the response path (WaitRespFrame,
# ReadReg), or with --target scenario the scenario reader.
#
#   scripts/fuzz.sh                   the response path, bounded run, 45 s
#   scripts/fuzz.sh --target scenario the scenario reader
#   scripts/fuzz.sh --long SECONDS    longer run
#   scripts/fuzz.sh ... -- ARGS       extra libFuzzer arguments (e.g. -jobs=4)
#
# BMS_FUZZ_DIR=DIR builds and keeps the corpus there instead of build/fuzz.
# New inputs go to build/fuzz/corpus (build/fuzz/scenario-corpus for the
# scenario reader; the checked-in seeds in tests/fuzz/corpus,
# tests/fuzz/scenario-corpus and examples/ stay as they are); a finding is
# saved under build/fuzz/artifacts/ (scenario-artifacts/) and makes the
# script fail. With -jobs=N the jobs' logs are build/fuzz/fuzz-0.log and so
# on.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=45
target=wait
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        --long)
            [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -gt 0 ] || {
                echo "fuzz.sh: --long needs a number of seconds" >&2; exit 2; }
            seconds="$2"; shift 2 ;;
        --target)
            [ $# -ge 2 ] && [[ "$2" =~ ^(wait|scenario)$ ]] || {
                echo "fuzz.sh: --target takes wait or scenario" >&2; exit 2; }
            target="$2"; shift 2 ;;
        --) shift; extra=("$@"); break ;;
        *) echo "fuzz.sh: unknown argument '$1' (usage: fuzz.sh [--target wait|scenario] [--long SECONDS] [-- LIBFUZZER-ARGS])" >&2; exit 2 ;;
    esac
done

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

if [ "$target" = wait ]; then
    corpus="$build/corpus" artifacts="$build/artifacts/"
    seeds=("$root/tests/fuzz/corpus")
    options=(-max_len=2048)
else
    corpus="$build/scenario-corpus" artifacts="$build/scenario-artifacts/"
    seeds=("$root/tests/fuzz/scenario-corpus" "$root/examples")
    options=(-max_len=4096 -dict="$root/tests/fuzz/scenario.dict")
fi
mkdir -p "$corpus" "$artifacts"
echo "fuzz.sh: fuzzing bms-fuzz-$target for ${seconds} s" >&2
# With -jobs, libFuzzer writes each job's log (fuzz-N.log) into the current
# folder: the build folder, not the caller's.
cd "$build"
"$build/tests/fuzz/bms-fuzz-$target" -max_total_time="$seconds" -timeout=10 "${options[@]}" \
    -print_final_stats=1 -artifact_prefix="$artifacts" "${extra[@]}" \
    "$corpus" "${seeds[@]}"
