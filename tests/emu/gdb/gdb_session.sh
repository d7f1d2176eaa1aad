#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Debian's gdb-multiarch in batch mode against bms-emu --gdb on the target
# image. Unpaced (--fast): a breakpoint at WaitRespFrame and the backtrace
# into main, a watchpoint on UART_RX_RDY, the response buffer after the wait
# against the frame log, finish with the wait's return value (36 for a good
# answer), kill. Paced: Ctrl-C while running, then detach. Every step is
# checked; timeouts bound both programs and the exit trap ends whatever is
# still running.
#
#   gdb_session.sh BMS_EMU IMAGE
# Exit status 0 when all checks pass, 77 (skipped) without the image.
set -euo pipefail

emu="$1"
image="$2"
if [ ! -f "$image" ]; then
    echo "no target image $image: skipped"
    exit 77
fi
if ! command -v gdb-multiarch >/dev/null; then
    echo "gdb-multiarch is not installed (scripts/setup.sh all installs it)" >&2
    exit 1
fi

work="$(mktemp -d)"
emu_pid=""
cleanup() {
    if [ -n "$emu_pid" ] && kill -0 "$emu_pid" 2>/dev/null; then
        kill "$emu_pid" 2>/dev/null || true
        wait "$emu_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
    local what="$1"
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what" >&2
        failures=$((failures + 1))
    fi
}

# start_emu NAME ARGS...: bms-emu on the image with --gdb 0 in the
# background; the server binds a free port and names it on stderr, which
# sets $port.
start_emu() {
    local name="$1"
    shift
    timeout 120 "$emu" "$image" --gdb 0 "$@" >"$work/$name.emu.out" 2>"$work/$name.emu.err" &
    emu_pid=$!
    port=""
    for _ in $(seq 100); do
        # The job may not have created its stderr file yet.
        port="$(sed -n 's/^bms-emu: waiting for the debugger on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' \
                "$work/$name.emu.err" 2>/dev/null || true)"
        [ -n "$port" ] && return 0
        kill -0 "$emu_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "FAILED: bms-emu named no port; its stderr:" >&2
    cat "$work/$name.emu.err" >&2
    exit 1
}

# run_gdb NAME [LINE]: gdb-multiarch on $work/NAME.gdb, at most 90 s;
# with LINE, once bms-emu has printed it (so the core runs), a second
# client tries to connect ($second_client) and Ctrl-C (SIGINT) is sent to
# gdb. Then waits for bms-emu. Sets $gdb_status and $emu_status and shows
# both programs' output.
run_gdb() {
    local name="$1" marker="${2:-}"
    # timeout passes the SIGINT below on to gdb, once: in the foreground it
    # does not signal a process group of its own as well (a second Ctrl-C
    # would make gdb give up waiting for the stop).
    timeout --foreground 90 gdb-multiarch -nx -batch -x "$work/$name.gdb" "$image" >"$work/$name.gdb.out" 2>&1 &
    local gdb_pid=$!
    if [ -n "$marker" ]; then
        for _ in $(seq 300); do
            grep -qF -x "$marker" "$work/$name.emu.out" && break
            sleep 0.1
        done
        # The server takes one client: another is refused now.
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            second_client=accepted
        else
            second_client=refused
        fi
        kill -INT "$gdb_pid" 2>/dev/null || true
    fi
    gdb_status=0
    wait "$gdb_pid" || gdb_status=$?
    emu_status=0
    wait "$emu_pid" || emu_status=$?
    emu_pid=""
    echo "---- $name: gdb-multiarch (status $gdb_status)"
    cat "$work/$name.gdb.out"
    echo "---- $name: bms-emu (status $emu_status)"
    cat "$work/$name.emu.err"
    echo "----"
}

# The main session, unpaced: breakpoint, backtrace, watchpoint, buffer,
# finish, kill.
start_emu main --fast --frames "$work/frames.log"
cat >"$work/main.gdb" <<GDB
set pagination off
set confirm off
echo @@endian\n
show endian
target remote 127.0.0.1:$port
break WaitRespFrame
continue
echo @@backtrace\n
backtrace
delete
watch UART_RX_RDY
continue
echo @@watched\n
delete
break CRC16
continue
up
echo @@buffer\n
x/39xb bBuf
echo @@finish\n
finish
echo @@frame\n
x/39xb bFrame
echo @@end\n
kill
GDB
run_gdb main
status=$gdb_status
out="$work/main.gdb.out"
section() {  # the output between two markers
    sed -n "/^@@$1\$/,/^@@$2\$/p" "$out"
}
# The bytes of an x/39xb listing, upper-case and space-separated.
bytes_of() {
    sed -n 's/^0x[0-9a-f]*[^:]*:\(.*\)$/\1/p' | tr -s ' \t' '\n' | sed -n 's/^0x\([0-9a-f][0-9a-f]\)$/\1/p' |
        tr 'a-f' 'A-F' | paste -sd ' '
}
# The device's answer to the first sampling request: the first 39-byte
# transmission in the frame log.
answer="$(awk '$2 == "RX" && NF == 41 { $1 = ""; $2 = ""; sub(/^  /, ""); print; exit }' "$work/frames.log" 2>/dev/null || true)"

check "gdb-multiarch ran to the end of the session" test "$status" -eq 0
check "bms-emu ended with status 0 after the kill" test "$emu_status" -eq 0
check "the image is debugged big-endian" grep -q "(currently big endian)" <(section endian backtrace)
check "the breakpoint at WaitRespFrame is hit" grep -q "^Breakpoint 1, WaitRespFrame (" "$out"
check "the backtrace shows main" grep -qE "^#1 +0x[0-9a-f]+ in main \(\)" <(section backtrace watched)
check "the watchpoint on UART_RX_RDY is a hardware one" grep -q "^Hardware watchpoint 2: UART_RX_RDY" "$out"
check "the watchpoint sees the flag go from 0 to 1" \
    grep -qzE "Old value = 0.New value = 1" <(section backtrace watched | tr '\n' '.')
check "the frame log holds the answer" test -n "$answer"
buffer="$(section buffer finish | bytes_of)"
check "the response buffer after the wait is the answer in the frame log ($buffer)" test "$buffer" = "$answer"
check "finish shows WaitRespFrame's return value 36" grep -qE '^Value returned is \$[0-9]+ = 36$' <(section finish frame)
frame="$(section frame end | bytes_of)"
check "main's copy of the frame is the answer ($frame)" test "$frame" = "$answer"
check "the firmware ran under the debugger" grep -q "^Battery  Management System .$" "$work/main.emu.out"

# A paced session: Ctrl-C while the core runs halts it; after the detach
# the run goes on by itself and ends after its two passes.
start_emu detach --passes 2
cat >"$work/detach.gdb" <<GDB
set pagination off
set confirm off
target remote 127.0.0.1:$port
echo @@running\n
continue
echo @@interrupted\n
detach
GDB
run_gdb detach "Battery  Management System ."
out="$work/detach.gdb.out"
check "gdb-multiarch ran to the end of the second session" test "$gdb_status" -eq 0
check "a second client is refused while the first is served" test "${second_client:-}" = refused
check "Ctrl-C halts the running core" grep -q "received signal SIGINT" <(section running interrupted)
check "gdb-multiarch detached" grep -q "^\[Inferior 1 (Remote target) detached\]" "$out"
check "after the detach bms-emu ran its two passes and ended with status 0" test "$emu_status" -eq 0
check "... printing its two lines" \
    test "$(grep -c "^Pack Voltage= 29.600019$" "$work/detach.emu.out")" -eq 2

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "gdb-multiarch session: all checks passed"
