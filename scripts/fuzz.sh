#!/usr/bin/env bash
# Fuzzes with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer,
# in a clang build of its own (build/fuzz), one of the targets:
#
#   wait  the response path (WaitRespFrame, ReadReg) on the virtual
#         microcontroller (the default)
#   gdb   the debug server: its packet layer and session against the
#         emulated machine on the target image (build it first: cmake
#         --preset target && cmake --build --preset target)
#
#   scripts/fuzz.sh [--target T]                 bounded run, 45 s
#   scripts/fuzz.sh [--target T] --long SECONDS  longer run
#   scripts/fuzz.sh ... -- ARGS                  extra libFuzzer arguments (e.g. -jobs=4)
#
# BMS_FUZZ_DIR=DIR builds and keeps the corpus there instead of build/fuzz.
# New inputs go to build/fuzz/corpus (wait) or build/fuzz/corpus-gdb (the
# checked-in seeds in tests/fuzz/corpus and tests/fuzz/gdb_corpus stay as
# they are); a finding is saved under build/fuzz/artifacts/ (the debug
# server's with the prefix gdb-) and makes the script fail. With -jobs=N the
# jobs' logs are build/fuzz/fuzz-0.log and so on.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=45
target=wait
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        --target)
            [ $# -ge 2 ] && [[ "$2" =~ ^(wait|gdb)$ ]] || {
                echo "fuzz.sh: --target needs wait or gdb" >&2; exit 2; }
            target="$2"; shift 2 ;;
        --long)
            [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -gt 0 ] || {
                echo "fuzz.sh: --long needs a number of seconds" >&2; exit 2; }
            seconds="$2"; shift 2 ;;
        --) shift; extra=("$@"); break ;;
        *) echo "fuzz.sh: unknown argument '$1' (usage: fuzz.sh [--target wait|gdb] [--long SECONDS] [-- LIBFUZZER-ARGS])" >&2; exit 2 ;;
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
case "$target" in
    wait)
        binary=bms-fuzz-wait
        corpus="$build/corpus"
        seeds="$root/tests/fuzz/corpus"
        options=(-max_len=2048 -artifact_prefix="$build/artifacts/")
        ;;
    gdb)
        image="$(sed -n 's/^BMS_TARGET_IMAGE:FILEPATH=//p' "$build/CMakeCache.txt")"
        [ -f "$image" ] || { echo "fuzz.sh: no target image $image: build it first" >&2; exit 1; }
        binary=bms-fuzz-gdb
        corpus="$build/corpus-gdb"
        seeds="$root/tests/fuzz/gdb_corpus"
        # The server's target prints the faults of runs on stderr: only
        # libFuzzer's own lines are kept. The harness keeps its machine
        # from one input to the next and builds a new one after a run:
        # allocations that outlive an input are its own, not leaks (the
        # replay tests of the ASan build look for leaks at the end).
        options=(-max_len=4096 -dict="$root/tests/fuzz/gdb.dict" -close_fd_mask=3 -detect_leaks=0
                 -artifact_prefix="$build/artifacts/gdb-")
        ;;
esac
cmake --build "$build" --target "$binary" >/dev/null

mkdir -p "$corpus" "$build/artifacts"
echo "fuzz.sh: fuzzing $target for ${seconds} s" >&2
# With -jobs, libFuzzer writes each job's log (fuzz-N.log) into the current
# folder: the build folder, not the caller's.
cd "$build"
"$build/tests/fuzz/$binary" -max_total_time="$seconds" -timeout=10 "${options[@]}" \
    -print_final_stats=1 "${extra[@]}" "$corpus" "$seeds"
