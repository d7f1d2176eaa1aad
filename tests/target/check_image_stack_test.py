#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Tests of check_image_stack.py on small images described as the tools
print them: the symbol table (readelf -s), the compiler's call graph files
(.ci), the objects' relocations (readelf -r) and the disassembly (objdump
-d). Each case has one property and the figure or failure the check must
report for it. The tools' formats themselves are pinned by lines copied
from their output for the target image."""

import io
import os
import random
import re
import sys
import unittest
from contextlib import redirect_stderr, redirect_stdout
from dataclasses import dataclass
from typing import Optional, Sequence

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import check_image_stack as cis  # noqa: E402


@dataclass
class Fn:
    """One function of a test image, laid out after the one before it."""

    name: str
    code: Sequence[str] = ("bx\tlr",)  # "{name}" stands for that function's address and name
    frame: Optional[int] = None  # the compiler's figure; None: not in the call graph files
    calls: Sequence[str] = ()  # the call graph's edges from it
    qualifier: str = "static"
    file: Optional[str] = None  # local to this source file
    aliases: Sequence[str] = ()
    symbol: Optional[str] = None  # its name in the image, when not name


def tool_output(functions, taken=(), sections=()):
    """The four tools' output for an image of these functions. taken: the
    symbols referenced from data; sections: (from section, code section
    symbol) pairs of references to code sections."""
    address = {}
    at = 0x100
    for fn in functions:
        address[fn.name] = at
        at += 4 * len(fn.code)
    symbol = {fn.name: fn.symbol or fn.name for fn in functions}
    title = {fn.name: f"src/{fn.file}:{symbol[fn.name]}" if fn.file else fn.name for fn in functions}
    places = {name: f"{a:x} <{name}>" for name, a in address.items()}  # as objdump names them

    symbols = ["Symbol table '.symtab' contains 9 entries:", "   Num:    Value  Size Type    Bind   Vis      Ndx Name"]
    disassembly = ["", "image.elf:     file format elf32-bigarm", "", "Disassembly of section .text:"]
    graph = ['graph: { title: "src/image.c"']
    n = 1
    for fn in functions:
        if fn.file:
            symbols.append(f"{n:6}: 00000000     0 FILE    LOCAL  DEFAULT  ABS {fn.file}")
            n += 1
        for name in (symbol[fn.name], *fn.aliases):
            bind = "LOCAL " if fn.file else "GLOBAL"
            symbols.append(f"{n:6}: {address[fn.name]:08x} {4 * len(fn.code):5} FUNC    {bind} DEFAULT    2 {name}")
            n += 1
        disassembly += ["", f"{address[fn.name]:08x} <{symbol[fn.name]}>:"]
        for i, insn in enumerate(fn.code):
            insn = re.sub(r"\{(\w+)\}", lambda m: places.get(m.group(1), m.group(0)), insn)
            disassembly.append(f"{address[fn.name] + 4 * i:8x}:\t{insn}")
        if fn.frame is not None:
            graph.append(
                f'node: {{ title: "{title[fn.name]}" label: "void {fn.name}()\\nsrc/image.c:1:6\\n'
                f'{fn.frame} bytes ({fn.qualifier})" }}'
            )
        for callee in fn.calls:
            graph.append(f'edge: {{ sourcename: "{title[fn.name]}" targetname: "{title.get(callee, callee)}" }}')
    symbols.append(f"{n:6}: 08000000     4 OBJECT  GLOBAL DEFAULT    4 counter")
    symbols.append(f"{n + 1:6}: 00000000     0 FUNC    GLOBAL DEFAULT  UND undefinedFunction")

    relocations = ["", "Relocation section '.rel.data' at offset 0x200 contains 1 entry:"]
    relocations.append(" Offset     Info    Type            Sym.Value  Sym. Name")
    relocations += [f"00000000  00000a02 R_ARM_ABS32            00000000   {name}" for name in taken]
    for source, symbol in sections:
        relocations += ["", f"Relocation section '.rel{source}' at offset 0x300 contains 1 entry:"]
        relocations.append(f"00000010  00000302 R_ARM_ABS32            00000000   {symbol}")
    return "\n".join(symbols), "\n".join(graph), "\n".join(relocations), "\n".join(disassembly)


def run_check(functions, budget=512, irq=(), taken=(), sections=(), debug=False):
    symbols, graph_text, relocation_text, code_text = tool_output(functions, taken, sections)
    graph = cis.CallGraph()
    cis.parse_call_graph(graph_text, graph)
    addresses = cis.TakenAddresses()
    cis.parse_relocations(relocation_text, addresses)
    inputs = cis.Inputs(cis.parse_symbols(symbols), graph, addresses, cis.parse_disassembly(code_text))
    check = cis.StackCheck(inputs, budget, list(irq), debug)
    return check.run(), check.lines, check.figures


def code_only_check(symbols, code):
    """The lines of the check of an image given as its symbol table and
    disassembly alone."""
    inputs = cis.Inputs(cis.parse_symbols(symbols), cis.CallGraph(), cis.TakenAddresses(), cis.parse_disassembly(code))
    check = cis.StackCheck(inputs, 512, [])
    check.run()
    return check.lines


def reset(*code):
    """The reset entry in assembly: sets the stacks up, then calls on."""
    return Fn("_c_int00", ("mov\tsp, r0", "msr\tCPSR_c, r1", *code, "b\t{_c_int00}"))


CHAIN = [
    reset("bl\t{main}"),
    Fn("main", ("push\t{r4, lr}", "bl\t{small}", "bl\t{leaf}", "pop\t{r4, pc}"), frame=16, calls=("small", "leaf")),
    Fn("small", frame=8),
    Fn("leaf", frame=40),
]

IRQ = [
    Fn("irqEntry", ("push\t{r0-r3, ip, lr}", "bl\t{handler}", "pop\t{r0-r3, ip, lr}", "subs\tpc, lr, #4")),
    Fn("handler", frame=8),
    Fn("otherEntry", ("push\t{r0, lr}", "pop\t{r0, lr}", "subs\tpc, lr, #4")),
]

DEEP_AND_SHALLOW = [Fn("shallow", frame=8), Fn("deep", frame=200)]

# name, functions, options, whether the check passes, lines it prints
# (each in full).
CASES = [
    (
        "the deepest chain, from the compiler's frames",
        CHAIN,
        {},
        True,
        [
            "stack: system stack 56 bytes: _c_int00 (0) > main (16) > leaf (40)",
            "stack: worst case 56 bytes of 512 (system 56 + IRQ 0; the IRQ stack is its own,"
            " so an interrupt adds nothing to the system stack)",
            "ok:   worst-case stack within budget (56 <= 512)",
        ],
    ),
    (
        "a worst case equal to the budget",
        CHAIN,
        {"budget": 56},
        True,
        ["ok:   worst-case stack within budget (56 <= 56)"],
    ),
    (
        "over budget",
        CHAIN,
        {"budget": 55},
        False,
        ["FAIL: worst-case stack within budget (56 > 55)"],
    ),
    (
        "recursion",
        [reset("bl\t{down}"), Fn("down", ("push\t{lr}", "bl\t{down}", "pop\t{pc}"), frame=16, calls=("down",))],
        {},
        False,
        [
            "FAIL: recursion: down calls itself through down > down",
            "stack: system stack 16 bytes: _c_int00 (0) > down (16)",
        ],
    ),
    (
        "recursion through another function, seen in the code alone",
        [
            reset("bl\t{ping}"),
            Fn("ping", ("push\t{lr}", "bl\t{pong}", "pop\t{pc}")),
            Fn("pong", ("push\t{r4, lr}", "bl\t{ping}", "pop\t{r4, pc}")),
        ],
        {},
        False,
        ["FAIL: recursion: ping calls itself through ping > pong > ping"],
    ),
    (
        "an indirect call when no function's address is taken",
        [reset("bl\t{main}"), Fn("main", ("push\t{lr}", "blx\tr3", "pop\t{pc}"), frame=8), *DEEP_AND_SHALLOW],
        {},
        False,
        ["FAIL: indirect call in main and no function has its address taken: target unknown"],
    ),
    (
        "an indirect call the call graph names, with no address taken",
        [reset("bl\t{main}"), Fn("main", frame=8, calls=("__indirect_call",))],
        {},
        False,
        ["FAIL: indirect call in main and no function has its address taken: target unknown"],
    ),
    (
        "an indirect call reaches the deepest function whose address is taken",
        [reset("bl\t{main}"), Fn("main", ("push\t{lr}", "blx\tr3", "pop\t{pc}"), frame=8), *DEEP_AND_SHALLOW],
        {"taken": ("shallow", "deep", "counter")},
        True,
        [
            "stack: indirect calls may reach the functions whose address is taken: shallow deep",
            "stack: system stack 208 bytes: _c_int00 (0) > main (8) > deep (200)",
        ],
    ),
    (
        "a load of the pc and a move to it are indirect calls too",
        [
            reset("bl\t{main}", "bl\t{jump}"),
            Fn("main", ("push\t{lr}", "ldr\tpc, [r3, #4]"), frame=8),
            Fn("jump", ("mov\tpc, r2",)),
            Fn("deep", frame=200),
        ],
        {"taken": ("deep",)},
        True,
        ["stack: system stack 208 bytes: _c_int00 (0) > main (8) > deep (200)"],
    ),
    (
        "a call to a function the image does not have",
        [reset("bl\t{main}"), Fn("main", frame=8, calls=("gone",))],
        {},
        False,
        ["FAIL: main calls gone, which is not in the image"],
    ),
    (
        "a function the call graph files leave out counts what its code reserves",
        [
            reset("bl\t{main}"),
            Fn("main", ("push\t{r4, r5, lr}", "sub\tsp, sp, #16", "add\tsp, sp, #16", "pop\t{r4, r5, pc}")),
        ],
        {},
        True,
        ["stack: system stack 28 bytes: _c_int00 (0) > main (28)"],
    ),
    (
        "a frame of dynamic size",
        [reset("bl\t{main}"), Fn("main", frame=8, calls=("vla",)), Fn("vla", frame=16, qualifier="dynamic")],
        {},
        False,
        ["FAIL: frame of vla has a dynamic size"],
    ),
    (
        "a dynamic frame the compiler bounds",
        [reset("bl\t{vla}"), Fn("vla", frame=16, qualifier="dynamic,bounded")],
        {},
        True,
        ["stack: system stack 16 bytes: _c_int00 (0) > vla (16)"],
    ),
    (
        "a variadic function: its code reserves more than the compiler counts",
        [
            reset("bl\t{sum}"),
            Fn(
                "sum",
                ("push\t{r0, r1, r2, r3}", "push\t{r4, lr}", "sub\tsp, #8", "str\tr5, [sp, #-8]!", "pop\t{r4, pc}"),
                frame=16,
            ),
        ],
        {},
        True,
        [
            "note: sum: the compiler counts 16 bytes, its code reserves 40",
            "stack: system stack 40 bytes: _c_int00 (0) > sum (40)",
        ],
    ),
    (
        "a call the compiler does not know of (inline assembly) is followed",
        [reset("bl\t{main}"), Fn("main", ("push\t{lr}", "bl\t{hidden}", "pop\t{pc}"), frame=8), Fn("hidden", frame=96)],
        {},
        True,
        ["stack: system stack 104 bytes: _c_int00 (0) > main (8) > hidden (96)"],
    ),
    (
        "tail calls and compare-and-branch count as calls",
        [
            reset("bl\t{main}"),
            Fn("main", ("cbz\tr0, {far}", "b.w\t{near}"), frame=8),
            Fn("near", frame=16),
            Fn("far", frame=24),
        ],
        {},
        True,
        ["stack: system stack 32 bytes: _c_int00 (0) > main (8) > far (24)"],
    ),
    (
        "a routine that does not return runs into the next function",
        [
            reset("bl\t{entry}"),
            Fn("entry", ("push\t{r4, lr}", "mov\tr4, r0")),
            Fn("next", ("push\t{r0, r1, r2, r3}", "pop\t{r0, r1, r2, r3}", "bx\tlr")),
        ],
        {},
        True,
        ["stack: system stack 24 bytes: _c_int00 (0) > entry (8) > next (16)"],
    ),
    (
        "a return does not run into the next function",
        [
            reset("bl\t{popped}", "bl\t{loaded}", "bl\t{branched}"),
            Fn("popped", ("push\t{r4, lr}", "pop\t{r4, pc}"), frame=8),
            Fn("deep1", frame=200),
            Fn("loaded", ("push\t{r4, lr}", "ldmia.w\tsp!, {r4, pc}")),
            Fn("deep2", frame=200),
            Fn("branched", ("push\t{r4, lr}", "pop\t{r4, lr}", "b.w\t{small}")),
            Fn("deep3", frame=200),
            Fn("small", frame=4),
        ],
        {},
        True,
        ["stack: system stack 12 bytes: _c_int00 (0) > branched (8) > small (4)"],
    ),
    (
        "the IRQ stack: an entry pushing six words for a C handler, beside the system stack",
        [*CHAIN, *IRQ],
        {"irq": ("otherEntry", "irqEntry")},
        True,
        [
            "stack: IRQ stack 32 bytes: irqEntry (24) > handler (8)",
            "stack: worst case 88 bytes of 512 (system 56 + IRQ 32; the IRQ stack is its own,"
            " so an interrupt adds nothing to the system stack)",
        ],
    ),
    (
        "an interrupt entry the image does not have",
        [*CHAIN, *IRQ],
        {"irq": ("irqEntry", "missingEntry")},
        False,
        [
            "FAIL: interrupt entry missingEntry not in the image",
            "stack: IRQ stack 32 bytes: irqEntry (24) > handler (8)",
        ],
    ),
    (
        "an assembly routine moving the stack pointer by a register",
        [reset("bl\t{wild}"), Fn("wild", ("mov\tsp, r0", "bx\tlr"))],
        {},
        False,
        ["FAIL: wild moves the stack pointer in a way this check cannot bound: mov sp, r0"],
    ),
    (
        "an assembly routine changing mode",
        [reset("bl\t{modal}"), Fn("modal", ("cpsid\ti", "msr\tCPSR_c, r0", "bx\tlr"))],
        {},
        False,
        ["FAIL: modal moves the stack pointer in a way this check cannot bound: msr CPSR_c, r0"],
    ),
    (
        "masking interrupts moves no stack",
        [reset("bl\t{masked}"), Fn("masked", ("cpsid\ti", "cpsie\ti", "bx\tlr"))],
        {},
        True,
        ["stack: system stack 0 bytes: _c_int00 (0)"],
    ),
    (
        "an address taken in a code section that is not one function",
        [reset("bl\t{main}"), Fn("main", frame=8)],
        {"sections": ((".data", ".text"),)},
        False,
        ["FAIL: an address in section .text is taken, and the section is not one function of the image"],
    ),
    (
        "an address taken through a function's own section",
        [reset("bl\t{main}"), Fn("main", ("push\t{lr}", "blx\tr3", "pop\t{pc}"), frame=8), Fn("deep", frame=200)],
        {"sections": ((".data", ".text.deep"), (".text.main", ".text.main"))},
        True,
        ["stack: indirect calls may reach the functions whose address is taken: deep"],
    ),
    (
        "the reset entry in assembly reserves nothing itself",
        [Fn("_c_int00", ("push\t{r0-r3}", "mov\tsp, r0", "bl\t{main}", "b\t{_c_int00}")), Fn("main", frame=8)],
        {},
        True,
        ["stack: system stack 8 bytes: _c_int00 (0) > main (8)"],
    ),
    (
        "a reset entry in C counts its compiler's frame",
        [Fn("_c_int00", ("push\t{r4, lr}", "bl\t{main}", "b\t{_c_int00}"), frame=8), Fn("main", frame=16)],
        {},
        True,
        ["stack: system stack 24 bytes: _c_int00 (8) > main (16)"],
    ),
    (
        "no reset entry",
        [Fn("main", frame=8)],
        {},
        False,
        ["FAIL: no reset entry _c_int00 in the image"],
    ),
    (
        "local functions of the same name in two files",
        [
            reset("bl\t{main}"),
            Fn("main", frame=8, calls=("helperB",)),
            Fn("helperA", frame=48, file="a.c", symbol="helper"),
            Fn("helperB", ("push\t{lr}", "bl\t{deep}", "pop\t{pc}"), frame=16, file="b.c", symbol="helper"),
            Fn("deep", frame=100),
        ],
        {},
        True,
        ["stack: system stack 124 bytes: _c_int00 (0) > main (8) > helper (16) > deep (100)"],
    ),
    (
        "aliases are one function, named by the first name in byte order",
        [
            reset("bl\t{__aeabi_fadd}"),
            Fn("__aeabi_fadd", ("push\t{r4, r5, lr}", "pop\t{r4, r5, pc}"), aliases=("__addsf3",)),
        ],
        {},
        True,
        ["stack: system stack 12 bytes: _c_int00 (0) > __addsf3 (12)"],
    ),
]


class Cases(unittest.TestCase):
    def test_cases(self):
        for name, functions, options, passes, lines in CASES:
            with self.subTest(name):
                ok, printed, _ = run_check(functions, **options)
                for line in lines:
                    self.assertIn(line, printed)
                self.assertEqual(ok, passes, printed)
                self.assertEqual(ok, not any(p.startswith("FAIL:") for p in printed), printed)

    def test_without_reset_entry_no_figures(self):
        ok, printed, figures = run_check([Fn("main", frame=8)])
        self.assertFalse(ok)
        self.assertEqual(printed, ["FAIL: no reset entry _c_int00 in the image"])
        self.assertEqual(figures, {})

    def test_no_interrupt_entries_no_irq_line(self):
        _, printed, figures = run_check(CHAIN)
        self.assertFalse(any(p.startswith("stack: IRQ stack") for p in printed))
        self.assertEqual(figures["stack_irq_bytes"], 0)

    def test_figures(self):
        ok, _, figures = run_check([*CHAIN, *IRQ], budget=100, irq=("irqEntry",))
        self.assertTrue(ok)
        self.assertEqual(
            figures,
            {"stack_system_bytes": 56, "stack_irq_bytes": 32, "stack_worst_bytes": 88, "stack_budget_bytes": 100},
        )

    def test_each_fault_reported_once(self):
        functions = [
            reset("bl\t{a}", "bl\t{b}"),
            Fn("a", ("push\t{lr}", "blx\tr3", "blx\tr4", "bl\t{b}", "bl\t{c}", "pop\t{pc}")),
            Fn("b", ("push\t{lr}", "bl\t{a}", "pop\t{pc}")),
            Fn("c", ("push\t{lr}", "bl\t{a}", "mov\tsp, r0", "mov\tsp, r1", "pop\t{pc}")),
        ]
        _, printed, _ = run_check(functions)
        fails = [p for p in printed if p.startswith("FAIL:")]
        self.assertEqual(
            fails,
            [
                "FAIL: c moves the stack pointer in a way this check cannot bound: mov sp, r0",
                "FAIL: indirect call in a and no function has its address taken: target unknown",
                "FAIL: recursion: a calls itself through a > b > a",
            ],
        )

    def test_debug_lists_every_function(self):
        functions = [
            reset("bl\t{main}"),
            Fn("main", ("push\t{lr}", "blx\tr3", "bl\t{leaf}", "pop\t{pc}"), frame=8),
            Fn("leaf", frame=4),
        ]
        _, printed, _ = run_check(functions, taken=("leaf",), debug=True)
        self.assertEqual(
            [p for p in printed if p.startswith("debug:")],
            ["debug: _c_int00 frame 0: main", "debug: main frame 8: * leaf", "debug: leaf frame 4:"],
        )
        self.assertFalse(any(p.startswith("debug:") for p in run_check(functions, taken=("leaf",))[1]))


class ToolFormats(unittest.TestCase):
    """Lines as the tools print them for the target image."""

    def test_symbols(self):
        text = """
