#!/bin/bash
# Worst-case stack of the target image, from the compiler's own figures:
# the frame of every C and C++ function and its calls come from the call
# graph files the compiler writes with -fcallgraph-info=su (the same frame
# sizes as -fstack-usage); the assembly routines (start-up, interrupt
# entries, libgcc's soft-float) are read from the image's disassembly, their
# frame the sum of everything they push or reserve. Direct calls and tail
# calls of every function are also taken from the disassembly, so a call
# the compiler added late is not missed, and so is what each function's
# code pushes and reserves: where that exceeds the compiler's figure (a
# variadic function's register save area, which -fstack-usage leaves out)
# the larger counts.
#
# Two stacks are computed, because the core banks the stack pointer per
# mode: the system stack (the reset entry, main and everything it calls)
# and the IRQ stack (each interrupt entry and its handler). An interrupt
# therefore never lands on the system stack; the worst case of the whole
# image is the sum of the two, and that is what the budget limits.
#
# An indirect call may reach any function whose address the program takes
# (a relocation that is not a call or branch, in code or data, other than a
# function's references into its own section): the worst of those counts;
# an address taken inside a code section that is not one function fails. The check fails on recursion, on an indirect call when
# no function's address is taken, on a frame of dynamic size, on an
# assembly routine that moves the stack pointer in a way it cannot bound,
# and when the worst case exceeds the budget. It prints both figures and
# their call chains.
#
# Usage: check_image_stack.sh [--budget BYTES] [--irq-entries A,B,...] IMAGE.elf IMAGE.map
#   IMAGE.map is the link map: its LOAD lines name the objects and archives
#   linked (relative to the map's folder unless absolute); the compiler's
#   .ci file of an object X.obj or X.o is X.ci beside it. Default budget
#   512 bytes; default interrupt entries
#   rtiCompare1Entry,sciLevel0Entry,phantomInterrupt. With STACK_DEBUG set
#   in the environment it also lists every function of the image with its
#   frame and callees (* for an indirect call).

set -u -o pipefail

budget=512
irq_entries=rtiCompare1Entry,sciLevel0Entry,phantomInterrupt
while [ $# -gt 2 ]; do
    case $1 in
        --budget) budget=$2; shift 2 ;;
        --irq-entries) irq_entries=$2; shift 2 ;;
        *) break ;;
    esac
