#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Turns the shell samples of Markdown pages into cram tests.

  samples.py OUT_DIR PAGE.md...

A sample is a fenced block whose first line starts with "$ ". Each line
that starts with "$ " is a command, run in one shell from the first to the
last sample of the page; a command line that ends with a backslash goes on
in the next line. Every other line is what the commands print, standard
output and standard error together, and the page must show all of it: a
command that the sample cuts short is cut short by the command itself
(head, grep, cut). A command that ends with a status other than 0 shows it
itself (`...; echo "status $?"`), since cram would otherwise expect its own
"[N]" line.

Where the output varies from machine to machine, the page writes "…" (one
character, U+2026): it stands for any text within its line, the line
being matched as a whole otherwise.

A fenced block of the info string "gdb" is a debugger session: its first
line is the command that starts GDB ("$ gdb-multiarch ... IMAGE"), then
lines "(gdb) COMMAND" and what each prints. The session is run as written
by that command with -batch, its commands read from a file, against
bms-emu --gdb started before it; the port of the "target remote :PORT"
line is the one bms-emu picked (--gdb 0), so that tests may run side by
side. The session must end the board ("kill"), with status 0.

For each page with samples one cram file PAGE.t is written to OUT_DIR,
each sample headed by the page's line it starts at. The samples run
in a fresh folder where build/host, build/target, examples, scripts, tests
and tools lead to the trees named by the environment (BMS_HOST_BUILD,
BMS_TARGET_BUILD, BMS_SOURCE_DIR), so the commands read as a reader types
them at the top of the source tree and write their files beside
themselves. Status 2 and one line on standard error for a page that
cannot be read or a sample that cannot be run as written; the names of
the pages without a sample are printed, and status 1 when no page has
one at all.
"""

import os
import re
import sys

ELLIPSIS = '\u2026'
FENCE = re.compile(r'^(```+|~~~+)\s*([A-Za-z0-9_+-]*)\s*$')
# What cram itself reads at the end of an expected line.
CRAM_SUFFIX = re.compile(r' \((?:re|glob|esc|no-eol)\)$')

SETUP = [
    'mkdir build',
    'ln -s "$BMS_HOST_BUILD" build/host',
    'ln -s "$BMS_TARGET_BUILD" build/target',
    'for d in examples scripts tests tools; do ln -s "$BMS_SOURCE_DIR/$d" $d; done',
]


class SampleError(Exception):
    pass


def expected(line, where):
    """An output line of the page as cram matches it."""
    if CRAM_SUFFIX.search(line):
        raise SampleError('%s: an output line may not end as cram\'s own markers do: %s' % (where, line))
    if ELLIPSIS not in line:
        return line
    glob = ''.join('\\' + c if c in '*?\\' else c for c in line)
    return glob.replace(ELLIPSIS, '*') + ' (glob)'


def blocks(lines):
    """(info, first line number, body lines) of every fenced block."""
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        fence, info = m.group(1), m.group(2)
        body = []
        j = i + 1
        while j < len(lines) and not lines[j].startswith(fence[0] * len(fence)):
            body.append(lines[j])
            j += 1
        yield info, i + 2, body
        i = j + 1


def shell_sample(first, body, page):
    """The cram lines of a shell sample."""
    out = ['', '%s:%d' % (page, first)]
    continued = False
    for k, line in enumerate(body):
        where = '%s:%d' % (page, first + k)
        if continued:
            out.append('  > ' + line)
            continued = line.endswith('\\')
        elif line.startswith('$ '):
            out.append('  $ ' + line[2:])
            continued = line.endswith('\\')
        else:
            out.append('  ' + expected(line, where) if line else '  ')
    if continued:
        raise SampleError('%s:%d: the sample ends inside a command' % (page, first + len(body) - 1))
    return out


def gdb_sample(first, body, page):
    """The cram lines of a debugger session."""
    where = '%s:%d' % (page, first)
    if not body or not body[0].startswith('$ gdb-multiarch '):
        raise SampleError('%s: a session starts with "$ gdb-multiarch ... IMAGE"' % where)
    start = body[0][2:]
    commands, output = [], []
    for k, line in enumerate(body[1:], 1):
        if line.startswith('(gdb) '):
            commands.append(line[len('(gdb) '):])
        elif not commands:
            raise SampleError('%s:%d: output before the first "(gdb)" command' % (page, first + k))
        else:
            output.append(line)
    if not any(re.fullmatch(r'target (extended-)?remote :[0-9]+', c) for c in commands):
        raise SampleError('%s: a session connects with "target remote :PORT"' % where)
    image = start.split()[-1]
    out = ['', where, '  $ cat > session.gdb <<\'EOF\'']
    out += ['  > ' + re.sub(r'^(target (?:extended-)?remote) :[0-9]+$', r'\1 :PORT', c) for c in commands]
    out += ['  > EOF']
    # The board waits for the debugger on a port of its own choosing and
    # names it on standard error; the session connects to that port.
    out.append('  $ timeout 120 build/host/tools/bms-emu %s --gdb 0 >emu.out 2>emu.err & emu=$!' % image)
    out.append('  $ for i in $(seq 100); do grep -qs "waiting for the debugger" emu.err && break; sleep 0.1; done')
    out.append('  $ port=$(sed -n "s/.*127\\.0\\.0\\.1:\\([0-9]*\\)$/\\1/p" emu.err); sed -i "s/:PORT$/:$port/" session.gdb')
    out.append('  $ timeout 120 %s -batch -nx -x session.gdb 2>&1' % start)
    out += ['  ' + expected(line, '%s (session)' % where) if line else '  ' for line in output]
    # The session ends the board with "kill" (status 0); a board still
    # running is ended by the timeout above, which fails the test.
    out.append('  $ wait $emu')
    return out


def page_test(path, page):
    try:
        with open(path, encoding='utf-8') as f:
            lines = f.read().split('\n')
    except (OSError, UnicodeDecodeError) as e:
        raise SampleError('cannot read %s: %s' % (path, e))
    body = []
    for info, first, block in blocks(lines):
        if info == 'gdb':
            body += gdb_sample(first, block, page)
        elif block and block[0].startswith('$ '):
            body += shell_sample(first, block, page)
    if not body:
        return None
    head = ['Samples of %s, as the page shows them.' % page, '']
    return '\n'.join(head + ['  $ ' + c for c in SETUP] + body) + '\n'


def main(argv):
    if len(argv) < 3:
        print('usage: samples.py OUT_DIR PAGE.md...', file=sys.stderr)
        return 2
    out_dir, pages = argv[1], argv[2:]
    written = 0
    try:
        os.makedirs(out_dir, exist_ok=True)
        for path in pages:
            page = os.path.relpath(path, os.environ.get('BMS_SOURCE_DIR', '.'))
            if page.startswith('..'):
                page = os.path.basename(path)
            test = page_test(path, page)
            name = os.path.join(out_dir, re.sub(r'[^A-Za-z0-9_.-]', '_', page) + '.t')
            if test is None:
                print('no samples: %s' % page)
                continue
            with open(name, 'w', encoding='utf-8') as f:
                f.write(test)
            written += 1
    except SampleError as e:
        print('samples: %s' % e, file=sys.stderr)
        return 2
    except OSError as e:
        print('samples: cannot write the tests: %s' % e, file=sys.stderr)
        return 2
    if written == 0:
        print('samples: no page has a sample', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
