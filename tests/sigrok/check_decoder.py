#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Runs one runner with a frame log and a waveform, decodes the waveform with
sigrok-cli and the link's decoders (pl455 on the UART decoder, pl455_lines on
the logic levels) and compares the decoders' output with the frame log:

- every command and response frame: same bytes, same order, the start time
  within one sample, and the whole annotation (request type, device,
  register, data, check verdict; for responses the length, data and check)
  as this script works it out from the logged bytes on its own, and each
  field annotation at its byte's start (the runners send a frame's bytes
  back to back, 40 us each);
- every clear and reset (the transmit line held low) and every wake edge,
  in time and length within one sample, both as pl455_lines measures them
  and as pl455 sees them through the UART decoder.
- the UART decoder alone on the whole TX and RX lines: exactly the frame
  log's bytes, in order (on TX leaving out what it reads inside a hold);
- sigrok's counter decoder on each completion flag: as many rises as the
  waveform holds (a pulse of no width would not be counted).

After a match it damages copies of the decoded output (a byte, a check
verdict, a field, a frame left out, two frames swapped, a wake edge moved,
a changed, lost or extra UART byte) and requires the comparison to reject
each one.

  check_decoder.py --sigrok-cli PATH --decoders DIR --runner NAME -- COMMAND...
  check_decoder.py --sigrok-cli PATH --decoders DIR --runner synthetic --synthetic

NAME is the runner's short name (sim or emu); COMMAND is the runner with
its options, to which --frames and --vcd are added. --synthetic decodes a
made-up run written by this script instead (SYNTHETIC_RUN below).
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

BAUD = 250000
BIT_NS = 1_000_000_000 // BAUD
CHAR_NS = 10 * BIT_NS             # start bit, eight data bits, stop bit
CLEAR_MIN_NS = 9 * BIT_NS         # held low for longer than any character
RESET_MIN_NS = 100_000
SAMPLE_NS = 100                   # decode at 10 MHz: 40 samples per bit
# The UART decoder samples the stop bit 9.5 bit times after the start: a
# shorter hold reads as a zero character, which pl455 shows as this.
STOP_SAMPLE_NS = 19 * BIT_NS // 2
ZERO_TEXT = 'TX 00: zero byte or clear (TX low 9 to 9.5 bit times)'

REQUEST_TYPES = {
    0x00: 'WRITE_SINGLE_RESP',
    0x10: 'WRITE_SINGLE_NORESP',
    0x20: 'group write, response',
    0x30: 'group write, no response',
    0x40: 'broadcast write, response',
    0x50: 'broadcast write, no response',
    0x60: 'broadcast write, response (0x60)',
    0x70: 'WRITE_ALL_NORESP',
}