done
if [ $# -ne 2 ] || [ ! -f "$1" ] || [ ! -f "$2" ]; then
    echo "usage: $0 [--budget BYTES] [--irq-entries A,B,...] IMAGE.elf IMAGE.map" >&2
    exit 2
fi
elf=$1
map=$2
mapdir=$(dirname "$map")

for tool in arm-none-eabi-readelf arm-none-eabi-objdump; do
    if ! command -v $tool >/dev/null 2>&1; then
        echo "$tool is missing: install the Debian package binutils-arm-none-eabi" >&2
        exit 2
    fi
done

objects=()
ci_files=()
while read -r path; do
    [[ $path == /* ]] || path=$mapdir/$path
    [ -f "$path" ] || continue
    objects+=("$path")
    ci=${path%.obj}
    ci=${ci%.o}.ci
    [ -f "$ci" ] && ci_files+=("$ci")
done < <(sed -n 's/^LOAD \(.*\)$/\1/p' "$map")
if [ ${#objects[@]} -eq 0 ]; then
    echo "FAIL: no objects named in the link map $map"
    exit 1
fi

{
    # F ADDRESS SIZE FILE NAME: every function of the image (address with
    # the Thumb bit cleared), locals with the source file they belong to.
    arm-none-eabi-readelf -s -W "$elf" | awk '
        $4 == "FILE" { file = $8 }
        $4 == "FUNC" && $7 != "UND" {
            printf "F %s %s %s %s\n", $2, $3, ($5 == "LOCAL" ? file : "-"), $8
        }' | sort -k2,2
    # N TITLE BYTES QUALIFIER and E SOURCE TARGET from the compiler's files.
    for ci in "${ci_files[@]}"; do
        sed -n -e 's/^node: { title: "\([^"]*\)" label: "[^"]*\\n\([0-9]*\) bytes (\([a-z,]*\))".*/N \1 \2 \3/p' \
            -e 's/^edge: { sourcename: "\([^"]*\)" targetname: "\([^"]*\)".*/E \1 \2/p' "$ci"
    done
    # A NAME or S SECTION: a function (or a code section) whose address code
    # or data takes other than by a call or branch.
    for obj in "${objects[@]}"; do
        arm-none-eabi-readelf -r -W "$obj" 2>/dev/null
    done | awk '
        /^Relocation section/ {
            s = $3; gsub(/\047/, "", s)
            keep = s !~ /^\.rel\.(debug|ARM\.exidx|comment)/
        }
        keep && $3 ~ /^R_ARM_/ && $3 !~ /^R_ARM_(THM_)?(CALL|JUMP24|JUMP19|JUMP11|JUMP8|PC22|PC24|V4BX|NONE)$/ &&
            $3 !~ /^R_ARM_(TLS|GOT)/ && NF >= 5 {
            # A section symbol: the function of that section (with one
            # function per section), unless the reference comes from that
            # section itself (a jump table or a local label).
            if ($5 ~ /^\.text/) {
                if (s == ".rel" $5) next
                print "S", $5
            } else print "A", $5
        }'
    # D ADDRESS MNEMONIC OPERANDS: the disassembly.
    arm-none-eabi-objdump -d --no-show-raw-insn -w "$elf" | awk -F '\t' '
        /^ *[0-9a-f]+:\t/ { a = $1; sub(/^ */, "", a); sub(/:$/, "", a); printf "D\t%s\t%s\t%s\n", a, $2, $3 }'
} | awk -v budget="$budget" -v irqlist="$irq_entries" '
function hex(s,    i, v) {
    v = 0
    s = tolower(s)
    sub(/^0x/, "", s)
    for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
    return v
}
function base(path) { sub(/.*\//, "", path); return path }
# Function containing an address: index into the sorted starts, or 0.
function owner(addr,    lo, hi, mid) {
    lo = 1; hi = nf
    while (lo < hi) {
        mid = int((lo + hi + 1) / 2)
        if (fstart[mid] <= addr) lo = mid; else hi = mid - 1
    }
    if (lo >= 1 && fstart[lo] <= addr && addr < fend[lo]) return lo
    return 0
}
function regcount(ops,    list, n, i, parts, r) {
    list = ops
    sub(/^[^{]*\{/, "", list); sub(/\}.*/, "", list)
    n = split(list, parts, /, */)
    r = 0
    for (i = 1; i <= n; i++) {
        if (parts[i] ~ /^r[0-9]+-r[0-9]+$/) {
            split(parts[i], rr, "-"); r += substr(rr[2], 2) - substr(rr[1], 2) + 1
        } else if (parts[i] != "") r++
    }
    return r
}
function addedge(f, g) { if (!((f, g) in edge)) { edge[f, g] = 1; ncallee[f]++; callee[f, ncallee[f]] = g } }
function fail(msg) { print "FAIL: " msg; failures++ }
# Worst stack depth from function f (index), with the chain in best[].
function worst(f,    i, g, w, m, b, t) {
    if (state[f] == 2) return depth[f]
    if (state[f] == 1) {
        if (!(f in reported)) { fail("recursion: " fname[f] " calls itself through " chainText(f)); reported[f] = 1 }
        return 0
    }
    state[f] = 1; stackTop++; onstack[stackTop] = f
    m = 0; b = 0
    for (i = 1; i <= ncallee[f]; i++) {
        g = callee[f, i]
        if (g == "indirect") {
            if (ntaken == 0 && !((f, "ind") in reported)) {
                fail("indirect call in " fname[f] " and no function has its address taken: target unknown")
                reported[f, "ind"] = 1
            }
            for (t = 1; t <= ntaken; t++) { w = worst(taken[t]); if (w > m) { m = w; b = taken[t] } }
        } else {
            w = worst(g); if (w > m) { m = w; b = g }
        }
    }
    stackTop--
    state[f] = 2; depth[f] = frame[f] + m; best[f] = b
    return depth[f]
}
function chainText(f,    s, i) {
    s = ""
    for (i = 1; i <= stackTop; i++) if (onstack[i] == f) break
    for (; i <= stackTop; i++) s = s fname[onstack[i]] " > "
    return s fname[f]
}
function path(f,    s) {
    s = fname[f] " (" frame[f] ")"
    while (best[f] != 0) { f = best[f]; s = s " > " fname[f] " (" frame[f] ")" }
    return s
}
$1 == "F" {
    # Sorted by address; aliases (one address, several names) are one function.
    a = hex($2); a -= a % 2
    if (nf == 0 || fstart[nf] != a) { nf++; fstart[nf] = a; fend[nf] = a + $3; fname[nf] = $5 }
    else if (a + $3 > fend[nf]) fend[nf] = a + $3
    at[$5] = at[$5] " " nf; atfile[$5, nf] = $4
    next
}
$1 == "N" { cinode[$2] = $3; ciqual[$2] = $4; next }
$1 == "E" { nce++; ces[nce] = $2; cet[nce] = $3; next }
$1 == "A" { takenname[$2] = 1; next }
$1 == "S" { n = $2; sub(/^\.text\./, "", n); if (n == $2) n = ""; takensection[$2] = n; next }
$1 == "D" { split($0, dl, "\t"); nd++; dad[nd] = hex(dl[2]); dmn[nd] = dl[3]; dop[nd] = dl[4]; next }
END {
    failures = 0
    # A function ends where the next begins at the latest (the soft-float
    # routines are entries into shared code, with sizes that overlap).
    for (i = 1; i <= nf; i++) if (fend[i] == fstart[i] || (i < nf && fend[i] > fstart[i+1])) fend[i] = (i < nf ? fstart[i+1] : fstart[i] + 4)

    # Frames and calls from the compiler for C and C++ functions.
    for (t in cinode) {
        f = resolve(t)
        if (f == 0) continue
        frame[f] = cinode[t] + 0; fromci[f] = 1
        if (ciqual[t] == "dynamic") fail("frame of " fname[f] " has a dynamic size")
    }
    for (i = 1; i <= nce; i++) {
        f = resolve(ces[i])
        if (f == 0) continue
        if (cet[i] == "__indirect_call") { addedge(f, "indirect"); continue }
        g = resolve(cet[i])
        if (g == 0) { fail(fname[f] " calls " cet[i] ", which is not in the image"); continue }
        addedge(f, g)
    }

    # The disassembly: calls, tail calls, indirect calls and, for the
    # routines the compiler did not describe, their frames.
    for (i = 1; i <= nd; i++) {
        f = owner(dad[i])
        if (f == 0) continue
        m = dmn[i]; o = dop[i]
        last[f] = m " " o
        if (m ~ /^\.(word|short|byte)/) { last[f] = "data"; continue }
        if (m ~ /^(bl|blx|b|b\.n|b\.w|b[a-z][a-z]|b[a-z][a-z]\.[nw]|cbz|cbnz)$/ && o ~ /^[0-9a-f]+ </) {
            split(o, parts, " "); g = owner(hex(parts[1]))
            if (g != 0 && g != f) addedge(f, g)
            continue
        }
        if (m ~ /^(cbz|cbnz)$/) {
            split(o, parts, ", "); split(parts[2], q, " "); g = owner(hex(q[1]))
            if (g != 0 && g != f) addedge(f, g)
            continue
        }
        if ((m ~ /^blx?$/ || m ~ /^bx/) && o ~ /^(r[0-9]+|ip|sl|fp)$/) { addedge(f, "indirect"); continue }
        if (m ~ /^mov/ && o ~ /^pc,/) { addedge(f, "indirect"); continue }
        if (m ~ /^ldr/ && o ~ /^pc, \[/ && o !~ /^pc, \[sp\], #4/) { addedge(f, "indirect"); continue }
        if (m ~ /^(push|stmdb|stmfd)/ && (m ~ /^push/ || o ~ /^sp!/)) { asmframe[f] += 4 * regcount(o); continue }
        if (m ~ /^(sub|subw)(\.w)?$/ && o ~ /^sp, (sp, )?#[0-9]+/) {
            v = o; sub(/^sp, (sp, )?#/, "", v); asmframe[f] += v + 0; continue
        }
        if (m ~ /^str/ && o ~ /\[sp, #-[0-9]+\]!/) { v = o; sub(/.*\[sp, #-/, "", v); asmframe[f] += v + 0; continue }
        if (m ~ /^(pop|ldmia|ldmfd|ldm)/ && (m ~ /^pop/ || o ~ /^sp!/)) continue
        if (m ~ /^(add|addw)(\.w)?$/ && o ~ /^sp, (sp, )?#[0-9]+/) continue
        # Writing sp, or changing mode (and so the banked sp), is for the
        # reset entry alone; masking interrupts (cpsie/cpsid i) is fine.
        modeChange = (m ~ /^msr/ && toupper(o) ~ /^CPSR(_[A-Z]*C|,)/) || (m ~ /^cps/ && o ~ /#/)
        if ((o ~ /^sp(,|$)/ || modeChange) && fname[f] != "_c_int00" && !(f in fromci)) {
            if (!((f, "sp") in reported)) { fail(fname[f] " moves the stack pointer in a way this check cannot bound: " m " " o); reported[f, "sp"] = 1 }
        }
    }
    for (f = 1; f <= nf; f++) {
        # The compiler leaves the register save area of a variadic function
        # out of its figure; its code pushes it. The larger of the two holds.
        if (f in fromci && asmframe[f] > frame[f]) {
            print "note: " fname[f] ": the compiler counts " frame[f] " bytes, its code reserves " asmframe[f]
            frame[f] = asmframe[f]
        }
        if (!(f in fromci)) frame[f] = asmframe[f] + 0
        # Falling off the end runs into the next function.
        l = last[f]
        leaves = l ~ /^(b|b\.n|b\.w|bx|bx\.n) / || l ~ /^(pop|ldm[a-z.]*) .*pc\}/ || l ~ /^[a-z.]+ pc,/
        if (l != "" && l != "data" && !leaves && f < nf && fend[f] == fstart[f+1]) addedge(f, f + 1)
    }
    # The reset entry in assembly only sets the stacks up; it reserves
    # none itself.
    f = byname("_c_int00")
    if (f != 0 && !(f in fromci)) frame[f] = 0

    # Functions whose address is taken.
    for (sec in takensection) {
        nm = takensection[sec]
        if (nm in at) takenname[nm] = 1
        else fail("an address in section " sec " is taken, and the section is not one function of the image")
    }
    ntaken = 0
    for (nm in takenname) {
        if (!(nm in at)) continue
        n = split(at[nm], list, " ")
        for (k = 1; k <= n; k++) if (!((list[k] + 0) in istaken)) { istaken[list[k] + 0] = 1; ntaken++; taken[ntaken] = list[k] + 0; takenlist = takenlist " " fname[list[k] + 0] }
    }

    sysroot = byname("_c_int00")
    if (sysroot == 0) { fail("no reset entry _c_int00 in the image"); exit 1 }
    sys = worst(sysroot)
    irq = 0; irqroot = 0
    n = split(irqlist, names, ",")
    for (k = 1; k <= n; k++) {
        r = byname(names[k])
        if (r == 0) { fail("interrupt entry " names[k] " not in the image"); continue }
        w = worst(r)
        if (w > irq || irqroot == 0) { irq = w; irqroot = r }
    }
    if (ENVIRON["STACK_DEBUG"] != "") for (f = 1; f <= nf; f++) { printf "debug: %s frame %d:", fname[f], frame[f]; for (i = 1; i <= ncallee[f]; i++) printf " %s", (callee[f, i] == "indirect" ? "*" : fname[callee[f, i]]); print "" }
    print "stack: indirect calls may reach the functions whose address is taken:" (ntaken ? takenlist : " none")
    print "stack: system stack " sys " bytes: " path(sysroot)
    if (irqroot != 0) print "stack: IRQ stack " irq " bytes: " path(irqroot)
    print "stack: worst case " sys + irq " bytes of " budget " (system " sys " + IRQ " irq "; the IRQ stack is its own, so an interrupt adds nothing to the system stack)"
    if (sys + irq <= budget) print "ok:   worst-case stack within budget (" sys + irq " <= " budget ")"
    else fail("worst-case stack within budget (" sys + irq " > " budget ")")
    exit failures != 0
}
# A title of the call graph files to a function of the image: a
# global name, or FILE:NAME for a function local to that file.
function resolve(t,    file, name, i, n, list, r) {
    if (t in resolved) return resolved[t]
    name = t; file = "-"
    if (index(t, ":") > 0) { file = base(substr(t, 1, index(t, ":") - 1)); name = substr(t, index(t, ":") + 1) }
    r = 0
    if (name in at) {
        n = split(at[name], list, " ")
        r = list[1] + 0
        for (i = 1; i <= n; i++) if (atfile[name, list[i]] == file) { r = list[i] + 0; break }
    }
    resolved[t] = r
    return r
}
function byname(name,    list) {
    if (!(name in at)) return 0
    split(at[name], list, " ")
    return list[1] + 0
}' | if command -v arm-none-eabi-c++filt >/dev/null 2>&1; then arm-none-eabi-c++filt; else cat; fi
