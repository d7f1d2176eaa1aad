#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The whole test suite, from a fresh clone: installs what is missing, builds
# the target image and the host side (plain, under AddressSanitizer and
# UndefinedBehaviorSanitizer, optimised as a Release build with Debian's
# package flags, and the clang build of the libFuzzer targets) and runs
# every test. The plain host build's tests include the bounded fuzz runs,
# the short soak, the static analysis and the equivalence of the emulated
# board with the virtual one.
#
#   scripts/test.sh [--jobs N]
#
#   --jobs N   the compiler or test processes a stage runs at once
#              (default: the cores this process may run on, nproc)
#   --help     this text
#
# The stages overlap where the cores allow. The target image is built and
# tested beside the plain host build, which needs no image; then the fuzz
# build, then the plain build's tests. The sanitizer build and then the
# Release build go on from the start at the lowest priority (nice 19), so
# that they take only the cores the stages in front leave idle (links,
# waits, a last long test); each one's tests run once it is built and the
# tests before have ended, one build's tests at a time. The tests of the
# sources, scripts and decoders rather than of a build's programs, and the
# further seeds of the long random cross-checks (label "once"), run in the
# plain build only.
#
# Each stage writes its whole output to build/test-logs/STAGE.log. The
# terminal gets a line per stage as it ends, with its times and the time
# since the start, and one closing line: "test.sh: P passed, F failed"
# (", S skipped" when some were), all stages' tests together, a build that
# failed counting as one failure. A stage that fails shows its compiler
# errors or its failed tests' output. Status 0 when every stage passed, 1
# otherwise.
#
# The emulated board is required: a missing pkg-config, Unicorn, libelf or
# cross compiler stops the host configure step with the reason, a missing
# target image fails the test emu.target_image. Only on request is it left
# out:  BMS_EMU=OFF scripts/test.sh
set -euo pipefail

# The comment above, without its marks.
usage() { sed -n '3,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }

jobs=$(nproc)
while [ $# -gt 0 ]; do
    case "$1" in
        --jobs)
            [[ $# -ge 2 && $2 =~ ^[1-9][0-9]{0,3}$ ]] || { echo "test.sh: --jobs needs a whole number from 1 to 9999" >&2; exit 2; }
            jobs=$2; shift 2 ;;
        --help | -h) usage; exit 0 ;;
        *) echo "test.sh: unknown argument '${1:0:40}' (usage: scripts/test.sh [--jobs N]; --help explains)" >&2; exit 2 ;;
    esac
done
cd "$(dirname "$0")/.."
emu=${BMS_EMU:-ON}
emu=${emu^^}
case "$emu" in
    ON | OFF) ;;
    *) echo "BMS_EMU is '${BMS_EMU}': it must be ON (the default) or OFF (leave the emulated board out)" >&2; exit 2 ;;
esac

started=$SECONDS
logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
# Every build takes N jobs; a test run takes N test slots.
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
# The terminal, for the stages' lines.
exec 3>&1
say() { printf '%s\n' "$*" >&3; }

# The tests each host build but the plain one leaves to it: those of the
# sources, scripts, decoders and installed files rather than of the build's
# own programs, the long runs that check what every build compiles alike,
# and the further seeds of the report's cross-check (label "once",
# tests/CMakeLists.txt).
leave_to_plain=(-LE once)

# built STAGE PRESET PRIORITY [CMAKE-ARGS]: configures and builds a preset
# at a priority (nice), appending to the stage's log. On failure the
# compiler's messages, without the build's progress lines, are left in
# $logs/STAGE.failed.
built() {
    local stage=$1 preset=$2 priority=$3 log=$logs/$1.log
    shift 3
    if ! { nice -n "$priority" cmake --preset "$preset" "$@" &&
        nice -n "$priority" cmake --build --preset "$preset"; } >>"$log" 2>&1; then
        grep -vE '^\[[0-9]+/[0-9]+\] ' "$log" | tail -n 200 >"$logs/$stage.failed"
        return 1
    fi
}

