#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Fuzzes one of the targets below (by default the response path,
# WaitRespFrame and ReadReg) with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer, in a clang build of its own (build/fuzz).
#
#   scripts/fuzz.sh [--target T]      bounded run of a target (below)
#   scripts/fuzz.sh --long SECONDS    longer run
#   scripts/fuzz.sh ... -- ARGS       extra libFuzzer arguments (e.g. -jobs=4)
#   scripts/fuzz.sh [--target T] --shard K/N [--seed S] [--work DIR] [--long SECONDS] [-- ARGS]
#                                     part K of a campaign of N (below)
#   scripts/fuzz.sh [--target T] --merge-corpora INTO DIR...
#                                     merges corpora into INTO (libFuzzer -merge=1)
#   scripts/fuzz.sh [--target T] --build-only
#                                     builds the target (without --target, every
#                                     target), fuzzes nothing
#
# The targets, with their bounded run's length:
#   wait      the response path (WaitRespFrame, ReadReg), 45 s; the default
#   pack-csv  the reader of current traces and the pack model under them, 30 s
#   scenario  the scenario reader, 30 s
#   gdb       the debug server: its packet layer and session against the
#             emulated machine on the target image (built first), 45 s
#
# BMS_FUZZ_DIR=DIR builds and keeps the corpora there instead of build/fuzz.
# New inputs go to build/fuzz/corpus (wait) or build/fuzz/corpus-TARGET
# (the checked-in seeds under tests/fuzz, and examples/ for the scenario
# reader, stay as they are); a finding is saved under build/fuzz/artifacts/
# (artifacts-TARGET/) and makes the script fail. With -jobs=N the jobs'
# logs are build/fuzz/fuzz-0.log and so on.
#
# A shard fuzzes with libFuzzer's seed S + K - 1 (S: default 1), so that no
# two shards of a campaign repeat each other, in a folder of its own (DIR,
# default build/fuzz/shard-K-of-N): its new inputs in DIR/corpus, findings in
# DIR/artifacts, libFuzzer's output in DIR/fuzz.log. It starts from its own
# corpus, build/fuzz/corpus and the checked-in seeds. It runs one process
# (more shards take the place of -jobs) and prints one line on standard
# output at the end, its record for scripts/merge-campaign.py: executions,
# new inputs, peak memory, findings. Its status is libFuzzer's.
#
#   --help   this text
set -euo pipefail

# The comment above, without its marks.
usage() { sed -n '3,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }


root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=campaign.sh
. "$root/scripts/campaign.sh"
me=fuzz.sh
synopsis="usage: scripts/fuzz.sh [--target wait|pack-csv|scenario|gdb] [--long SECONDS] [--shard K/N [--seed S] [--work DIR]] [-- LIBFUZZER-ARGS] | scripts/fuzz.sh [--target T] --merge-corpora INTO DIR... | scripts/fuzz.sh [--target T] --build-only"
seconds=""
target=wait
target_given=0 build_only=0
extra=()
shard="" sharded=0 seed=1 seed_given=0 work="" merge=()
while [ $# -gt 0 ]; do
    case "$1" in
        --target)
            [ $# -ge 2 ] && [[ "$2" =~ ^(wait|pack-csv|scenario|gdb)$ ]] || {
                echo "$me: --target needs wait, pack-csv, scenario or gdb" >&2; exit 2; }
            target="$2" target_given=1; shift 2 ;;
        --build-only) build_only=1; shift ;;
        --long | --shard | --seed | --work)
            [ $# -ge 2 ] || { echo "$me: $1 needs a value" >&2; exit 2; }
            case "$1" in
                --long) seconds=$(campaign_number "$me" --long "$2" 1 100000000) || exit 2 ;;
                --shard) shard=$2 sharded=1 ;;
                --seed) seed=$(campaign_number "$me" --seed "$2" 1 4294967295) || exit 2; seed_given=1 ;;
                --work) work=$2; [ -n "$work" ] || { echo "$me: --work needs a folder" >&2; exit 2; } ;;
            esac
            shift 2 ;;
        --merge-corpora)
            [ "$build_only" -eq 0 ] || { echo "$me: --build-only merges nothing" >&2; exit 2; }
            [ $# -ge 3 ] || { echo "$me: --merge-corpora needs the corpus to merge into and at least one to merge" >&2; exit 2; }
            shift; merge=("$@"); break ;;
        --) shift; extra=("$@"); break ;;
        --help | -h) usage; exit 0 ;;
        *) echo "$me: unknown argument '$(campaign_shown "$1")' ($synopsis; --help explains)" >&2; exit 2 ;;
    esac
