#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The samples' check must fail where a page no longer shows what its
# commands print: small pages, each run through samples.py and cram, with
# the result each must give.
#   check_samples_drift.sh SAMPLES_PY WORK_DIR
set -euo pipefail

samples=$1 work=$2
cram=$(command -v cram3 || command -v cram) || {
    echo "cram is missing: install it with apt-get install python3-cram (scripts/setup.sh all)" >&2
    exit 1
}
rm -rf -- "$work"
mkdir -p -- "$work/trees"
export BMS_SOURCE_DIR=$work/trees BMS_HOST_BUILD=$work/trees BMS_TARGET_BUILD=$work/trees

failures=0
# case NAME WANT: the page on standard input; WANT is "pass" (cram
# passes), "differs" (cram finds a difference), "refused" (samples.py
# refuses the page, status 2) or "none" (no sample, status 1).
case_() {
    local name=$1 want=$2 got
    mkdir -p "$work/$name"
    cat >"$work/$name/page.md"
    local status=0
    python3 "$samples" "$work/$name/t" "$work/$name/page.md" >"$work/$name/samples.out" 2>&1 || status=$?
    if [ $status -eq 2 ]; then
        got=refused
    elif [ $status -eq 1 ]; then
        got=none
    elif [ $status -ne 0 ]; then
        got="samples.py status $status"
    elif (cd "$work/$name" && TMPDIR=$work/$name "$cram" --shell=/bin/bash t/*.t >cram.out 2>&1); then
        got=pass
    else
        got=differs
    fi
    if [ "$got" = "$want" ]; then
        echo "ok: $name: $want"
    else
        echo "FAILED: $name: wanted $want, got $got" >&2
        cat "$work/$name/samples.out" "$work/$name/cram.out" 2>/dev/null >&2 || true
        failures=$((failures + 1))
    fi
}

case_ true pass <<'PAGE'
Text, then a sample; the second block carries on in the same shell.

```sh
$ printf 'one\ntwo\n'
one
two
$ x=3; echo "a line that \
goes on: $x"
a line that goes on: 3
```

```sh
$ echo "status of false: $(false; echo $?)"; date +%s.%N
status of false: 1
…
$ echo "a * b, then $(date +%N)"
a * b, then …
```

```sh
plain commands without output are not samples
```
PAGE

case_ stale_line differs <<'PAGE'
```sh
$ printf '29.000 TXLOW 38.662\n'
4.000 TXLOW 38.000
```
PAGE

case_ missing_line differs <<'PAGE'
```sh
$ printf 'one\ntwo\n'
one
```
PAGE

case_ unmarked_variation differs <<'PAGE'
```sh
$ date +%N
123456789
```
PAGE

case_ star_is_literal differs <<'PAGE'
```sh
$ echo "a yy b, then 1"
a * b, then …
```
PAGE

case_ ellipsis_within_one_line differs <<'PAGE'
```sh
$ printf 'start\nmiddle\nend\n'
start…end
```
PAGE

case_ status_not_shown differs <<'PAGE'
```sh
$ echo text; false
text
```
PAGE

case_ same_shell_for_the_page differs <<'PAGE'
```sh
$ cd /
$ pwd
/
```

```sh
$ pwd
/somewhere/else
```
PAGE

case_ unfinished_command refused <<'PAGE'
```sh
$ echo one \
```
PAGE

case_ session_without_target refused <<'PAGE'
```gdb
$ gdb-multiarch -q image.elf
(gdb) break main
Breakpoint 1 at 0x10
```
PAGE

case_ no_sample none <<'PAGE'
```sh
scripts/run.sh     # a command to type, nothing shown
```
PAGE

[ $failures -eq 0 ] || { echo "$failures of the cases gave another result" >&2; exit 1; }