# tested STAGE BUILD_DIR [CTEST-ARGS]: runs a build's tests with N slots,
# appending to the stage's log, and adds up its tests in $counts ("PASSED
# FAILED SKIPPED"). On failure every line but those of tests that started
# or passed (the failed tests' output and ctest's list of them) is left in
# $logs/STAGE.failed.
tested() {
    local stage=$1 dir=$2 log=$logs/$1.tests.log status=0 total failed skipped
    shift 2
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" >"$log" 2>&1 || status=$?
    cat "$log" >>"$logs/$stage.log"
    # "100% tests passed, 0 tests failed out of 1047", and the skipped
    # tests, one a line, under "The following tests did not run:".
    total=$(sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+)$/\1 \2/p' "$log" | tail -n 1)
    skipped=$(grep -cE '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$log" || true)
    if [ -z "$total" ]; then
        # No summary (no tests found, ctest itself failed): one failure.
        counts="0 1 0"
        tail -n 50 "$log" >"$logs/$stage.failed"
        return 1
    fi
    read -r failed total <<<"$total"
    counts="$((total - failed - skipped)) $failed $skipped"
    if [ "$status" -ne 0 ]; then
        grep -vE '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$' "$log" |
            tail -n 400 >"$logs/$stage.failed"
        return 1
    fi
}

# timed VARIABLE COMMAND...: runs COMMAND and sets VARIABLE to its seconds.
timed() {
    local var=$1 t0=$SECONDS status=0
    shift
    "$@" || status=$?
    printf -v "$var" '%d' $((SECONDS - t0))
    return "$status"
}

# The stages' lines; their tests add up in the closing line.
declare -A labels=([target]="target image" [host]=host [sanitizers]=sanitizers [release]=release)
passed=0 failures=0 skips=0 failed=()
# stage_line STAGE TEXT [COUNTS]: the stage's line, with the time since the
# start, and its tests added to the totals.
stage_line() {
    local p=0 f=0 s=0
    [ -z "${3:-}" ] || read -r p f s <<<"$3"
    passed=$((passed + p)) failures=$((failures + f)) skips=$((skips + s))
    say "${labels[$1]}: $2 (at $((SECONDS - started)) s)"
}
# stage_failed STAGE TEXT [COUNTS]: the same for a stage that failed (a
# build that failed counts as one failure).
stage_failed() {
    stage_line "$1" "FAILED: $2" "${3:-0 1 0}"
    failed+=("$1")
}
# ran COUNTS: "1040 tests passed" and the failed or skipped ones.
ran() {
    local p f s
    read -r p f s <<<"$1"
    local text="$p tests passed"
    [ "$p" -ne 1 ] || text="1 test passed"
    [ "$f" -eq 0 ] || text+=", $f failed"
    [ "$s" -eq 0 ] || text+=", $s skipped"
    echo "$text"
}

# The target image: every host build's tests run it, none builds it. Run
# beside the host build, it prints its line and leaves its tests' counts
# in $logs/target.counts for the totals.
target_stage() {
    local t_build=0 t_test=0 counts="0 1 0"
    if ! timed t_build built target target 0; then
        say "${labels[target]}: FAILED: the build ($t_build s) (at $((SECONDS - started)) s)"
    elif ! timed t_test tested target build/target; then
        say "${labels[target]}: FAILED: built in $t_build s, $(ran "$counts") in $t_test s (at $((SECONDS - started)) s)"
    else
        say "${labels[target]}: built in $t_build s, $(ran "$counts") in $t_test s (at $((SECONDS - started)) s)"
        echo "$counts" >"$logs/target.counts"
        return 0
    fi
    echo "$counts" >"$logs/target.counts"
    return 1
}

# The other host builds, one after the other at the lowest priority: each
# leaves "STATUS SECONDS" in $logs/STAGE.built when it ends.
background_builds() {
    local stage preset t_build status
    for stage in sanitizers release; do
        preset=${presets[$stage]} t_build=0 status=0
        timed t_build built "$stage" "$preset" 19 -DBMS_EMU="$emu" || status=$?
        echo "$status $t_build" >"$logs/$stage.built"
    done
}
# other_stage STAGE: once its build has ended, its tests, but those left
# to the plain build.
other_stage() {
    local stage=$1 t_wait=0 t_test=0 counts="" status t_build
    local t0=$SECONDS
    while [ ! -f "$logs/$stage.built" ] && kill -0 "$builds_job" 2>/dev/null; do sleep 1; done
    t_wait=$((SECONDS - t0))
    [ -f "$logs/$stage.built" ] || { stage_failed "$stage" "its build stopped without a status"; return; }
    read -r status t_build <"$logs/$stage.built"
    local built_text="built beside the stages before in $t_build s"
    [ "$t_wait" -eq 0 ] || built_text+=" (waited $t_wait s for it)"
    [ "$status" -eq 0 ] || { stage_failed "$stage" "the build ($t_build s)"; return; }
    if ! timed t_test tested "$stage" "build/${presets[$stage]}" "${leave_to_plain[@]}"; then
        stage_failed "$stage" "$built_text, $(ran "$counts") in $t_test s" "$counts"
        return
    fi
    stage_line "$stage" "$built_text, $(ran "$counts") in $t_test s" "$counts"
}

declare -A presets=([sanitizers]=host-asan [release]=host-release)
say "test.sh: $jobs jobs at once; each stage's whole output in $logs/"
if ! scripts/setup.sh all >"$logs/packages.log" 2>&1; then
    cat "$logs/packages.log" >&3
    say "test.sh: the packages could not be installed (above)"
    exit 1
fi

# Every background job in a process group of its own (job control), so
# that an interrupted or failed run stops it with all it started.
background=()
trap 'for pid in "${background[@]}"; do kill -- "-$pid" 2>/dev/null || true; done' EXIT
set -m
background_builds &
builds_job=$!
background+=("$builds_job")
# The target image and the plain host build at once: the host build needs
# no image, only its tests do.
target_stage &
target_job=$!
background+=("$target_job")
set +m

# The plain host build, the fuzz build (clang, the libFuzzer targets that
# the bounded fuzz runs among its tests use), then its tests once the image
# is there.
t_build=0 t_fuzz=0 t_test=0 counts=""
host_ok=1
if ! timed t_build built host host 0 -DBMS_EMU="$emu"; then
    host_ok=0
    stage_failed host "the build ($t_build s)"
elif ! timed t_fuzz scripts/fuzz.sh --build-only >>"$logs/host.log" 2>&1; then
    host_ok=0
    grep -vE '^\[[0-9]+/[0-9]+\] ' "$logs/host.log" | tail -n 200 >"$logs/host.failed"
    stage_failed host "built in $t_build s, the fuzz build ($t_fuzz s)"
fi
target_ok=1
wait "$target_job" || target_ok=0
read -r p f s <"$logs/target.counts"
passed=$((passed + p)) failures=$((failures + f)) skips=$((skips + s))
if [ "$target_ok" -eq 0 ]; then
    # Every host build's tests would fail on it: they are not run.
    failed+=(target)
    say "test.sh: no host build's tests run without the target image"
else
    if [ "$host_ok" -eq 1 ]; then
        if timed t_test tested host build/host; then
            stage_line host "built in $t_build s, fuzz build in $t_fuzz s, $(ran "$counts") in $t_test s" "$counts"
        else
            stage_failed host "built in $t_build s, fuzz build in $t_fuzz s, $(ran "$counts") in $t_test s" "$counts"
        fi
    fi
    other_stage sanitizers
    other_stage release
fi

for stage in "${failed[@]}"; do
    say ""
    say "== ${labels[$stage]} failed (its whole output: $logs/$stage.log)"
    [ ! -f "$logs/$stage.failed" ] || cat "$logs/$stage.failed" >&3
done
[ "$emu" = ON ] || say "test.sh: without the emulated board (left out on request: BMS_EMU=OFF)"
# The closing line: every stage's tests, in the form CI reads.
closing="test.sh: $passed passed, $failures failed"
[ "$skips" -eq 0 ] || closing+=", $skips skipped"
say "$closing"
[ ${#failed[@]} -eq 0 ]