done
if [ "$build_only" -eq 1 ] && { [ "$sharded" -eq 1 ] || [ -n "$seconds" ] || [ ${#extra[@]} -gt 0 ]; }; then
    echo "$me: --build-only fuzzes nothing: it takes --target alone" >&2
    exit 2
fi
if [ "$sharded" -eq 1 ]; then
    campaign_shard "$me" "$shard" || exit 2
    # libFuzzer's seed is a 32-bit number.
    ((seed + shard_n - 1 <= 4294967295)) || { echo "$me: --seed $seed leaves no seed for shard $shard_n" >&2; exit 2; }
    for arg in "${extra[@]}"; do
        case "$arg" in
            -jobs=* | -workers=* | -fork=* | -seed=* | -artifact_prefix=* | -merge=*)
                echo "$me: a shard runs one libFuzzer process of its own seed and folders: leave out $arg (run more shards instead)" >&2
                exit 2 ;;
        esac
    done
elif [ -n "$work" ] || [ "$seed_given" -eq 1 ]; then
    echo "$me: --seed and --work belong to a shard (--shard K/N)" >&2
    exit 2
fi

# Per target: its default time, its corpus folders, its longest input, its
# dictionary and libFuzzer options of its own.
options=()
case "$target" in
    wait) default_seconds=45; suffix=""; seeds=("$root/tests/fuzz/corpus"); max_len=2048; dict=() ;;
    pack-csv) default_seconds=30; suffix="-pack-csv"; seeds=("$root/tests/fuzz/pack_csv_corpus"); max_len=4096
              dict=(-dict="$root/tests/fuzz/pack_csv.dict") ;;
    scenario) default_seconds=30; suffix="-scenario"; seeds=("$root/tests/fuzz/scenario_corpus" "$root/examples")
              max_len=4096; dict=(-dict="$root/tests/fuzz/scenario.dict") ;;
    gdb) default_seconds=45; suffix="-gdb"; seeds=("$root/tests/fuzz/gdb_corpus"); max_len=4096
         dict=(-dict="$root/tests/fuzz/gdb.dict")
         # The server's target prints the faults of runs on stderr: only
         # libFuzzer's own lines are kept. The harness keeps its machine
         # from one input to the next and builds a new one after a run:
         # allocations that outlive an input are its own, not leaks (the
         # replay tests of the ASan build look for leaks at the end).
         options=(-close_fd_mask=3 -detect_leaks=0)
         # The engine allocates and frees a little for every store the core
         # makes to RAM; AddressSanitizer's record of the call stack of each
         # took a quarter to a third of the time of a replay of a grown
         # corpus. Without it a finding is found all the same; its report
         # lacks where its memory was allocated and freed, which a replay of
         # the input shows (bms-fuzz-gdb-replay in the host-asan build, or
         # this target with ASAN_OPTIONS=malloc_context_size=30). Options
         # given in ASAN_OPTIONS come after and win.
         export ASAN_OPTIONS="malloc_context_size=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}" ;;
esac
seconds="${seconds:-$default_seconds}"

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    "$root/scripts/setup.sh" all
fi

