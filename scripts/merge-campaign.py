#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Adds up the shards of a campaign run on several machines into the
summary one run of the whole campaign gives.

  scripts/merge-campaign.py FILE...      (- for standard input)
  scripts/merge-campaign.py --help       this text

(A file whose name starts with "-" is given as ./-name.)

Each shard (bms-soak, bms-soak-emu, tests/emu/compare_random.sh or
scripts/fuzz.sh with --shard K/N) ends what it prints on standard output
with a record:

  campaign: KIND shard=K/N key=value key=value ...

A FILE holds the output of one shard or of several, one after the other
(as GNU parallel prints them); the lines before a record are its shard's
(of those, only the lines naming a scenario that differs are kept).
The records must be those of one campaign: the same kind, the same N and
the same campaign settings, every K from 1 to N exactly once, and each
shard's own part (its passes, seeds, scenarios) the one its K gives. A
shard that failed prints no record, so a failed or missing shard stops the
merge; so does anything else that is not such a campaign, with one line on
standard error and status 1. Otherwise the merged summary is printed in
the form the kind's program prints it, with totals (the longest time limit
as the longest of all), and the status is that of the whole campaign: 1
when scenarios differed or the fuzzer found something, else 0.
"""

import re
import sys

# A record holds some 40 short fields; every output line a shard prints is
# far shorter than this.
MAX_LINE = 64 * 1024
MAX_NUMBER = 2 ** 64 - 1
MAX_SHARDS = 10000

RECORD = re.compile(rb'campaign: ([a-z][a-z-]*) shard=([0-9]{1,5})/([0-9]{1,5})((?: [a-z][a-z0-9.-]*=[A-Za-z0-9._-]{1,64})*)')
FIELD = re.compile(r' ([a-z][a-z0-9.-]*)=([A-Za-z0-9._-]+)')
NUMBER = re.compile(r'[0-9]{1,20}')
DIFFER_LINE = re.compile(rb'seed ([0-9]{1,20}): outputs differ')


class MergeError(Exception):
    pass


def share(total, k, n):
    """Shard k of n's share of total: an even share, the first (total mod n)
    shards one more (as the shards work it out)."""
    return total // n + (1 if k <= total % n else 0)


def first_of(first, total, k, n):
    """Where shard k of n's share of total starts, counting from first."""
    return first + (k - 1) * (total // n) + min(k - 1, total % n)


class Record:
    def __init__(self, where, kind, k, n, fields, text):
        self.where, self.kind, self.k, self.n, self.fields, self.text = where, kind, k, n, fields, text

    def __getitem__(self, key):
        try:
            return self.fields[key]
        except KeyError:
            raise MergeError('%s: the record of shard %d/%d has no %s' % (self.where, self.k, self.n, key))

    def number(self, key):
        value = self[key]
        if not isinstance(value, int):
            raise MergeError('%s: %s of shard %d/%d is not a whole number' % (self.where, key, self.k, self.n))
        return value


def parse_record(where, line, text):
    m = RECORD.fullmatch(line)
    if not m:
        raise MergeError('%s: not a campaign record: %s' % (where, shown(line)))
    kind, k, n = m.group(1).decode(), int(m.group(2)), int(m.group(3))
    if not 1 <= n <= MAX_SHARDS or not 1 <= k <= n:
        raise MergeError('%s: shard %d/%d is not one of 1 <= K <= N <= %d' % (where, k, n, MAX_SHARDS))
    fields = {}
    for key, value in FIELD.findall(m.group(4).decode()):
        if key in fields:
            raise MergeError('%s: %s twice in the record of shard %d/%d' % (where, key, k, n))
        if NUMBER.fullmatch(value):
            value = int(value)
            if value > MAX_NUMBER:
                raise MergeError('%s: %s of shard %d/%d is too large' % (where, key, k, n))
        fields[key] = value
    return Record(where, kind, k, n, fields, text)


def shown(line):
    text = line[:80].decode('ascii', 'backslashreplace')
    return printable(text) + ('...' if len(line) > 80 else '')


def printable(text):
    return ''.join(c if c.isprintable() else '\\x%02x' % ord(c) if ord(c) < 256 else '\\u%04x' % ord(c)
                   for c in text)


def read_records(paths):
    records = []
    for path in paths:
        text = []
        name = printable(path)
        try:
            f = sys.stdin.buffer if path == '-' else open(path, 'rb')
        except OSError as e:
            raise MergeError('cannot read %s: %s' % (name, e.strerror))
        with f:
            number = 0
            while True:
                line = f.readline(MAX_LINE + 1)
                if not line:
                    break
                number += 1
                if len(line) > MAX_LINE:
                    raise MergeError('%s:%d: a line longer than %d bytes' % (name, number, MAX_LINE))
                line = line.rstrip(b'\n')
                if line.startswith(b'campaign:'):
                    records.append(parse_record('%s:%d' % (name, number), line, text))
                    text = []
                elif DIFFER_LINE.match(line):
                    text.append(line)
    if not records:
        raise MergeError('no campaign record in %s: no shard finished (each prints its record last)'
                         % ', '.join(map(printable, paths)))
    return records


# ---------------------------------------------------------------------------
# The kinds: which fields name the campaign (equal in every shard), which
# are the shard's own (checked against its K), which are the largest of all
# rather than a total; and the summary of the whole.

class Kind:
    identity = []
    largest = []
    own = []

    def check_own(self, r):
        pass

    def outcome(self, records, total):
        return 0


class Soak(Kind):
    identity = ['campaign-passes', 'campaign-seed', 'jitter']
    largest = ['longest-limit-ns']
    own = ['seed']

    def check_own(self, r):
        passes = share(r.number('campaign-passes'), r.k, r.n)
        if r.number('passes') != passes:
            raise MergeError('%s: shard %d/%d ran %d passes, its share of the campaign is %d'
                             % (r.where, r.k, r.n, r.number('passes'), passes))
        seed = r.number('campaign-seed') + r.k - 1
        if r.number('seed') != seed:
            raise MergeError('%s: shard %d/%d ran seed %d, its seed in the campaign is %d'
                             % (r.where, r.k, r.n, r.number('seed'), seed))

    def summary(self, name, records, t):
        n = records[0].n
        seed = t['campaign-seed']
        seeds = 'seed %d' % seed if n == 1 else 'seeds %d to %d (%d shards)' % (seed, seed + n - 1, n)
        faults = ''.join(' %s %d' % (key[len('injected.'):], value) for key, value in t.items()
                         if key.startswith('injected.'))
        events = ', %d compare events' % t['compare-events'] if 'compare-events' in t else ''
        lines = [
            '%s: %d passes, %s, jitter %d ns, no problem found' % (name, t['passes'], seeds, t['jitter']),
            'faults injected:%s (length-code with fixed check %d; late within 8 ms %d, at the limit %d, at the '
            'next wait %d, up to 5 s %d)' % (faults, t['length-code-fixed'], t['late.early'], t['late.at-limit'],
                                             t['late.next-wait'], t['late.far']),
            'waits: %d complete, %d timed out%s; frames taken: %d own answers, %d late answers within their limit, '
            '%d answers of earlier passes; %d shorter checked frames (value repeated); %d check mismatches; %d '
            'frames of pieces whose check matched by chance'
            % (t['complete'], t['timed-out'], events, t['taken.own'], t['taken.late-own'], t['taken.earlier'],
               t['shorter'], t['mismatches'], t['collisions']),
            self.limit_line(t),
            'time: %.1f s virtual (%.1f days), %.1f s wall' % (t['virtual-ns'] / 1e9, t['virtual-ns'] / 86400e9,
                                                               t['wall-us'] / 1e6),
        ]
        return [line.encode() for line in lines]


class HostSoak(Soak):
    def limit_line(self, t):
        return ('limit: longest %.3f s, compare wrapped %d times; bytes stored %d, dropped %d; arrivals at the edge '
                'of a wait %d; completions at the limit %d'
                % (t['longest-limit-ns'] / 1e9, t['compare-wraps'], t['stored'], t['dropped'], t['edge-arrivals'],
                   t['races-at-limit']))


class EmuSoak(Soak):
    identity = Soak.identity + ['edge-ns']

    def limit_line(self, t):
        return ("limit: longest %.3f s; arrivals within %d ns of a wait's edge %d; completions racing a compare "
                'event %d' % (t['longest-limit-ns'] / 1e9, t['edge-ns'], t['edge-arrivals'], t['races']))


class Random(Kind):
    identity = ['count', 'first', 'passes']
    own = ['shard-first']

    def check_own(self, r):
        count = share(r.number('count'), r.k, r.n)
        first = first_of(r.number('first'), r.number('count'), r.k, r.n)
        if r.number('scenarios') != count or r.number('shard-first') != first:
            raise MergeError('%s: shard %d/%d ran %d scenarios from seed %d, its part of the campaign is %d from %d'
                             % (r.where, r.k, r.n, r.number('scenarios'), r.number('shard-first'), count, first))
        differ = [int(DIFFER_LINE.match(line).group(1)) for line in r.text]
        if len(differ) != r.number('differ') or any(not first <= s < first + count for s in differ):
            raise MergeError('%s: shard %d/%d names %d scenarios that differ, its record says %d'
                             % (r.where, r.k, r.n, len(differ), r.number('differ')))

    def summary(self, name, records, t):
        # The scenarios that differ, in the order of their seeds: the shards
        # hold consecutive seeds, so in the order of the shards.
        lines = [line for r in records for line in r.text]
        first = t['first']
        lines.append(('%d scenarios of %d passes (seeds %d to %d): %d with different output'
                      % (t['scenarios'], t['passes'], first, first + t['count'] - 1, t['differ'])).encode())
        return lines

    def outcome(self, records, t):
        return 1 if t['differ'] else 0


class Fuzz(Kind):
    identity = ['target', 'seed', 'seconds']
    largest = ['peak-rss-mb']
    own = ['shard-seed', 'status']

    def check_own(self, r):
        if r.number('shard-seed') != r.number('seed') + r.k - 1:
            raise MergeError('%s: shard %d/%d fuzzed with seed %d, its seed in the campaign is %d'
                             % (r.where, r.k, r.n, r.number('shard-seed'), r.number('seed') + r.k - 1))

    def summary(self, name, records, t):
        n, seed = records[0].n, t['seed']
        lines = ['fuzz: %s, %d shard%s of %d s (libFuzzer seeds %d to %d): %d executions, %d new inputs, peak '
                 'memory %d MB, %d findings' % (t['target'], n, '' if n == 1 else 's', t['seconds'], seed,
                                                seed + n - 1, t['executions'], t['new-inputs'], t['peak-rss-mb'],
                                                t['findings'])]
        lines += ['fuzz: shard %d/%d ended with status %d and %d findings (its artifacts folder holds them)'
                  % (r.k, r.n, r.number('status'), r.number('findings')) for r in records
                  if r.number('status') != 0 or r.number('findings') != 0]
        return [line.encode() for line in lines]

    def outcome(self, records, t):
        return 1 if t['findings'] or any(r.number('status') != 0 for r in records) else 0


KINDS = {'soak': HostSoak(), 'soak-emu': EmuSoak(), 'random': Random(), 'fuzz': Fuzz()}


def merge(records):
    first = records[0]
    if first.kind not in KINDS:
        raise MergeError('%s: a campaign of kind %s, not one of %s' % (first.where, first.kind, ', '.join(KINDS)))
    kind = KINDS[first.kind]
    by_k = {}
    for r in records:
        if r.kind != first.kind or r.n != first.n:
            raise MergeError('%s: shard %d/%d of a %s campaign does not belong with %s, shard %d/%d of a %s campaign'
                             % (r.where, r.k, r.n, r.kind, first.where, first.k, first.n, first.kind))
        if list(r.fields) != list(first.fields):
            raise MergeError('%s: the record of shard %d/%d does not hold the fields of %s'
                             % (r.where, r.k, r.n, first.where))
        for key in kind.identity:
            if r[key] != first[key]:
                raise MergeError('%s: shard %d/%d has %s=%s, %s has %s=%s: not one campaign'
                                 % (r.where, r.k, r.n, key, r[key], first.where, key, first[key]))
        if r.k in by_k:
            raise MergeError('%s: shard %d/%d again (also %s)' % (r.where, r.k, r.n, by_k[r.k].where))
        kind.check_own(r)
        by_k[r.k] = r
    missing = [k for k in range(1, first.n + 1) if k not in by_k]
    if missing:
        raise MergeError('%d of %d shards missing, the first %d/%d: it failed or did not finish (no record of it)'
                         % (len(missing), first.n, missing[0], first.n))
    ordered = [by_k[k] for k in range(1, first.n + 1)]
    total = {}
    for key in first.fields:
        values = [r[key] for r in ordered]
        if key in kind.identity or key in kind.own:
            total[key] = values[0]
        elif key in kind.largest:
            total[key] = max(r.number(key) for r in ordered)
        else:
            total[key] = sum(r.number(key) for r in ordered)
            if total[key] > MAX_NUMBER:
                raise MergeError('the total of %s is too large' % key)
    return kind.summary(first.kind, ordered, total), kind.outcome(ordered, total)


USAGE = 'usage: scripts/merge-campaign.py FILE...  (the outputs of the shards of one campaign; --help explains)'


def main(argv):
    if argv[1:] in (['-h'], ['--help']):
        sys.stdout.write(__doc__)
        return 0
    if len(argv) < 2:
        print(USAGE, file=sys.stderr)
        return 2
    options = [a for a in argv[1:] if a.startswith('-') and a != '-']
    if options:
        print('merge-campaign: unknown option %r (%s)' % (options[0][:40], USAGE[len('usage: '):]), file=sys.stderr)
        return 2
    try:
        lines, status = merge(read_records(argv[1:]))
    except MergeError as e:
        print('merge-campaign: %s' % e, file=sys.stderr)
        return 1
    out = sys.stdout.buffer
    try:
        for line in lines:
            out.write(line + b'\n')
        out.flush()
    except OSError as e:
        print('merge-campaign: cannot write the summary: %s' % e.strerror, file=sys.stderr)
        return 1
    return status


if __name__ == '__main__':
    sys.exit(main(sys.argv))