Symbol table '.symtab' contains 241 entries:
   Num:    Value  Size Type    Bind   Vis      Ndx Name
     2: 00000020     0 SECTION LOCAL  DEFAULT    2 .text
    18: 00000000     0 FILE    LOCAL  DEFAULT  ABS startup.S.obj
    21: 000000c0     0 NOTYPE  LOCAL  DEFAULT    2 modeStacks
    80: 00000000     0 FILE    LOCAL  DEFAULT  ABS rt_format.cpp
    95: 00000a3d    44 FUNC    LOCAL  DEFAULT    2 _ZN12_GLOBAL__N_17linePutEP5RtOutc
   162: 00000124    16 FUNC    GLOBAL DEFAULT    2 rtiCompare1Entry
   180: 00000f15   596 FUNC    WEAK   DEFAULT    2 __aeabi_dmul
   190: 00000000     0 FUNC    GLOBAL DEFAULT  UND missing
   191: 00002000 0x1e240 FUNC    GLOBAL DEFAULT    2 huge
"""
        self.assertEqual(
            cis.parse_symbols(text),
            [
                cis.Symbol(0xA3D, 44, "rt_format.cpp", "_ZN12_GLOBAL__N_17linePutEP5RtOutc"),
                cis.Symbol(0x124, 16, "-", "rtiCompare1Entry"),
                cis.Symbol(0xF15, 596, "-", "__aeabi_dmul"),
                cis.Symbol(0x2000, 0x1E240, "-", "huge"),
            ],
        )

    def test_symbol_with_a_bad_value(self):
        with self.assertRaises(cis.InputError):
            cis.parse_symbols("   162: 0000zz24    16 FUNC    GLOBAL DEFAULT    2 rtiCompare1Entry")

    def test_thumb_bit_cleared(self):
        symbols = "\n".join(
            [
                "     1: 00000100     8 FUNC    GLOBAL DEFAULT    2 _c_int00",
                "     2: 00000109     4 FUNC    GLOBAL DEFAULT    2 thumbFunction",
            ]
        )
        code = "     100:\tbl\t108 <thumbFunction>\n     104:\tb\t100 <_c_int00>\n     108:\tpush\t{r4, lr}"
        self.assertIn("stack: system stack 8 bytes: _c_int00 (0) > thumbFunction (8)", code_only_check(symbols, code))

    def test_aliases_of_different_sizes(self):
        # The function spans the larger size: the reservation at 0x108 is its
        # own. It is named by the first name in byte order.
        symbols = "\n".join(
            [
                "     1: 00000100     4 FUNC    GLOBAL DEFAULT    2 entryShort",
                "     2: 00000100    12 FUNC    GLOBAL DEFAULT    2 entryWide",
                "     3: 00000200     8 FUNC    GLOBAL DEFAULT    2 _c_int00",
            ]
        )
        code = "\n".join(
            [
                "     100:\tpush\t{r4, lr}",
                "     104:\tmov\tr4, r0",
                "     108:\tsub\tsp, sp, #16",
                "     200:\tbl\t100 <entryWide>",
                "     204:\tb\t200 <_c_int00>",
            ]
        )
        self.assertIn("stack: system stack 24 bytes: _c_int00 (0) > entryShort (24)", code_only_check(symbols, code))

    def test_call_graph(self):
        text = r"""graph: { title: "/src/firmware/source/pl455.cpp"
node: { title: "/src/firmware/source/pl455.cpp:_ZL9HoldTxLowv" label: "void HoldTxLow()\n/src/firmware/source/pl455.cpp:231:13\n0 bytes (static)" }
node: { title: "CRC16" label: "uint16 CRC16(BYTE*, int)\n/src/firmware/source/pl455.cpp:62:8\n12 bytes (static)" }
edge: { sourcename: "/src/firmware/source/pl455.cpp:WriteFrame.part.0" targetname: "CRC16" label: "/src/firmware/source/pl455.cpp:105:24" }
node: { title: "sciSend" label: "void sciSend(sciBASE_t*, uint32, uint8*)\n/src/kit/include/sci.h:30:6" shape : ellipse }
node: { title: "__indirect_call" label: "Indirect Call Placeholder" shape : ellipse }
node: { title: "rt_snprintf" label: ")\n/src/runtime/source/rt_format.cpp:410:16\n40 bytes (dynamic,bounded)" }
"""
        graph = cis.CallGraph()
        cis.parse_call_graph(text, graph)
        self.assertEqual(
            graph.nodes,
            {
                "/src/firmware/source/pl455.cpp:_ZL9HoldTxLowv": (0, "static"),
                "CRC16": (12, "static"),
                "rt_snprintf": (40, "dynamic,bounded"),
            },
        )
        self.assertEqual(graph.edges, [("/src/firmware/source/pl455.cpp:WriteFrame.part.0", "CRC16")])

    def test_relocations(self):
        text = """
Relocation section '.rel.text.vimInit' at offset 0x6e4 contains 3 entries:
 Offset     Info    Type            Sym.Value  Sym. Name
00000030  00001302 R_ARM_ABS32            00000000   phantomInterrupt
0000000a  00000b0a R_ARM_THM_CALL         00000000   memset
00000010  00000c1c R_ARM_CALL             00000000   sciInit

Relocation section '.rel.text.rt_vprintf' at offset 0x7f0 contains 2 entries:
 Offset     Info    Type            Sym.Value  Sym. Name
00000010  00000c02 R_ARM_ABS32            00000000   .bss._ZN12_GLOBAL__N_19g_consoleE
00000014  00000602 R_ARM_ABS32            00000001   _ZN12_GLOBAL__N_17linePutEP5RtOutc
00000018  00000602 R_ARM_ABS32            00000001   .text.rt_vprintf
0000001c  00000602 R_ARM_ABS32            00000001   .text.helper

Relocation section '.rel.debug_info' at offset 0x900 contains 1 entry:
 Offset     Info    Type            Sym.Value  Sym. Name
00000006  00000402 R_ARM_ABS32            00000000   debugOnly
"""
        taken = cis.TakenAddresses()
        cis.parse_relocations(text, taken)
        self.assertEqual(
            taken.names, ["phantomInterrupt", ".bss._ZN12_GLOBAL__N_19g_consoleE", "_ZN12_GLOBAL__N_17linePutEP5RtOutc"]
        )
        self.assertEqual(taken.sections, [".text.helper"])

    def test_disassembly(self):
        text = (
            "\nbms-target.elf:     file format elf32-bigarm\n\nDisassembly of section .text:\n\n"
            "00000020 <_c_int00>:\n"
            "      34:\tadd\tr4, pc, #132\t@ 0x84\n"
            "      b8:\tblx\tdc0 <main>\n"
            "     fb0:\tnop\n"
            "     fb4:\t.word\t0x00000000\n"
        )
        self.assertEqual(
            cis.parse_disassembly(text),
            [
                cis.Instruction(0x34, "add", "r4, pc, #132"),
                cis.Instruction(0xB8, "blx", "dc0 <main>"),
                cis.Instruction(0xFB0, "nop", ""),
                cis.Instruction(0xFB4, ".word", "0x00000000"),
            ],
        )

    def test_register_count(self):
        for operands, count in [
            ("{r4, lr}", 2),
            ("{r0-r3, ip, lr}", 6),
            ("sp!, {r4, r5, r6, r7, r8, r9, sl, fp, lr}", 9),
            ("{}", 0),
        ]:
            with self.subTest(operands):
                self.assertEqual(cis.register_count(operands), count)

    def test_call_graph_file_beside_the_object(self):
        self.assertEqual(cis.call_graph_file("dir/pl455.cpp.obj"), "dir/pl455.cpp.ci")
        self.assertEqual(cis.call_graph_file("dir/leaf.o"), "dir/leaf.ci")


class Damaged(unittest.TestCase):
    """Damaged tool output is read or refused with an InputError, never a
    crash: every parser and the analysis over copies of a case's inputs
    with bytes changed, lines dropped or repeated (a fixed seed)."""

    def test_damaged_inputs(self):
        texts = tool_output([*CHAIN, *IRQ, Fn("deep", frame=200)], taken=("deep",), sections=((".data", ".text.leaf"),))
        rng = random.Random(455)
        alphabet = "0123456789abcdefx:{}[]<>,# \t\n\"\\!-.rspclFUNCbl"
        for round_ in range(400):
            damaged = []
            for text in texts:
                chars = list(text)
                for _ in range(rng.randrange(1, 8)):
                    i = rng.randrange(len(chars))
                    action = rng.randrange(3)
                    if action == 0:
                        chars[i] = rng.choice(alphabet)
                    elif action == 1:
                        del chars[i : i + rng.randrange(1, 40)]
                    else:
                        chars[i:i] = chars[i : i + rng.randrange(1, 80)]
                damaged.append("".join(chars))
            with self.subTest(round=round_):
                try:
                    graph = cis.CallGraph()
                    cis.parse_call_graph(damaged[1], graph)
                    taken = cis.TakenAddresses()
                    cis.parse_relocations(damaged[2], taken)
                    inputs = cis.Inputs(cis.parse_symbols(damaged[0]), graph, taken, cis.parse_disassembly(damaged[3]))
                    check = cis.StackCheck(inputs, 512, ["irqEntry"], True)
                    ok = check.run()
                except cis.InputError:
                    continue
                self.assertEqual(ok, not any(line.startswith("FAIL:") for line in check.lines))


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.elf = os.path.abspath(__file__)  # any file that exists

    def run_main(self, *args):
        out, err = io.StringIO(), io.StringIO()
        with redirect_stdout(out), redirect_stderr(err):
            status = cis.main(list(args))
        return status, out.getvalue(), err.getvalue()

    def test_bad_command_lines(self):
        for args, message in [
            ((), cis.USAGE),
            ((self.elf,), cis.USAGE),
            ((self.elf, "/nonexistent.map"), cis.USAGE),
            (("--budget", "lots", self.elf, self.elf), "--budget wants a number of bytes, not 'lots'"),
            (("--bogus", self.elf, self.elf), cis.USAGE),
        ]:
            with self.subTest(args=args):
                status, out, err = self.run_main(*args)
                self.assertEqual((status, out, err), (2, "", message + "\n"))

    def test_options(self):
        options = cis.parse_options(["--kv", "--irq-entries", "", "--budget", "600", self.elf, self.elf])
        self.assertEqual((options.kv, options.irq_entries, options.budget), (True, [], 600))
        options = cis.parse_options([self.elf, self.elf])
        self.assertEqual((options.kv, options.budget), (False, 512))
        self.assertEqual(options.irq_entries, ["rtiCompare1Entry", "sciLevel0Entry", "phantomInterrupt"])

    def test_key_value_output(self):
        figures = {"stack_system_bytes": 472, "stack_worst_bytes": 500}
        lines = ["stack: system stack 472 bytes: _c_int00 (0)", "FAIL: worst-case stack within budget (500 > 499)"]
        out, err = io.StringIO(), io.StringIO()
        cis.write_result(lines, figures, True, out, err)
        self.assertEqual(out.getvalue(), "stack_system_bytes=472\nstack_worst_bytes=500\n")
        self.assertEqual(err.getvalue(), "FAIL: worst-case stack within budget (500 > 499)\n")
        out, err = io.StringIO(), io.StringIO()
        cis.write_result(lines, figures, False, out, err)
        self.assertEqual(out.getvalue(), "\n".join(lines) + "\n")
        self.assertEqual(err.getvalue(), "")


if __name__ == "__main__":
    unittest.main()
