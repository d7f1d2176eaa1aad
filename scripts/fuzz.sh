#!/usr/bin/env bash
# Fuzzes the response path (WaitRespFrame, ReadReg) with libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer, in a clang build of its
# own (build/fuzz).
#
#   scripts/fuzz.sh                 bounded run, 45 s
#   scripts/fuzz.sh --long SECONDS  longer run
#   scripts/fuzz.sh ... -- ARGS     extra libFuzzer arguments (e.g. -jobs=4)
#
# BMS_FUZZ_DIR=DIR builds and keeps the corpus there instead of build/fuzz.
# New inputs go to build/fuzz/corpus (the checked-in seeds in
# tests/fuzz/corpus stay as they are); a finding is saved under
# build/fuzz/artifacts/ and makes the script fail. With -jobs=N the jobs'
# logs are build/fuzz/fuzz-0.log and so on.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=45
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        --long)
            [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -gt 0 ] || {
                echo "fuzz.sh: --long needs a number of seconds" >&2; exit 2; }
            seconds="$2"; shift 2 ;;
        --) shift; extra=("$@"); break ;;
        *) echo "fuzz.sh: unknown argument '$1' (usage: fuzz.sh [--long SECONDS] [-- LIBFUZZER-ARGS])" >&2; exit 2 ;;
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
cmake --build "$build" --target bms-fuzz-wait >/dev/null

mkdir -p "$build/corpus" "$build/artifacts"
echo "fuzz.sh: fuzzing for ${seconds} s" >&2
# With -jobs, libFuzzer writes each job's log (fuzz-N.log) into the current
# folder: the build folder, not the caller's.
cd "$build"
"$build/tests/fuzz/bms-fuzz-wait" -max_total_time="$seconds" -timeout=10 -max_len=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/" "${extra[@]}" \
    "$build/corpus" "$root/tests/fuzz/corpus"