def crc16_arc(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def hexbytes(values):
    return ' '.join('%02X' % v for v in values)


def check_text(frame):
    good = crc16_arc(frame[:-2]) == frame[-2] | (frame[-1] << 8)
    return 'check good' if good else 'check bad'


def data_text(data):
    return 'data ' + hexbytes(data) if data else 'no data'


# ---------------------------------------------------------------------------
# What the decoders should say, worked out from the frame log.

def command_length(init):
    size = init & 0x07
    return (1 + (1 if (init & 0x70) <= 0x30 else 0) + (2 if init & 0x08 else 1)
            + (8 if size == 7 else size) + 2)


def data_bytes(count):
    return '%d data byte%s' % (count, '' if count == 1 else 's')


def check_field(frame):
    sent, computed = frame[-2] | (frame[-1] << 8), crc16_arc(frame[:-2])
    if sent == computed:
        return (len(frame) - 2, 'Check 0x%04X good' % sent)
    return (len(frame) - 2, 'Check 0x%04X bad, computed 0x%04X' % (sent, computed))


def data_field(frame, first, end):
    return [(first, 'Data ' + hexbytes(frame[first:end]))] if end > first else []


def describe_command(frame):
    """The frame's summary and its fields, each as (byte offset, text)."""
    init = frame[0]
    if frame == [0]:
        return ZERO_TEXT, []
    if not init & 0x80:
        return 'TX %02X: no command frame (bit 7 clear)' % init, []
    if len(frame) < command_length(init):
        return 'TX %s: abandoned, line held low' % hexbytes(frame), []
    kind = REQUEST_TYPES[init & 0x70]
    size = init & 0x07
    fields = [(0, 'Init 0x%02X: %s, %s%s' % (init, kind, data_bytes(8 if size == 7 else size),
                                             ', two-byte address' if init & 0x08 else ''))]
    parts = [kind]
    pos = 1
    if (init & 0x70) <= 0x30:
        fields.append((pos, 'Device %d' % frame[pos]))
        parts.append('device %d' % frame[pos])
        pos += 1
    if init & 0x08:
        address = (frame[pos] << 8) | frame[pos + 1]
    else:
        address = frame[pos]
    fields.append((pos, 'Register 0x%02X (%d)' % (address, address)))
    parts.append('register 0x%02X' % address)
    pos += 2 if init & 0x08 else 1
    fields += data_field(frame, pos, len(frame) - 2)
    fields.append(check_field(frame))
    parts.append(data_text(frame[pos:-2]))
    parts.append(check_text(frame))
    return 'TX %s: %s' % (hexbytes(frame), ', '.join(parts)), fields


def describe_response(frame):
    wanted = frame[0] + 4
    if len(frame) < wanted:
        return ('RX %s: incomplete, %d of %d bytes, line idle' % (hexbytes(frame), len(frame), wanted),
                [])
    count = frame[0] + 1
    fields = [(0, 'Length code %d: %s' % (frame[0], data_bytes(count)))]
    fields += data_field(frame, 1, len(frame) - 2)
    fields.append(check_field(frame))
    return ('RX %s: %s, %s, %s' % (hexbytes(frame), data_bytes(count), data_text(frame[1:-2]),
                                   check_text(frame)),
            fields)


# The runner's notes in the frame log: nothing on the wire of their own (a
# request's pass number, a wait that ran out, an answer not sent).
NOTE_KINDS = {'PASS', 'TIMEOUT', 'FAULT'}


def parse_frame_log(path):
    """The log's wire events as (time in ns, kind, fields); a note that
    follows a transmission's bytes (FAULT ...) is left out."""
    entries = []
    for line in open(path):
        fields = line.split()
        micros, kind, rest = fields[0], fields[1], fields[2:]
        if kind in NOTE_KINDS:
            continue
        if 'FAULT' in rest:
            rest = rest[:rest.index('FAULT')]
        whole, frac = micros.split('.')
        t = int(whole) * 1000 + int(frac)
        entries.append((t, kind, rest))
    return entries


def expected_items(entries, sample_ns):
    """Frames and line events as the decoders should report them.

    The device's transmissions go out back to back when it sends noise
    before an answer; on the wire they are one run of characters, which a
    receiver splits by the length codes. So the log's RX entries are joined
    into runs without an idle character between them and split the same
    way, a last short piece being incomplete.

    Line events come twice: as pl455_lines measures them (lines) and as
    pl455 sees them through the UART decoder (holds, or a zero byte for a
    clear shorter than the stop bit's sample point; nothing for a hold
    that the capture starts with). A clear within a sample of that point
    may read either way; those are returned apart, to be settled by what
    was decoded."""
    frames, fields, lines, holds, either = [], [], [], [], []
    run, run_start, run_end = [], None, None

    def add(start, described):
        summary, parts = described
        frames.append((start, summary))
        fields.extend((start + offset * CHAR_NS, text) for offset, text in parts)

    def flush_run():
        pos = 0
        while pos < len(run):
            frame = run[pos:pos + run[pos] + 4]
            add(run_start + pos * CHAR_NS, describe_response(frame))
            pos += len(frame)

    for t, kind, rest in entries:
        if kind == 'RX':
            data = [int(b, 16) for b in rest]
            if run and t - run_end < CHAR_NS:
                run.extend(data)
            else:
                flush_run()
                run, run_start = data, t
            run_end = t + len(data) * CHAR_NS
        elif kind == 'TX':
            add(t, describe_command([int(b, 16) for b in rest]))
        elif kind == 'TXLOW':
            whole, frac = rest[0].split('.')
            length = int(whole) * 1000 + int(frac)
            if length <= CLEAR_MIN_NS:
                raise SystemExit('a hold of %d ns (no clear) is not modelled here' % length)
            kind = 'Reset' if length >= RESET_MIN_NS else 'Clear'
            lines.append((t, kind, length))
            if t < sample_ns:
                pass  # low from the first sample: no falling edge for the UART decoder
            elif length < STOP_SAMPLE_NS - sample_ns:
                frames.append((t, ZERO_TEXT))
            elif length <= STOP_SAMPLE_NS + sample_ns:
                either.append((t, kind, length))
            else:
                holds.append((t, kind, length))
        elif kind == 'WAKE':
            lines.append((t, 'Wake rises' if rest[0] == '1' else 'Wake falls', 0))
        elif kind == 'FAULTLINE':
            pass  # the fault line is none of the link's lines the decoders read
        else:
            raise SystemExit('unknown frame log entry: %s' % kind)
    flush_run()
    for items in (frames, fields, lines, holds):
        items.sort(key=lambda f: f[0])
    return (frames, fields, lines, holds), either


def settle(expected, either, decoded, sample_ns):
    """Each clear at the stop bit's sample point as it was read."""
    frames, fields, lines, holds = (list(x) for x in expected)
    for t, kind, length in either:
        if any(text == ZERO_TEXT and close(d, t, sample_ns + 1) for d, text in decoded[0]):
            frames.append((t, ZERO_TEXT))
        else:
            holds.append((t, kind, length))
    frames.sort(key=lambda f: f[0])
    holds.sort(key=lambda f: f[0])
    return frames, fields, lines, holds


# ---------------------------------------------------------------------------
# What the decoders said.

ANNOTATION = re.compile(r'^(\d+)-(\d+) (pl455|pl455_lines)-1: (.*)$')
LINE_TEXT = re.compile(r'^(Clear|Reset): TX held low (.*)$')
FIELD_TEXT = ('Init ', 'Device ', 'Register ', 'Data ', 'Length code ', 'Check ')


def decoded_items(output, sample_ns):
    frames, fields, lines, uart_lines, other = [], [], [], [], []
    for line in output.splitlines():
        m = ANNOTATION.match(line)
        if not m:
            raise SystemExit('unexpected sigrok-cli output: %r' % line)
        ss, es, decoder, text = int(m.group(1)), int(m.group(2)), m.group(3), m.group(4)
        ss_ns, es_ns = ss * sample_ns, es * sample_ns
        held = LINE_TEXT.match(text)
        if decoder == 'pl455_lines':
            if held:
                lines.append((ss_ns, held.group(1), es_ns - ss_ns))
            else:
                lines.append((ss_ns, text, 0))
        elif text.startswith(('TX ', 'RX ')):
            frames.append((ss_ns, text))
        elif text.startswith(FIELD_TEXT):
            fields.append((ss_ns, text))
        elif held:
            uart_lines.append((ss_ns, held.group(1), es_ns - ss_ns))
        else:
            other.append((ss_ns, text))
    for items in (frames, fields, lines, uart_lines):
        items.sort(key=lambda f: f[0])
    return frames, fields, lines, uart_lines, other


# ---------------------------------------------------------------------------
# The comparison.

def close(a, b, tolerance):
    return abs(a - b) <= tolerance


def compare_sequence(what, expected, decoded, tolerance, compare_length):
    problems = []
    for i in range(max(len(expected), len(decoded))):
        if i >= len(expected):
            problems.append('%s: decoded item %d not in the frame log: %r' % (what, i, decoded[i]))
            break
        if i >= len(decoded):
            problems.append('%s: frame log item %d not decoded: %r' % (what, i, expected[i]))
            break
        e, d = expected[i], decoded[i]
        if e[1] != d[1]:
            problems.append('%s item %d differs:\n  frame log: %r\n  decoded:   %r' % (what, i, e, d))
            break
        if not close(e[0], d[0], tolerance):
            problems.append('%s item %d: %r starts at %d ns in the frame log, at %d ns decoded'
                            % (what, i, e[1], e[0], d[0]))
            break
        if compare_length and not close(e[2], d[2], tolerance):
            problems.append('%s item %d: %r lasts %d ns in the frame log, %d ns decoded'
                            % (what, i, e[1], e[2], d[2]))
            break
    return problems


def compare(expected, decoded, sample_ns):
    exp_frames, exp_fields, exp_lines, exp_holds = expected
    dec_frames, dec_fields, dec_lines, dec_uart_lines, other = decoded

    # One sample of the decode plus the truncation of the log's time to it.
    tolerance = sample_ns + 1
    problems = []
    problems += compare_sequence('frames', exp_frames, dec_frames, tolerance, False)
    problems += compare_sequence('fields', exp_fields, dec_fields, tolerance, False)
    problems += compare_sequence('line events (pl455_lines)', exp_lines, dec_lines, tolerance, True)
    # Through the UART decoder pl455 sees the holds, but measures only those
    # of a whole character or longer (the UART decoder's breaks).
    dec_holds = dec_uart_lines
    problems += compare_sequence('line events (pl455)', exp_holds, dec_holds, tolerance, False)
    for e, d in zip(exp_holds, dec_holds):
        if e[2] >= CHAR_NS and not close(e[2], d[2], tolerance):
            problems.append('pl455: %r at %d ns lasts %d ns in the frame log, %d ns decoded'
                            % (e[1], e[0], e[2], d[2]))
    warnings = other
    if warnings:
        problems.append('decoder warnings: %r' % warnings)
    return problems


def self_check(expected, decoded, sample_ns):
    """The comparison must reject damaged decodes."""
    frames, fields, lines, uart_lines, other = decoded
    later = list(range(len(frames)))
    later_fields = list(range(len(fields)))

    def with_frames(new):
        return (new, fields, lines, uart_lines, other)

    def with_fields(new):
        return (frames, new, lines, uart_lines, other)

    def with_lines(new):
        return (frames, fields, new, uart_lines, other)

    def edited(items, index, fn):
        new = list(items)
        new[index] = (new[index][0], fn(new[index][1]))
        return new

    def flip_byte(text):
        # The last data byte's low bit, keeping the description as it is.
        head, _, tail = text.partition(': ')
        values = head.split()
        values[-3] = '%02X' % (int(values[-3], 16) ^ 1)
        return ' '.join(values) + ': ' + tail

    def flip_last_data_byte(text):
        values = text.split()
        values[-1] = '%02X' % (int(values[-1], 16) ^ 1)
        return ' '.join(values)

    good = next(i for i in later if frames[i][1].endswith('check good'))
    rx = next(i for i in later if frames[i][1].startswith('RX '))
    good_field = next(i for i in later_fields if fields[i][1].endswith(' good'))
    data_field = next(i for i in later_fields if fields[i][1].startswith('Data '))
    wake = next(i for i, x in enumerate(lines) if x[1].startswith('Wake'))
    moved = list(lines)
    moved[wake] = (moved[wake][0] + 3 * sample_ns, moved[wake][1], moved[wake][2])
    damaged = {
        'a command byte changed': with_frames(edited(frames, good, flip_byte)),
        'a response byte changed': with_frames(edited(frames, rx, flip_byte)),
        'a good check called bad': with_frames(edited(frames, good,
                                                      lambda t: t[:-len('good')] + 'bad')),
        'a check field called bad': with_fields(edited(fields, good_field,
                                                       lambda t: t[:-len('good')] + 'bad')),
        'a data field byte changed': with_fields(edited(fields, data_field, flip_last_data_byte)),
        'a frame left out': with_frames(frames[:later[1]] + frames[later[1] + 1:]),
        'two frames swapped': with_frames(frames[:later[1]] + [frames[later[2]], frames[later[1]]]
                                          + frames[later[2] + 1:]),
        'a wake edge three samples late': with_lines(moved),
    }
    bad_check = [i for i in later if frames[i][1].endswith('check bad')]
    if bad_check:
        damaged['a bad check called good'] = with_frames(
            edited(frames, bad_check[0], lambda t: t[:-len('bad')] + 'good'))
    accepted = [name for name, d in damaged.items() if not compare(expected, d, sample_ns)]
    return ['the comparison accepts a damaged decode: %s' % name for name in accepted]


# ---------------------------------------------------------------------------
# A made-up waveform for what the runners never send: every request type
# and address width, eight data bytes, bad checks, stray and zero bytes, a
# command frame abandoned by a clear, holds on either side of the UART
# decoder's stop-bit sample, a response cut short and noise run together
# with an answer.

def command(kind, device, address, data, good=True):
    size = 7 if len(data) == 8 else len(data)
    frame = [0x80 | kind | (0x08 if address > 255 else 0) | size]
    frame += [device] if device is not None else []
    frame += [address >> 8, address & 0xFF] if address > 255 else [address]
    frame += data
    crc = crc16_arc(frame) ^ (0 if good else 0x0100)
    return frame + [crc & 0xFF, crc >> 8]


def response(data, good=True):
    frame = [len(data) - 1] + data
    crc = crc16_arc(frame) ^ (0 if good else 0x0001)
    return frame + [crc & 0xFF, crc >> 8]


SYNTHETIC_RUN = [
    ('txlow', 38), ('idle', 50),                # from the first sample on
    ('txlow', 38), ('idle', 8),                 # at the stop bit's sample point
    ('txlow', 37), ('idle', 8),                 # before it: reads as a zero byte
    ('txlow', 39), ('idle', 8),                 # after it: a zero byte with a bad stop bit
    ('txlow', 60), ('idle', 8),                 # longer than a character: a break
    ('txlow', 200), ('idle', 8),
    ('tx', command(0x10, 0, 12, [0x40])),
    ('tx', command(0x10, 0, 12, [0x40], good=False)),
    ('tx', command(0x10, 5, 256, [0x01])),
    ('tx', command(0x70, None, 0x3F, [0x44] * 4)),
    ('tx', command(0x70, None, 0x20, list(range(1, 9)), good=False)),
    ('tx', command(0x00, 0, 2, [])),
    ('tx', command(0x20, 3, 0x1234, [0xAA, 0x55])),
    ('tx', command(0x40, None, 0x11, [0x01])),
    ('tx', command(0x60, None, 0x11, [0x01, 0x02, 0x03, 0x04, 0x05, 0x06])),
    ('tx', [0x05]), ('tx', [0x00]), ('idle', 20),
    ('tx', [0x92, 0x00]), ('txlow', 50), ('idle', 8),
    ('wake', 1), ('idle', 10), ('wake', 0), ('idle', 10), ('wake', 1), ('idle', 100),
    ('rx', response([0x12])), ('idle', 100),
    ('rx', response([0xBD, 0x70] * 18)), ('idle', 100),
    ('rx', response([0x01, 0x02, 0x03], good=False)), ('idle', 100),
    ('rx', response([0x10] * 8)[:6]), ('idle', 100),
    ('rx', [0x00, 0xFF, 0x55]), ('rx', response([0x38, 0x73] * 18)), ('idle', 100),
]


def write_synthetic_run(frames_path, vcd_path):
    """The run above as a waveform and the frame log a runner would write."""
    changes, log = [], []
    t = 0

    def micros(ns):
        return '%d.%03d' % (ns // 1000, ns % 1000)

    def characters(line, data):
        nonlocal t
        for b in data:
            for level in [0] + [(b >> i) & 1 for i in range(8)] + [1]:
                changes.append((t, line, level))
                t += BIT_NS

    for kind, arg in SYNTHETIC_RUN:
        if kind == 'idle':
            t += arg * 1000
        elif kind == 'txlow':
            log.append('%s TXLOW %s' % (micros(t), micros(arg * 1000)))
            changes.append((t, 't', 0))
            t += arg * 1000
            changes.append((t, 't', 1))
        elif kind in ('tx', 'rx'):
            log.append('%s %s %s' % (micros(t), kind.upper(), hexbytes(arg)))
            characters(kind[0], arg)
        elif kind == 'wake':
            log.append('%s WAKE %d' % (micros(t), arg))
            changes.append((t, 'w', arg))
    with open(vcd_path, 'w') as vcd:
        vcd.write('$timescale 1ns $end\n$scope module board $end\n')
        for ident, name in (('t', 'link_tx'), ('r', 'link_rx'), ('w', 'wake')):
            vcd.write('$var wire 1 %s %s $end\n' % (ident, name))
        vcd.write('$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n1t\n1r\n0w\n$end\n')
        level = {'t': 1, 'r': 1, 'w': 0}
        written = 0
        for when, ident, value in changes:
            if level[ident] == value:
                continue
            level[ident] = value
            if when != written:
                vcd.write('#%d\n' % when)
                written = when
            vcd.write('%d%s\n' % (value, ident))
        # The capture lasts until the end of the last idle time.
        vcd.write('#%d\n1r\n' % t)
    with open(frames_path, 'w') as frames:
        frames.write('\n'.join(log) + '\n')


# ---------------------------------------------------------------------------

def logged_bytes(log):
    """Every byte of the frame log's TX and RX entries, in order."""
    tx = [int(b, 16) for e in log if e[1] == 'TX' for b in e[2]]
    rx = [int(b, 16) for e in log if e[1] == 'RX' for b in e[2]]
    return tx, rx


def micros_ns(text):
    whole, frac = text.split('.')
    return int(whole) * 1000 + int(frac)


def uart_bytes(output, log, sample_ns):
    """The UART decoder's bytes on the TX line (instance uart-1) and the RX
    line (uart-2), leaving out the TX bytes that start while the frame log
    has the line held low: a hold reads as zero bytes and breaks, and is
    compared as a hold above."""
    holds = [(e[0], e[0] + micros_ns(e[2][0]) if e[2][0] != '(held)' else float('inf'))
             for e in log if e[1] == 'TXLOW']
    lines = {'1': [], '2': []}
    for line in output.splitlines():
        m = re.match(r'(\d+)-\d+ uart-([12]): ([0-9A-F]{2})$', line)
        if not m:
            continue
        # The data annotation starts after the start bit.
        start = int(m.group(1)) * sample_ns - BIT_NS
        if m.group(2) == '1' and any(lo - sample_ns <= start < hi for lo, hi in holds):
            continue
        lines[m.group(2)].append(int(m.group(3), 16))
    return lines['1'], lines['2']


def compare_bytes(tx, rx, decoded):
    """The frame log's bytes against the UART decoder's, line by line."""
    problems = []
    for name, logged, got in (('TX', tx, decoded[0]), ('RX', rx, decoded[1])):
        if logged != got:
            at = next((i for i, (a, b) in enumerate(zip(logged, got)) if a != b), min(len(logged), len(got)))
            problems.append('uart %s: %d bytes logged, %d decoded; first difference at byte %d: %s / %s'
                            % (name, len(logged), len(got), at, hexbytes(logged[at:at + 6]),
                               hexbytes(got[at:at + 6])))
    return problems


def self_check_bytes(tx, rx, decoded):
    """The byte comparison must reject a changed, lost or extra byte."""
    dtx, drx = decoded
    damaged = {
        'a TX byte changed': ([dtx[0] ^ 0x10] + dtx[1:], drx),
        'an RX byte lost': (dtx, drx[:5] + drx[6:]),
        'an extra TX byte': (dtx[:3] + [0x00] + dtx[3:], drx),
    }
    return ['the byte comparison accepts a damaged decode: %s' % name
            for name, d in damaged.items() if not compare_bytes(tx, rx, d)]


# The lines that are not completion flags.
LINES = {'link_tx', 'link_rx', 'wake', 'fault'}


def vcd_flag_rises(path):
    """Each completion flag of the waveform and its rises as written."""
    ids, rises = {}, {}
    with open(path) as f:
        for line in f:
            m = re.match(r'\$var wire 1 (\S+) (\S+) \$end', line)
            if m and m.group(2) not in LINES:
                ids[m.group(1)] = m.group(2)
                rises[m.group(2)] = 0
            elif line[:1] == '1' and line[1:].strip() in ids:
                rises[ids[line[1:].strip()]] += 1
    return rises


def counted_rises(sigrok_cli, vcd_path, downsample, flags):
    """Rises of each flag as sigrok's counter decoder counts them: a pulse
    of no width is not counted. One decode per flag: two counter decoders
    in one sigrok-cli crash libsigrokdecode 0.5.3 as it exits."""
    counts = {}
    for flag in flags:
        run = subprocess.run([sigrok_cli, '-I', 'vcd:downsample=%d' % downsample, '-i', vcd_path,
                              '-P', 'counter:data=%s:data_edge=rising' % flag, '-A', 'counter=edge_count'],
                             capture_output=True, text=True)
        if run.returncode != 0 or run.stderr.strip():
            raise SystemExit('sigrok-cli failed (%d): %s' % (run.returncode, run.stderr))
        # Each edge is annotated with the count so far; none: no rise.
        found = re.findall(r'^counter-1: (\d+)$', run.stdout, re.M)
        counts[flag] = int(found[-1]) if found else 0
    return counts


def vcd_timescale_ns(path):
    with open(path) as f:
        header = f.read(4096)
    m = re.search(r'\$timescale\s*(\d+)\s*(s|ms|us|ns|ps|fs)\s*\$end', header)
    if not m:
        raise SystemExit('%s: no $timescale' % path)
    scale = {'s': 1e9, 'ms': 1e6, 'us': 1e3, 'ns': 1.0, 'ps': 1e-3, 'fs': 1e-6}[m.group(2)]
    return int(m.group(1)) * scale


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--sigrok-cli', required=True)
    parser.add_argument('--decoders', required=True)
    parser.add_argument('--runner', required=True)
    parser.add_argument('--synthetic', action='store_true',
                        help='decode the made-up run in this script instead of a runner')
    parser.add_argument('command', nargs='*')
    args = parser.parse_args()
    if args.synthetic == bool(args.command):
        parser.error('give either --synthetic or a runner command')

    with tempfile.TemporaryDirectory() as work:
        frames_path = os.path.join(work, 'run.frames')
        vcd_path = os.path.join(work, 'run.vcd')
        if args.synthetic:
            write_synthetic_run(frames_path, vcd_path)
        else:
            subprocess.run(args.command + ['--frames', frames_path, '--vcd', vcd_path], check=True,
                           stdout=subprocess.DEVNULL)

        # Decode at SAMPLE_NS per sample whatever the waveform's timescale.
        timescale = vcd_timescale_ns(vcd_path)
        downsample = max(1, round(SAMPLE_NS / timescale))
        sample_ns = int(timescale * downsample)
        env = dict(os.environ, SIGROKDECODE_DIR=args.decoders)
        decode = subprocess.run(
            [args.sigrok_cli, '-I', 'vcd:downsample=%d' % downsample, '-i', vcd_path,
             '-P', 'uart:baudrate=%d:tx=link_tx:rx=link_rx,pl455' % BAUD,
             '-P', 'pl455_lines:tx=link_tx:wake=wake',
             '-A', 'pl455=fields:frames:line:warnings,pl455_lines',
             '--protocol-decoder-samplenum'],
            env=env, capture_output=True, text=True)
        if decode.returncode != 0 or decode.stderr.strip():
            raise SystemExit('sigrok-cli failed (%d): %s' % (decode.returncode, decode.stderr))
        # The UART decoder alone, on both lines from start to end.
        uart = subprocess.run(
            [args.sigrok_cli, '-I', 'vcd:downsample=%d' % downsample, '-i', vcd_path,
             '-P', 'uart:baudrate=%d:tx=link_tx' % BAUD, '-P', 'uart:baudrate=%d:rx=link_rx' % BAUD,
             '-A', 'uart=tx-data:rx-data', '--protocol-decoder-samplenum'],
            env=env, capture_output=True, text=True)
        if uart.returncode != 0 or uart.stderr.strip():
            raise SystemExit('sigrok-cli failed (%d): %s' % (uart.returncode, uart.stderr))
        written = vcd_flag_rises(vcd_path)
        counted = counted_rises(args.sigrok_cli, vcd_path, downsample, sorted(written))
        log = parse_frame_log(frames_path)

    decoded = decoded_items(decode.stdout, sample_ns)
    expected, either = expected_items(log, sample_ns)
    expected = settle(expected, either, decoded, sample_ns)
    problems = compare(expected, decoded, sample_ns)
    if not problems:
        problems = self_check(expected, decoded, sample_ns)
    tx, rx = logged_bytes(log)
    from_uart = uart_bytes(uart.stdout, log, sample_ns)
    problems += compare_bytes(tx, rx, from_uart)
    if not problems:
        problems = self_check_bytes(tx, rx, from_uart)
    for flag in sorted(written):
        if written[flag] != counted[flag]:
            problems.append('%s: %d pulses written, %d counted by the counter decoder'
                            % (flag, written[flag], counted[flag]))
    for p in problems:
        print('FAIL: ' + p)
    if problems:
        return 1
    print('%s: decoded as logged: %d frames, %d fields, %d line events; %d TX and %d RX bytes; flag pulses %s'
          % (args.runner, len(expected[0]), len(expected[1]), len(expected[2]), len(tx), len(rx),
             ', '.join('%s %d' % (f, n) for f, n in sorted(counted.items())) or 'none'))
    return 0


if __name__ == '__main__':
    sys.exit(main())
