#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Worst-case stack of the target image, from the compiler's own figures.

The frame of every C and C++ function and its calls come from the call
graph files the compiler writes with -fcallgraph-info=su (the same frame
sizes as -fstack-usage); the assembly routines (start-up, interrupt
entries, libgcc's soft-float) are read from the image's disassembly, their
frame the sum of everything they push or reserve. Direct calls and tail
calls of every function are also taken from the disassembly, so a call the
compiler added late is not missed, and so is what each function's code
pushes and reserves: where that exceeds the compiler's figure (a variadic
function's register save area, which -fstack-usage leaves out) the larger
counts. A function the call graph files do not describe is counted from
its code alone, like an assembly routine.

Two stacks are computed, because the core banks the stack pointer per
mode: the system stack (the reset entry, main and everything it calls) and
the IRQ stack (each interrupt entry and its handler). An interrupt
therefore never lands on the system stack; the worst case of the whole
image is the sum of the two, and that is what the budget limits.

An indirect call may reach any function whose address the program takes (a
relocation that is not a call or branch, in code or data, other than a
function's references into its own section): the worst of those counts; an
address taken inside a code section that is not one function fails. The
check fails on recursion, on an indirect call when no function's address
is taken, on a call to a function the image does not have, on a frame of
dynamic size, on an assembly routine that moves the stack pointer in a way
it cannot bound, and when the worst case exceeds the budget. It prints both
figures and their call chains.

Usage: check_image_stack.py [--budget BYTES] [--irq-entries A,B,...] [--kv]
                            IMAGE.elf IMAGE.map
  IMAGE.map is the link map: its LOAD lines name the objects and archives
  linked (relative to the map's folder unless absolute); the compiler's .ci
  file of an object X.obj or X.o is X.ci beside it. Default budget 512
  bytes; default interrupt entries
  rtiCompare1Entry,sciLevel0Entry,phantomInterrupt. With --kv the figures
  are printed as key=value lines (stack_system_bytes, stack_irq_bytes,
  stack_worst_bytes, stack_budget_bytes) instead of the text, and what
  fails goes to standard error. With STACK_DEBUG set in the environment it
  also lists every function of the image with its frame and callees (* for
  an indirect call).

Exits 0 when the worst case is bounded and within budget, 1 when a check
fails, 2 on a bad command line, a missing tool or an unreadable input.
"""

import bisect
import os
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass, field
from typing import Dict, Iterator, List, Optional, Set, TextIO, Tuple

DEFAULT_BUDGET = 512
DEFAULT_IRQ_ENTRIES = "rtiCompare1Entry,sciLevel0Entry,phantomInterrupt"
RESET_ENTRY = "_c_int00"
USAGE = "usage: check_image_stack.py [--budget BYTES] [--irq-entries A,B,...] [--kv] IMAGE.elf IMAGE.map"

READELF = "arm-none-eabi-readelf"
OBJDUMP = "arm-none-eabi-objdump"
CXXFILT = "arm-none-eabi-c++filt"

# A callee that is an indirect call.
INDIRECT = -1


class InputError(Exception):
    """An input this check cannot read: one line, exit status 2."""


@dataclass
class Symbol:
    address: int  # as the symbol table has it (Thumb bit included)
    size: int
    file: str  # the source file of a local function, "-" for a global one
    name: str


@dataclass
class CallGraph:
    """What the compiler's call graph files say."""

    # title -> (frame bytes, qualifier: "static", "dynamic", "dynamic,bounded")
    nodes: Dict[str, Tuple[int, str]] = field(default_factory=dict)
    edges: List[Tuple[str, str]] = field(default_factory=list)


@dataclass
class TakenAddresses:
    """References other than calls and branches, from the relocations."""

    names: List[str] = field(default_factory=list)  # symbols
    sections: List[str] = field(default_factory=list)  # code section symbols


@dataclass
class Instruction:
    address: int
    mnemonic: str
    operands: str


@dataclass
class Inputs:
    symbols: List[Symbol]
    graph: CallGraph
    taken: TakenAddresses
    code: List[Instruction]


# ---------------------------------------------------------------------------
# The tools' output, read.


def _number(text: str, base: int, what: str) -> int:
    try:
        return int(text, base)
    except ValueError:
        raise InputError(f"{what} is not a number: {text!r}") from None


def parse_symbols(text: str) -> List[Symbol]:
    """The functions of `readelf -s -W`, each local one with the source file
    whose FILE symbol precedes it."""
    symbols = []
    file = "-"
    for line in text.splitlines():
        f = line.split()
        if len(f) < 8 or not f[0].endswith(":"):
            continue
        if f[3] == "FILE":
            file = f[7]
        elif f[3] == "FUNC" and f[6] != "UND":
            hexadecimal = f[2].startswith("0x")
            size = _number(f[2][2:] if hexadecimal else f[2], 16 if hexadecimal else 10, "a symbol size")
            symbols.append(Symbol(_number(f[1], 16, "a symbol value"), size, file if f[4] == "LOCAL" else "-", f[7]))
    return symbols


_NODE = re.compile(r'node: \{ title: "([^"]*)" label: "[^"]*\\n([0-9]*) bytes \(([a-z,]*)\)"')
_EDGE = re.compile(r'edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)"')


def parse_call_graph(text: str, graph: CallGraph) -> None:
    """Adds the nodes with a frame size and the edges of one .ci file (a
    title described again replaces the earlier figure)."""
    for line in text.splitlines():
        m = _NODE.match(line)
        if m:
            graph.nodes[m.group(1)] = (int(m.group(2) or "0"), m.group(3))
            continue
        m = _EDGE.match(line)
        if m:
            graph.edges.append((m.group(1), m.group(2)))


_CALL_RELOCATION = re.compile(r"R_ARM_(THM_)?(CALL|JUMP24|JUMP19|JUMP11|JUMP8|PC22|PC24|V4BX|NONE)")
_SKIPPED_SECTION = re.compile(r"\.rel\.(debug|ARM\.exidx|comment)")


def parse_relocations(text: str, taken: TakenAddresses) -> None:
    """Adds the addresses taken in `readelf -r -W` of objects: every
    relocation but calls, branches and TLS or GOT entries, outside the debug,
    unwind and comment sections. A reference to a code section from that
    same section (a jump table, a local label) takes no address."""
    section = None
    for line in text.splitlines():
        f = line.split()
        if line.startswith("Relocation section"):
            name = f[2].replace("'", "") if len(f) > 2 else ""
            section = None if _SKIPPED_SECTION.match(name) else name
            continue
        if section is None or len(f) < 5 or not f[2].startswith("R_ARM_"):
            continue
        kind, symbol = f[2], f[4]
        if _CALL_RELOCATION.fullmatch(kind) or kind.startswith(("R_ARM_TLS", "R_ARM_GOT")):
            continue
        if symbol.startswith(".text"):
            if section != ".rel" + symbol:
                taken.sections.append(symbol)
        else:
            taken.names.append(symbol)


_CODE_LINE = re.compile(r" *([0-9a-f]+):\t")


def parse_disassembly(text: str) -> List[Instruction]:
    """The instructions of `objdump -d --no-show-raw-insn -w`, comments left
    out."""
    code = []
    for line in text.splitlines():
        m = _CODE_LINE.match(line)
        if not m:
            continue
        parts = line.split("\t")
        code.append(Instruction(int(m.group(1), 16), parts[1], parts[2] if len(parts) > 2 else ""))
    return code


# ---------------------------------------------------------------------------
# The analysis.

_DIRECT_BRANCH = re.compile(r"bl|blx|b|b\.n|b\.w|b[a-z][a-z]|b[a-z][a-z]\.[nw]|cbz|cbnz")
_BRANCH_TARGET = re.compile(r"([0-9a-f]+) <")
_COMPARE_BRANCH_TARGET = re.compile(r"[^,]*, ([0-9a-f]+)")
_REGISTER = re.compile(r"r[0-9]+|ip|sl|fp")
_SP_IMMEDIATE = re.compile(r"sp, (sp, )?#([0-9]+)")
_SP_PRE_DECREMENT = re.compile(r".*\[sp, #-([0-9]+)\]!")
_MODE_CHANGE = re.compile(r"CPSR(_[A-Z]*C|,)")
_REGISTER_RANGE = re.compile(r"r([0-9]+)-r([0-9]+)")
_LEAVES = re.compile(r"(b|b\.n|b\.w|bx|bx\.n) |(pop|ldm[a-z.]*) .*pc\}|[a-z.]+ pc,")


def register_count(operands: str) -> int:
    """Registers in a push or store-multiple list: {r4, r5, lr}, {r0-r3}."""
    text = operands
    if "{" in text:
        text = text[text.index("{") + 1 :]
    if "}" in text:
        text = text[: text.index("}")]
    count = 0
    for item in re.split(r", *", text) if text else []:
        r = _REGISTER_RANGE.fullmatch(item)
        if r:
            count += int(r.group(2)) - int(r.group(1)) + 1
        elif item:
            count += 1
    return count


class StackCheck:
    """The worst-case stack of one image: run() gives the text lines, the
    figures and whether every check passed."""

    def __init__(self, inputs: Inputs, budget: int, irq_entries: List[str], debug: bool = False):
        self.inputs = inputs
        self.budget = budget
        self.irq_entries = irq_entries
        self.debug = debug
        self.lines: List[str] = []
        self.failures = 0
        self.figures: Dict[str, int] = {}
        self._functions()
        self.frame = [0] * len(self.start)
        self.from_ci: Set[int] = set()
        self.callees: List[List[int]] = [[] for _ in self.start]
        self._edges: Set[Tuple[int, int]] = set()
        self.reported: Set[Tuple[int, str]] = set()
        self.taken: List[int] = []
        # The walk: each function's worst depth and the callee it goes
        # through, and the functions being walked.
        self.depth: Dict[int, int] = {}
        self.best: Dict[int, Optional[int]] = {}
        self.walking: List[int] = []

    def fail(self, message: str) -> None:
        self.lines.append("FAIL: " + message)
        self.failures += 1

    # The functions, by address.

    def _functions(self) -> None:
        # Aliases (one address, several names) are one function, named by
        # the name first in byte order.
        self.start: List[int] = []
        self.end: List[int] = []
        self.name: List[str] = []
        self.at: Dict[str, List[int]] = {}
        self.at_file: Dict[Tuple[str, int], str] = {}
        for s in sorted(self.inputs.symbols, key=lambda s: (s.address, s.name)):
            a = s.address & ~1
            if not self.start or self.start[-1] != a:
                self.start.append(a)
                self.end.append(a + s.size)
                self.name.append(s.name)
            elif a + s.size > self.end[-1]:
                self.end[-1] = a + s.size
            f = len(self.start) - 1
            self.at.setdefault(s.name, []).append(f)
            self.at_file[(s.name, f)] = s.file
        # A function ends where the next begins at the latest (the
        # soft-float routines are entries into shared code, with sizes that
        # overlap).
        n = len(self.start)
        for f in range(n):
            if self.end[f] == self.start[f] or (f + 1 < n and self.end[f] > self.start[f + 1]):
                self.end[f] = self.start[f + 1] if f + 1 < n else self.start[f] + 4

    def owner(self, address: int) -> Optional[int]:
        """The function containing an address."""
        f = bisect.bisect_right(self.start, address) - 1
        if f >= 0 and address < self.end[f]:
            return f
        return None

    def by_name(self, name: str) -> Optional[int]:
        found = self.at.get(name)
        return found[0] if found else None

    def resolve(self, title: str) -> Optional[int]:
        """A title of the call graph files to a function of the image: a
        global name, or FILE:NAME for a function local to that file."""
        name, file = title, "-"
        if ":" in title:
            path, name = title.split(":", 1)
            file = path.rsplit("/", 1)[-1]
        found = self.at.get(name)
        if not found:
            return None
        for f in found:
            if self.at_file[(name, f)] == file:
                return f
        return found[0]

    def add_edge(self, f: int, g: int) -> None:
        if (f, g) not in self._edges:
            self._edges.add((f, g))
            self.callees[f].append(g)

    # What the call graph files and the code say.

    def _compiler_figures(self) -> None:
        for title, (size, qualifier) in self.inputs.graph.nodes.items():
            f = self.resolve(title)
            if f is None:
                continue
            self.frame[f] = size
            self.from_ci.add(f)
            if qualifier == "dynamic":
                self.fail(f"frame of {self.name[f]} has a dynamic size")
        for source, target in self.inputs.graph.edges:
            f = self.resolve(source)
            if f is None:
                continue
            if target == "__indirect_call":
                self.add_edge(f, INDIRECT)
                continue
            g = self.resolve(target)
            if g is None:
                self.fail(f"{self.name[f]} calls {target}, which is not in the image")
                continue
            self.add_edge(f, g)

    def _code(self) -> None:
        """Calls, tail calls, indirect calls and, for the routines the
        compiler did not describe, their frames."""
        pushed = [0] * len(self.start)
        last: Dict[int, str] = {}
        for insn in self.inputs.code:
            f = self.owner(insn.address)
            if f is None:
                continue
            m, o = insn.mnemonic, insn.operands
            last[f] = f"{m} {o}"
            if m.startswith((".word", ".short", ".byte")):
                last[f] = "data"
                continue
            target = _BRANCH_TARGET.match(o) if _DIRECT_BRANCH.fullmatch(m) else None
            if not target and m in ("cbz", "cbnz"):
                target = _COMPARE_BRANCH_TARGET.match(o)
                if not target:
                    continue
            if target:
                g = self.owner(int(target.group(1), 16))
                if g is not None and g != f:
                    self.add_edge(f, g)
                continue
            if (re.fullmatch(r"blx?", m) or m.startswith("bx")) and _REGISTER.fullmatch(o):
                self.add_edge(f, INDIRECT)
                continue
            if m.startswith("mov") and o.startswith("pc,"):
                self.add_edge(f, INDIRECT)
                continue
            if m.startswith("ldr") and o.startswith("pc, [") and not o.startswith("pc, [sp], #4"):
                self.add_edge(f, INDIRECT)
                continue
            if m.startswith("push") or (m.startswith(("stmdb", "stmfd")) and o.startswith("sp!")):
                pushed[f] += 4 * register_count(o)
                continue
            reserve = _SP_IMMEDIATE.match(o)
            if re.fullmatch(r"(sub|subw)(\.w)?", m) and reserve:
                pushed[f] += int(reserve.group(2))
                continue
            reserve = _SP_PRE_DECREMENT.search(o)
            if m.startswith("str") and reserve:
                pushed[f] += int(reserve.group(1))
                continue
            if m.startswith("pop") or (m.startswith(("ldmia", "ldmfd", "ldm")) and o.startswith("sp!")):
                continue
            if re.fullmatch(r"(add|addw)(\.w)?", m) and _SP_IMMEDIATE.match(o):
                continue
            # Writing sp, or changing mode (and so the banked sp), is for
            # the reset entry alone; masking interrupts (cpsie/cpsid i) is
            # fine.
            mode_change = (m.startswith("msr") and _MODE_CHANGE.match(o.upper())) or (
                m.startswith("cps") and "#" in o
            )
            writes_sp = re.match(r"sp(,|$)", o) is not None
            if (writes_sp or mode_change) and self.name[f] != RESET_ENTRY and f not in self.from_ci:
                if (f, "sp") not in self.reported:
                    self.fail(f"{self.name[f]} moves the stack pointer in a way this check cannot bound: {m} {o}")
                    self.reported.add((f, "sp"))
        for f in range(len(self.start)):
            # The compiler leaves the register save area of a variadic
            # function out of its figure; its code pushes it. The larger of
            # the two holds.
            if f in self.from_ci and pushed[f] > self.frame[f]:
                self.lines.append(
                    f"note: {self.name[f]}: the compiler counts {self.frame[f]} bytes, its code reserves {pushed[f]}"
                )
                self.frame[f] = pushed[f]
            if f not in self.from_ci:
                self.frame[f] = pushed[f]
            # Falling off the end runs into the next function.
            end = last.get(f, "")
            if (
                end not in ("", "data")
                and not _LEAVES.match(end)
                and f + 1 < len(self.start)
                and self.end[f] == self.start[f + 1]
            ):
                self.add_edge(f, f + 1)
        # The reset entry in assembly only sets the stacks up; it reserves
        # none itself.
        reset = self.by_name(RESET_ENTRY)
        if reset is not None and reset not in self.from_ci:
            self.frame[reset] = 0

    def _taken_addresses(self) -> None:
        names = set(self.inputs.taken.names)
        for section in dict.fromkeys(self.inputs.taken.sections):
            name = section[len(".text.") :] if section.startswith(".text.") else ""
            if name in self.at:
                names.add(name)
            else:
                self.fail(f"an address in section {section} is taken, and the section is not one function of the image")
        self.taken = sorted({f for name in names for f in self.at.get(name, [])})

    # The deepest chain.

    def _targets(self, f: int) -> Iterator[int]:
        for g in self.callees[f]:
            if g != INDIRECT:
                yield g
                continue
            if not self.taken:
                self.fail(f"indirect call in {self.name[f]} and no function has its address taken: target unknown")
            yield from self.taken

    def worst(self, root: int) -> int:
        """The worst stack depth from a function; best[] holds the chain."""
        # Depth-first, without recursion: each entry of the stack is a
        # function being walked, its callees still to walk, the deepest
        # callee so far and its depth.
        stack: List[list] = []

        def enter(f: int) -> Optional[int]:
            if f in self.depth:
                return self.depth[f]
            if f in self.walking:
                if (f, "recursion") not in self.reported:
                    chain = [self.name[g] for g in self.walking[self.walking.index(f) :]] + [self.name[f]]
                    self.fail(f"recursion: {self.name[f]} calls itself through {' > '.join(chain)}")
                    self.reported.add((f, "recursion"))
                return 0
            self.walking.append(f)
            stack.append([f, self._targets(f), None, 0])
            return None

        depth = enter(root)
        if depth is not None:
            return depth
        while True:
            top = stack[-1]
            g = next(top[1], None)
            if g is not None:
                d = enter(g)
                if d is not None and d > top[3]:
                    top[2], top[3] = g, d
                continue
            f, _, best, deepest = stack.pop()
            self.walking.pop()
            self.depth[f] = self.frame[f] + deepest
            self.best[f] = best
            if not stack:
                return self.depth[f]
            if self.depth[f] > stack[-1][3]:
                stack[-1][2], stack[-1][3] = f, self.depth[f]

    def path(self, f: Optional[int]) -> str:
        chain = []
        while f is not None:
            chain.append(f"{self.name[f]} ({self.frame[f]})")
            f = self.best[f]
        return " > ".join(chain)

    def run(self) -> bool:
        self._compiler_figures()
        self._code()
        self._taken_addresses()

        system_root = self.by_name(RESET_ENTRY)
        if system_root is None:
            self.fail(f"no reset entry {RESET_ENTRY} in the image")
            return False
        system = self.worst(system_root)
        irq, irq_root = 0, None
        for entry in self.irq_entries:
            r = self.by_name(entry)
            if r is None:
                self.fail(f"interrupt entry {entry} not in the image")
                continue
            w = self.worst(r)
            if w > irq or irq_root is None:
                irq, irq_root = w, r
        if self.debug:
            for f in range(len(self.start)):
                called = "".join(" *" if g == INDIRECT else " " + self.name[g] for g in self.callees[f])
                self.lines.append(f"debug: {self.name[f]} frame {self.frame[f]}:{called}")
        reached = "".join(" " + self.name[f] for f in self.taken) if self.taken else " none"
        self.lines.append("stack: indirect calls may reach the functions whose address is taken:" + reached)
        self.lines.append(f"stack: system stack {system} bytes: {self.path(system_root)}")
        if irq_root is not None:
            self.lines.append(f"stack: IRQ stack {irq} bytes: {self.path(irq_root)}")
        total = system + irq
        self.lines.append(
            f"stack: worst case {total} bytes of {self.budget} (system {system} + IRQ {irq}; the IRQ stack is its own,"
            " so an interrupt adds nothing to the system stack)"
        )
        self.figures = {
            "stack_system_bytes": system,
            "stack_irq_bytes": irq,
            "stack_worst_bytes": total,
            "stack_budget_bytes": self.budget,
        }
        if total <= self.budget:
            self.lines.append(f"ok:   worst-case stack within budget ({total} <= {self.budget})")
        else:
            self.fail(f"worst-case stack within budget ({total} > {self.budget})")
        return self.failures == 0


# ---------------------------------------------------------------------------
# The image's files and the tools.


def _tool(args: List[str], what: str) -> str:
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    if result.returncode != 0:
        raise InputError(f"{args[0]} cannot read {what}")
    return result.stdout.decode("utf-8", errors="replace")


def _read(path: str) -> str:
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError as e:
        raise InputError(f"cannot read {path}: {e.strerror}") from None


def linked_objects(map_path: str) -> List[str]:
    """The objects and archives the link map's LOAD lines name that exist."""
    folder = os.path.dirname(map_path)
    objects = []
    for line in _read(map_path).splitlines():
        if line.startswith("LOAD "):
            path = line[len("LOAD ") :]
            if not os.path.isabs(path):
                path = os.path.join(folder, path)
            if os.path.isfile(path):
                objects.append(path)
    return objects


def call_graph_file(obj: str) -> str:
    base = obj[: -len(".obj")] if obj.endswith(".obj") else obj
    base = base[: -len(".o")] if base.endswith(".o") else base
    return base + ".ci"


def read_image(elf: str, objects: List[str]) -> Inputs:
    graph = CallGraph()
    taken = TakenAddresses()
    for obj in objects:
        ci = call_graph_file(obj)
        if os.path.isfile(ci):
            parse_call_graph(_read(ci), graph)
        parse_relocations(_tool([READELF, "-r", "-W", obj], obj), taken)
    return Inputs(
        parse_symbols(_tool([READELF, "-s", "-W", elf], elf)),
        graph,
        taken,
        parse_disassembly(_tool([OBJDUMP, "-d", "--no-show-raw-insn", "-w", elf], elf)),
    )


def demangle(lines: List[str]) -> List[str]:
    if not lines or shutil.which(CXXFILT) is None:
        return lines
    result = subprocess.run([CXXFILT], input="\n".join(lines) + "\n", stdout=subprocess.PIPE, text=True, check=False)
    out = result.stdout.splitlines()
    return out if result.returncode == 0 and len(out) == len(lines) else lines


def write_result(lines: List[str], figures: Dict[str, int], kv: bool, out: TextIO, err: TextIO) -> None:
    """The text, or with kv the figures as key=value lines and the failures
    on the error stream."""
    if kv:
        err.writelines(line + "\n" for line in lines if line.startswith("FAIL:"))
        out.writelines(f"{key}={value}\n" for key, value in figures.items())
    else:
        out.writelines(line + "\n" for line in lines)


class UsageError(Exception):
    pass


@dataclass
class Options:
    budget: int = DEFAULT_BUDGET
    irq_entries: List[str] = field(default_factory=lambda: DEFAULT_IRQ_ENTRIES.split(","))
    kv: bool = False
    elf: str = ""
    map: str = ""


def parse_options(argv: List[str]) -> Options:
    options = Options()
    args = list(argv)
    while len(args) > 2:
        if args[0] == "--budget":
            if not re.fullmatch(r"[0-9]+", args[1]):
                raise UsageError(f"--budget wants a number of bytes, not {args[1]!r}")
            options.budget = int(args[1])
            del args[:2]
        elif args[0] == "--irq-entries":
            options.irq_entries = args[1].split(",") if args[1] else []
            del args[:2]
        elif args[0] == "--kv":
            options.kv = True
            del args[:1]
        else:
            break
    if len(args) != 2 or not os.path.isfile(args[0]) or not os.path.isfile(args[1]):
        raise UsageError(USAGE)
    options.elf, options.map = args
    return options


def main(argv: List[str]) -> int:
    try:
        options = parse_options(argv)
    except UsageError as e:
        print(e, file=sys.stderr)
        return 2
    for tool in (READELF, OBJDUMP):
        if shutil.which(tool) is None:
            print(f"{tool} is missing: install the Debian package binutils-arm-none-eabi", file=sys.stderr)
            return 2
    try:
        objects = linked_objects(options.map)
        if not objects:
            lines, ok, figures = [f"FAIL: no objects named in the link map {options.map}"], False, {}
        else:
            debug = bool(os.environ.get("STACK_DEBUG"))
            check = StackCheck(read_image(options.elf, objects), options.budget, options.irq_entries, debug)
            ok = check.run()
            lines, figures = demangle(check.lines), check.figures
    except InputError as e:
        print(f"check_image_stack: {e}", file=sys.stderr)
        return 2
    try:
        write_result(lines, figures, options.kv, sys.stdout, sys.stderr)
        sys.stdout.flush()
    except OSError as e:
        print(f"check_image_stack: cannot write the result: {e.strerror}", file=sys.stderr)
        return 2
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
