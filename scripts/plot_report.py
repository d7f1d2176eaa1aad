#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Reads a run report of bms-sim or bms-emu (--report FILE: CSV, or JSON
Lines for a name ending in .jsonl, as the runners choose) and writes the
columns the plot draws as a plain CSV for gnuplot (scripts/plot.gp):
every field a number, NaN where the report has none.

  scripts/plot_report.py REPORT OUT.csv
  scripts/plot_report.py --help          this text

The report is only ever read as data. Anything that is not a run report
(a column the plot needs missing, no pass, a field that is not a number,
a line longer than a report's line can be) is refused with one line on
standard error and status 2. OUT.csv is a file of the caller's own.
"""

import csv
import json
import math
import re
import sys

# The columns the plot needs, in the order they are written out. Columns
# that only some reports carry go in OPTIONAL: written when present, so the
# drawing can show them when the report has them. A run with a pack of
# cells adds its current and each cell's state of charge (all of them, or
# none: pack_a with soc1 ... socN for N cells from 1 to 16).
REQUIRED = ['pass', 'request_us', 'limit_us', 'value', 'fresh'] + ['v%d' % i for i in range(1, 9)]
PACK = ['pack_a'] + ['soc%d' % i for i in range(1, 17)]
OPTIONAL = PACK
# The printed value is the firmware's text: a report gives it as it was
# printed, a number or not ("nan"); what is not a number is not drawn.
TEXT_ALLOWED = {'value'}

# A row of the report holds 44 short fields; nothing a runner writes comes
# near this.
MAX_LINE = 64 * 1024
NUMBER = re.compile(r'[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?')


class NotAReport(Exception):
    pass


def number(column, field, row):
    """The field as gnuplot reads it: the number, or NaN when absent. CSV
    text and JSON numbers come out alike."""
    if field is None or field == '':
        return 'NaN'
    value = None
    try:
        if isinstance(field, (int, float)) and not isinstance(field, bool):
            value = float(field)
        elif isinstance(field, str) and NUMBER.fullmatch(field):
            value = float(field)
        elif column in TEXT_ALLOWED and isinstance(field, str):
            return 'NaN'
    except OverflowError:
        value = None  # a whole number beyond any float
    if value is None or not math.isfinite(value):
        raise NotAReport('row %d: %s is not a number: %s' % (row, column, printable(json.dumps(field), 40)))
    return repr(value)


def printable(text, limit=None):
    """Text for a one-line message: control characters escaped, cut short
    when a limit is given."""
    if limit is not None and len(text) > limit:
        text = text[:limit] + '...'
    return ''.join(c if c.isprintable() else '\\x%02x' % ord(c) if ord(c) < 256 else '\\u%04x' % ord(c)
                   for c in text)


def bounded_lines(f):
    while True:
        line = f.readline(MAX_LINE + 1)
        if not line:
            return
        if len(line) > MAX_LINE:
            raise NotAReport('a line longer than %d bytes' % MAX_LINE)
        yield line


def csv_rows(f):
    reader = csv.reader(bounded_lines(f), strict=True)
    header = next(reader, None)
    if header is None:
        raise NotAReport('empty')
    for cells in reader:
        if len(cells) != len(header):
            raise NotAReport('line %d has %d fields, the header %d' % (reader.line_num, len(cells), len(header)))
        yield header, dict(zip(header, cells))


def no_constant(name):
    # JSON has no NaN or Infinity; Python's reader would take them.
    raise ValueError('%s is not JSON' % name)


def json_rows(f):
    """Each line one object; the first line's names stand for the header,
    and every later line must hold the columns the plot takes from it."""
    names = None
    for n, line in enumerate(bounded_lines(f), 1):
        try:
            row = json.loads(line, parse_constant=no_constant)
        except ValueError as e:
            raise NotAReport('line %d is not JSON (%s)' % (n, printable(str(e), 60)))
        except RecursionError:
            raise NotAReport('line %d nests deeper than a report does' % n)
        if not isinstance(row, dict):
            raise NotAReport('line %d is not a JSON object' % n)
        if names is None:
            names = columns(list(row))
        missing = [c for c in names if c not in row]
        if missing:
            raise NotAReport('line %d has no %s' % (n, missing[0]))
        yield list(row), row


def columns(header):
    missing = [c for c in REQUIRED if c not in header]
    if missing:
        raise NotAReport('not a run report (no column %s)' % missing[0])
    pack = [c for c in PACK if c in header]
    if pack and (pack != PACK[:len(pack)] or len(pack) < 2):
        raise NotAReport('the pack\'s columns are incomplete (pack_a and soc1 ... socN go together)')
    return REQUIRED + [c for c in OPTIONAL if c in header]


def convert(f, o, rows):
    written = 0
    names = None
    for header, row in rows(f):
        if names is None:
            names = columns(header)
            o.write(','.join(names) + '\n')
        o.write(','.join(number(c, row[c], written + 1) for c in names) + '\n')
        written += 1
    if written == 0:
        raise NotAReport('no passes')


def main(argv):
    if argv[1:] in (['-h'], ['--help']):
        sys.stdout.write(__doc__)
        return 0
    # Any two arguments are names, whatever they start with: scripts/plot.sh
    # hands over the report's name as the user gave it.
    if len(argv) != 3:
        print('plot: usage: scripts/plot_report.py REPORT OUT.csv (--help explains)', file=sys.stderr)
        return 2
    report, out = argv[1], argv[2]
    name = printable(report)
    try:
        f = open(report, newline='', encoding='utf-8')
    except OSError as e:
        print('plot: cannot read %s: %s' % (name, e.strerror), file=sys.stderr)
        return 2
    try:
        with f, open(out, 'w') as o:
            convert(f, o, json_rows if report.endswith('.jsonl') else csv_rows)
    except NotAReport as e:
        print('plot: %s: %s' % (name, e), file=sys.stderr)
        return 2
    except UnicodeDecodeError:
        print('plot: %s: not UTF-8 text' % name, file=sys.stderr)
        return 2
    except csv.Error as e:
        print('plot: %s: not CSV (%s)' % (name, printable(str(e), 60)), file=sys.stderr)
        return 2
    except OSError as e:
        # Reading the report or writing the plot's data failed midway.
        print('plot: %s: %s' % (printable(e.filename or report), e.strerror), file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
