#!/usr/bin/env bash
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
#   --jobs N   at most N compiler or test processes at once, all stages
#              together (default: the cores this process may run on, nproc)
#   --help     this text
#
# The target image is built and tested first: the host tests run it. Then
# one host build's tests run at a time, with all N jobs, while the builds
# of the sanitizer and Release stages go on beside them at a low priority,
# taking only the cores the tests leave idle (waits, a last long test).
# The plain host build and the fuzz build come first, at full priority.
#
# Each stage writes its whole output to build/test-logs/STAGE.log. The
# terminal gets a line per stage as it ends, with its times, and one
# closing line with the whole time; a stage that fails shows its compiler
# errors or its failed tests' output in full. Status 0 when every stage
# passed, 1 otherwise.
#
# The emulated board is required: a missing pkg-config, Unicorn, libelf or
# cross compiler stops the host configure step with the reason, a missing
# target image fails the test emu.target_image. Only on request is it left
# out:  BMS_EMU=OFF scripts/test.sh
set -euo pipefail

# The comment above, without its marks.
usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; }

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

# The tests each host build leaves to the plain one, which runs them for all:
# those of the sources, scripts and target image rather than of this build's
# programs (label "once"), and those that take minutes for what the plain
# build shows already.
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

# tested STAGE BUILD_DIR [CTEST-ARGS]: runs a build's tests with all N
# slots; sets $summary to ctest's line ("100% tests passed, 0 tests failed
# out of 1047"). On failure every line but those of tests that started or
# passed (the failed tests' output and ctest's list of them) is left in
# $logs/STAGE.failed.
tested() {
    local stage=$1 dir=$2 log=$logs/$1.log status=0
    shift 2
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" >>"$log" 2>&1 || status=$?
    summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$' "$log" | tail -n 1 || true)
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
# passed: "N tests passed", N from ctest's summary line.
passed() { echo "$(sed -E 's/.* out of ([0-9]+)$/\1/' <<<"$summary") tests passed"; }

# Each stage says how it went in one line and leaves its part of the
# closing line in parts[].
declare -A parts
failed=()
# fail STAGE TEXT: the stage's line, and the stage among those that failed.
fail() {
    say "${labels[$1]}: $2"
    failed+=("$1")
}

# The target image, first: every host build's tests run it.
target_stage() {
    local t_build=0 t_test=0 summary=""
    timed t_build built target target 0 || { fail target "build failed"; return; }
    timed t_test tested target build/target || { fail target "built in $t_build s, tests failed"; return; }
    say "${labels[target]}: built in $t_build s, $(passed) in $t_test s"
    parts[target]="${labels[target]} $((t_build + t_test)) s"
}

# The plain host build, then the fuzz build (clang, the libFuzzer targets,
# which the bounded fuzz runs among the tests use), then the tests.
host_stage() {
    local t_build=0 t_fuzz=0 t_test=0 summary=""
    timed t_build built host host 0 -DBMS_EMU="$emu" || { fail host "build failed"; return; }
    if ! timed t_fuzz scripts/fuzz.sh --build-only >>"$logs/host.log" 2>&1; then
        grep -vE '^\[[0-9]+/[0-9]+\] ' "$logs/host.log" | tail -n 200 >"$logs/host.failed"
        fail host "built in $t_build s, the fuzz build failed"
        return
    fi
    timed t_test tested host build/host || { fail host "built in $t_build s, fuzz build in $t_fuzz s, tests failed"; return; }
    say "${labels[host]}: built in $t_build s, fuzz build in $t_fuzz s, $(passed) in $t_test s"
    parts[host]="${labels[host]} $((t_build + t_fuzz + t_test)) s"
}

# The other host builds, started at once at a low priority (the sanitizers'
# before Release's): each records its status and seconds.
background_build() {
    local stage=$1 preset=$2 priority=$3 t_build=0 status=0
    timed t_build built "$stage" "$preset" "$priority" -DBMS_EMU="$emu" || status=$?
    echo "$status $t_build" >"$logs/$stage.built"
}
# Then, once the stages before have tested, their tests: those of the
# plain build but the ones left to it.
other_stage() {
    local stage=$1 preset=$2 t_wait=0 t_test=0 summary="" status t_build
    timed t_wait wait "${builds[$stage]}" || true
    read -r status t_build <"$logs/$stage.built"
    local beside="built beside the others in $t_build s"
    [ "$t_wait" -eq 0 ] || beside+=", $t_wait s of it after the stages before"
    [ "$status" -eq 0 ] || { fail "$stage" "build failed"; return; }
    timed t_test tested "$stage" "build/$preset" "${leave_to_plain[@]}" || { fail "$stage" "$beside, tests failed"; return; }
    say "${labels[$stage]}: $beside, $(passed) in $t_test s"
    parts[$stage]="${labels[$stage]} $((t_wait + t_test)) s ($beside)"
}

declare -A labels=([target]="target image" [host]=host [sanitizers]=sanitizers [release]=release)
say "test.sh: $jobs jobs at once; each stage's whole output in $logs/"
scripts/setup.sh all >"$logs/packages.log" 2>&1 || { cat "$logs/packages.log" >&3; say "FAILED: the packages (above)"; exit 1; }

# Each background build in a process group of its own (job control), so
# that an interrupted or failed run stops it with everything it started.
declare -A builds
set -m
background_build sanitizers host-asan 10 &
builds[sanitizers]=$!
background_build release host-release 19 &
builds[release]=$!
set +m
trap 'for pid in "${builds[@]}"; do kill -- "-$pid" 2>/dev/null || true; done' EXIT
target_stage
host_stage
other_stage sanitizers host-asan
other_stage release host-release

for stage in "${failed[@]}"; do
    say ""
    say "== ${labels[$stage]} failed (its whole output: $logs/$stage.log)"
    [ ! -f "$logs/$stage.failed" ] || cat "$logs/$stage.failed" >&3
done
closing=""
for stage in target host sanitizers release; do
    [ -z "${parts[$stage]:-}" ] || closing+="${closing:+, }${parts[$stage]}"
done
total=$((SECONDS - started))
without=""
[ "$emu" = ON ] || without=" without the emulated board (left out on request: BMS_EMU=OFF)"
if [ ${#failed[@]} -eq 0 ]; then
    say "all passed$without in $total s: $closing"
    exit 0
fi
list=""
for stage in "${failed[@]}"; do
    list+="${list:+, }${labels[$stage]}"
done
say ""
say "FAILED$without in $total s: $list${closing:+; passed: $closing}"
exit 1