build="${BMS_FUZZ_DIR:-$root/build/fuzz}"
mkdir -p "$build"
build="$(cd "$build" && pwd)"
fuzzer="$build/tests/fuzz/bms-fuzz-$target"
corpus="$build/corpus$suffix"
artifacts="$build/artifacts$suffix"
# One build at a time per tree; the runs that use it lock their corpus.
(
    flock 9
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DBMS_FUZZ=ON -DBMS_SANITIZE=ON >/dev/null
    targets=("bms-fuzz-$target")
    if [ "$build_only" -eq 1 ] && [ "$target_given" -eq 0 ]; then
        # Every target this build has (the debug server's only with the
        # emulated board).
        mapfile -t targets < <(ninja -C "$build" -t targets all | sed -n 's/^\(bms-fuzz-[a-z-]*\): phony$/\1/p')
    fi
    cmake --build "$build" --target "${targets[@]}" >/dev/null
) 9>"$build/.lock"
[ "$build_only" -eq 0 ] || exit 0
if [ "$target" = gdb ]; then
    image="$(sed -n 's/^BMS_TARGET_IMAGE:FILEPATH=//p' "$build/CMakeCache.txt")"
    [ -f "$image" ] || { echo "$me: no target image $image: build it first" >&2; exit 1; }
fi

if [ ${#merge[@]} -gt 0 ]; then
    into=${merge[0]}
    mkdir -p "$into"
    before=$(find "$into" -maxdepth 1 -type f -printf x | wc -c)
    # Not while a run adds to the tree's corpus, the usual INTO.
    exec 9>"$build/.corpus$suffix.lock"
    flock 9
    mkdir -p "$artifacts"
    "$fuzzer" -merge=1 -artifact_prefix="$artifacts/" "${dict[@]}" "${options[@]}" "${merge[@]}"
    after=$(find "$into" -maxdepth 1 -type f -printf x | wc -c)
    echo "$me: $into holds $after inputs ($((after - before)) new)"
    exit 0
fi

if [ "$sharded" -eq 0 ]; then
    exec 9>"$build/.corpus$suffix.lock"
    flock 9
    mkdir -p "$corpus" "$artifacts"
    echo "$me: fuzzing $target for ${seconds} s" >&2
    # With -jobs, libFuzzer writes each job's log (fuzz-N.log) into the current
    # folder: the build folder, not the caller's.
    cd "$build"
    exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -max_len="$max_len" \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "${dict[@]}" "${options[@]}" "${extra[@]}" \
        "$corpus" "${seeds[@]}"
fi

work="${work:-$build/shard$suffix-$shard_k-of-$shard_n}"
mkdir -p "$work/corpus" "$work/artifacts"
work="$(cd "$work" && pwd)"
exec 9>"$work/.lock"
flock -n 9 || { echo "$me: shard $shard_k/$shard_n is running in $work already" >&2; exit 2; }
shard_seed=$((seed + shard_k - 1))
inputs=("$work/corpus")
[ ! -d "$corpus" ] || inputs+=("$corpus")
inputs+=("${seeds[@]}")
# Findings are the artifacts this run leaves (not slow inputs, which are
# only reported).
stamp="$work/.started"
: >"$stamp"
echo "$me: shard $shard_k/$shard_n (seed $shard_seed) fuzzing for ${seconds} s in $work" >&2
cd "$work"
set +e
"$fuzzer" -seed="$shard_seed" -max_total_time="$seconds" -timeout=10 -max_len="$max_len" -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "${dict[@]}" "${options[@]}" "${extra[@]}" "${inputs[@]}" 2>&1 | tee "$work/fuzz.log" >&2
status=${PIPESTATUS[0]}
set -e
final_stat() { sed -n "s/^stat::$1: *\([0-9][0-9]*\)$/\1/p" "$work/fuzz.log" | tail -n 1 | grep . || echo 0; }
findings=$(find "$work/artifacts" -maxdepth 1 -type f -newer "$stamp" ! -name 'slow-unit-*' -printf x | wc -c)
echo "campaign: fuzz shard=$shard_k/$shard_n target=bms-fuzz-$target seed=$seed seconds=$seconds shard-seed=$shard_seed" \
    "status=$status executions=$(final_stat number_of_executed_units) new-inputs=$(final_stat new_units_added)" \
    "peak-rss-mb=$(final_stat peak_rss_mb) findings=$findings"
exit "$status"
