#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The link's decoders given settings they cannot work with: sigrok-cli runs
them on the made-up waveform of check_decoder.py, and each case must give
the decoder's own message and no annotation from it, or, for a UART decoder
set to more than eight data bits, no frame built of what is not a byte.

  check_options.py --sigrok-cli PATH --decoders DIR
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

import check_decoder

# Decoded at 10 MHz: 100 ns per sample of the 1 ns waveform.
DOWNSAMPLE = 100
SAMPLERATE = 10_000_000

# pl455_lines' baud rate: (value, refused). A bit must last a sample or more.
BAUDRATES = [
    (0, True),
    (-250000, True),
    (SAMPLERATE + 1, True),
    (SAMPLERATE, False),
    (250000, False),
]
FRAME = re.compile(r'pl455-1: [TR]X ((?:[0-9A-F]+ )*[0-9A-F]+):')


def run(args, work, decoders):
    env = dict(os.environ, SIGROKDECODE_DIR=args.decoders)
    return subprocess.run(
        [args.sigrok_cli, '-I', 'vcd:downsample=%d' % DOWNSAMPLE, '-i', os.path.join(work, 'run.vcd')] + decoders,
        env=env, capture_output=True, text=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--sigrok-cli', required=True)
    parser.add_argument('--decoders', required=True)
    args = parser.parse_args()
    problems = []
    with tempfile.TemporaryDirectory() as work:
        check_decoder.write_synthetic_run(os.path.join(work, 'run.frames'), os.path.join(work, 'run.vcd'))
        for baudrate, refused in BAUDRATES:
            r = run(args, work, ['-P', 'pl455_lines:tx=link_tx:wake=wake:baudrate=%d' % baudrate])
            what = 'pl455_lines baudrate=%d' % baudrate
            message = 'Baud rate must be from 1 to the samplerate (%d Hz), not %d.' % (SAMPLERATE, baudrate)
            if refused:
                # sigrok-cli ends with status 0 whatever a decoder raises;
                # the message on stderr is what the user sees.
                if 'OptionError' not in r.stderr or message not in r.stderr:
                    problems.append('%s: not refused with "%s": %s' % (what, message, r.stderr.strip()))
                if 'pl455_lines-1:' in r.stdout:
                    problems.append('%s: annotations despite the refusal' % what)
            elif r.returncode != 0 or r.stderr.strip() or 'Reset: TX held low' not in r.stdout:
                problems.append('%s: not decoded (%d): %s' % (what, r.returncode, r.stderr.strip()))

        # Nine data bits: the values reaching pl455 go up to 0x1FF.
        r = run(args, work, ['-P', 'uart:baudrate=%d:data_bits=9:tx=link_tx:rx=link_rx,pl455' % check_decoder.BAUD,
                             '-A', 'pl455=frames:warnings'])
        lines = r.stdout.splitlines()
        wide = [l for l in lines if 'is not a byte: the link sends 8 data bits' in l]
        # A frame's annotation starts with its bytes: "TX 92 00 14: ...".
        frames = [m.group(1).split() for m in (FRAME.match(l) for l in lines) if m]
        framed = [' '.join(f) for f in frames if any(len(b) > 2 for b in f)]
        if r.returncode != 0 or r.stderr.strip():
            problems.append('pl455 on 9 data bits: sigrok-cli failed (%d): %s' % (r.returncode, r.stderr.strip()))
        if not wide:
            problems.append('pl455 on 9 data bits: no value wider than a byte named')
        if not frames:
            problems.append('pl455 on 9 data bits: no frame annotations at all')
        if framed:
            problems.append('pl455 on 9 data bits: frames of values wider than a byte: %s' % framed[0])

    for p in problems:
        print('FAIL: ' + p)
    if problems:
        return 1
    print('options: %d baud rates (%d refused), nine data bits: %d values named as no byte'
          % (len(BAUDRATES), sum(1 for _, r in BAUDRATES if r), len(wide)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
