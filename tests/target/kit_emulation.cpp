// SPDX-License-Identifier: Apache-2.0
// Runs the target image on the emulated board's core (Unicorn's Cortex-R5
// model, BE32, with the board's ELF reader, memory map and semihosting) and
// checks the start-up, the soft-float arithmetic, the semihosting console,
// the interrupt entries and the register accesses of the kit, function by
// function.
//
// The peripheral register blocks are plain memory here: every store the
// image makes to them is logged in order (address, value), and what a
// driver reads is whatever the test put there first. So the checks are on
// what the kit writes and in which order, and on how it reacts to the
// register values it reads; the behaviour of the hardware itself is the
// emulated board's business (tests/emu).
//
// Usage: kit_emulation IMAGE.elf
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "emu/engine.h"
#include "emu/guest_memory.h"
#include "emu/memory_map.h"
#include "emu/semihosting.h"

namespace {

const uint32_t RAM_BASE = emu::kRamBase;
// Must be a compile-time constant because checkStartup sizes a host array with it.
constexpr uint32_t RAM_SIZE = emu::kRamSize;
// The checks place guest strings, frames and receive buffers here at fixed offsets (0x40, 0x80,
// 0x100, 0x180), so new test data has to fit between these or use a fresh offset. It survives
// calls as long as the stack, which starts at stackTop, does not grow down this far.
const uint32_t SCRATCH = RAM_BASE + 0x100U; /* bottom of the system stack, unused */

const uint32_t SCI = emu::mapEntry(emu::Block::Serial).base;
const uint32_t GIO = emu::mapEntry(emu::Block::Gpio).base;
const uint32_t PORTA = emu::kGioPortABase;
const uint32_t RTI = emu::mapEntry(emu::Block::Timer).base;
const uint32_t VIM = emu::mapEntry(emu::Block::InterruptController).base;
const uint32_t VIMRAM = emu::mapEntry(emu::Block::VectorRam).base;
const uint32_t SYS1 = emu::mapEntry(emu::Block::System).base;

// These globals give the Unicorn callbacks and the helpers access to the objects of the current
// run. The pointers refer to locals in run's try block, so they are valid only while that block is
// executing.
const std::vector<uint32_t> *peripheralPages;
uc_engine *uc;
const emu::ElfImage *image;
emu::Semihosting *semihosting;
// Counted by expect and turned into the exit status by run.
int failures;

// Declared separately because GCC does not accept an attribute placed after the declarator of a
// function definition. The attribute makes the compiler check the arguments against the format
// string.
void expect(bool ok, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void expect(bool ok, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    printf(ok ? "ok:   " : "FAIL: ");
    vprintf(fmt, ap);
    printf("\n");
    va_end(ap);
    // A failed check is counted and the run goes on, so one run reports all mismatches it can
    // reach; fatal is for states in which continuing makes no sense.
    if (!ok) {
        failures++;
    }
}

// Leaves with status 2, which keeps a broken set-up apart from status 1, failed checks.
[[noreturn]] void fatal(const char *what)
{
    fprintf(stderr, "kit_emulation: %s\n", what);
    exit(2);
}

/* A symbol's value as the ELF file has it (Thumb functions with bit 0 set). */
uint32_t symbol(const char *name)
{
    auto sym = image->symbol(name);
    if (!sym) {
        fprintf(stderr, "kit_emulation: symbol %s not in the image\n", name);
        exit(2);
    }
    // Bit 0 lets the result be used directly as a start address or vector: a Thumb function at
    // 0x1234 gives 0x1235. Code that compares with the PC or hooks an address must clear the bit
    // first, as the PC never has it set.
    return sym->address | (sym->function && sym->thumb ? 1U : 0U);
}

/* ---- Guest memory ------------------------------------------------------ */

uint32_t be32(const uint8_t *p)
{
    // The guest stores words most significant byte first, so bytes 12 34 56 78 read as 0x12345678
    // on any host. Widening to uint32_t before the shift keeps a first byte of 0x80 or more out of
    // the sign bit of int.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint32_t rd32(uint32_t addr)
{
    uint8_t b[4];
    if (uc_mem_read(uc, addr, b, 4) != UC_ERR_OK) {
        fatal("read outside mapped memory");
    }
    return be32(b);
}

// Writes from the host side do not trigger the memory hooks, so a check can preset a register in
// the middle of a sequence without adding an entry to the store log.
void wr32(uint32_t addr, uint32_t v)
{
    uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v)};
    uc_mem_write(uc, addr, b, 4);
}

uint8_t rd8(uint32_t addr)
{
    uint8_t b = 0;
    uc_mem_read(uc, addr, &b, 1);
    return b;
}

void wrBytes(uint32_t addr, const void *data, size_t len) { uc_mem_write(uc, addr, data, len); }

uint32_t reg(int id)
{
    uint32_t v = 0;
    uc_reg_read(uc, id, &v);
    return v;
}

void setReg(int id, uint32_t v) { uc_reg_write(uc, id, &v); }

/* ---- Store log of the peripheral pages ---------------------------------- */

#define LOG_MAX 256
struct {
    uint32_t addr, value;
} storeLog[LOG_MAX];
// Number of valid entries in storeLog. Setting it to 0 is enough to start a new recording, because
// entries beyond it are not looked at.
int storeCount;

void onStore(uc_engine *u, uc_mem_type type, uint64_t address, int size, int64_t value, void *user)
{
    (void)u;
    (void)type;
    (void)user;
    if (size != 4) {
        fprintf(stderr, "kit_emulation: %d-byte store to 0x%08x\n", size, (unsigned)address);
    }
    // At 256 entries the count stops growing. That is still longer than the expected sequences, so
    // a runaway driver shows up as a count mismatch and not as an overrun of the array.
    if (storeCount < LOG_MAX) {
        storeLog[storeCount].addr = (uint32_t)address;
        storeLog[storeCount].value = (uint32_t)value;
        storeCount++;
    }
}

/* Compares the store log with an expected sequence of (address, value). */
void expectStores(const char *what, const uint32_t (*want)[2], int n)
{
    // The lengths are compared first, so the loop indexes both lists within bounds; an extra,
    // missing or reordered store fails the check as surely as a wrong value. On failure both lists
    // are printed in full for comparison.
    int ok = storeCount == n;
    for (int i = 0; ok && i < n; i++) {
        ok = storeLog[i].addr == want[i][0] && storeLog[i].value == want[i][1];
    }
    expect(ok, "%s: %d register stores as expected", what, n);
    if (!ok) {
        for (int i = 0; i < storeCount; i++) {
            printf("      got  [%d] 0x%08x <- 0x%08x\n", i, storeLog[i].addr, storeLog[i].value);
        }
        for (int i = 0; i < n; i++) {
            printf("      want [%d] 0x%08x <- 0x%08x\n", i, want[i][0], want[i][1]);
        }
    }
}

/* ---- Semihosting: the board's own ------------------------------------------ */

std::string console;
// Totals kept by the semihosting callbacks; checkConsole zeroes them before it prints and compares
// them afterwards.
int opens, writes, badTraps;

// Runs when the guest takes an exception. A recognised semihosting trap is served and the guest
// continues after it with the result in r0. Anything else is counted and stops the emulation, so
// callLimited finds the PC away from the trap address and reports that the function did not
// return.
void onInterrupt(uc_engine *u, uint32_t intno, void *)
{
    uint32_t pc = reg(UC_ARM_REG_PC);
    bool thumb = (reg(UC_ARM_REG_CPSR) & emu::kCpsrT) != 0U;
    if (intno != 2U || !semihosting->isCall(pc, thumb)) {
        badTraps++;
        uc_emu_stop(u);
        return;
    }
    // By the semihosting convention r0 holds the operation number and r1 the address of its
    // argument block.
    emu::Semihosting::Outcome out = semihosting->call(reg(UC_ARM_REG_R0), reg(UC_ARM_REG_R1));
    if (!out.ok) {
        badTraps++;
    }
    // A failed operation is answered with -1 and the guest carries on, so its own error handling
    // still runs.
    setReg(UC_ARM_REG_R0, out.ok ? static_cast<uint32_t>(out.result) : 0xFFFFFFFFU);
}

/* Counts the console's opens (as ":tt" for writing, mode 4) and writes. */
void onSemihostingCall(uint32_t op, uint32_t block)
{
    // The SYS_OPEN block holds the name's address, the mode and the name's length, one word apart.
    // Testing for length 3 first means exactly three bytes are copied, and the fourth byte of name
    // remains the terminator strcmp needs.
    if (op == emu::Semihosting::kSysOpen && rd32(block + 4U) == 4U && rd32(block + 8U) == 3U) {
        char name[4] = {0};
        uc_mem_read(uc, rd32(block), name, 3);
        opens += strcmp(name, ":tt") == 0 ? 1 : 0;
    } else if (op == emu::Semihosting::kSysWrite && rd32(block) == 1U) {
        // The first word of the SYS_WRITE block is the file handle; writes to a handle other than
        // 1 are not counted.
        writes++;
    }
}

/* ---- Running code ------------------------------------------------------- */

#define MODE_SYS 0x1FU
#define MODE_IRQ 0x12U
#define PSR_I 0x80U
#define PSR_F 0x40U
#define PSR_T 0x20U

/* Bits of CPSR that Unicorn's big-endian engine sets itself (E, which
   makes its data accesses big-endian, and A): kept in every CPSR and SPSR
   value written here. */
uint32_t cpsrKeep;
// Doubles as the return address and the stop address of each emulation: a function that returns
// lands here, and uc_emu_start ends before running the instruction.
uint32_t trap;     /* mainReturned: a branch-to-self in ARM state */
uint32_t stackTop; /* stackSysTop */

/* Calls a function of the image in system mode with IRQ and FIQ masked,
   at most `budget` instructions; returns r0. *returned tells whether it
   came back. */
uint32_t callLimited(const char *name, std::initializer_list<uint32_t> args, uint64_t budget, int *returned)
{
    uint32_t fn = symbol(name);
    // The mode has to be written before SP and LR, because these registers are banked by mode; in
    // the other order the values could go to another mode's copies.
    setReg(UC_ARM_REG_CPSR, cpsrKeep | MODE_SYS | PSR_I | PSR_F);
    int i = 0;
    for (uint32_t a : args) {
        // Relies on Unicorn numbering r0 to r3 consecutively. Four words is the limit, since the
        // calling convention puts further arguments on the stack, which is not done here.
        setReg(UC_ARM_REG_R0 + i++, a);
    }
    setReg(UC_ARM_REG_SP, stackTop);
    setReg(UC_ARM_REG_LR, trap);
    // Bit 0 of fn selects Thumb or ARM state. Running out of budget also ends with UC_ERR_OK, so
    // success further requires that the PC has reached the trap address.
    uc_err err = uc_emu_start(uc, fn, trap, 0, budget);
    *returned = err == UC_ERR_OK && reg(UC_ARM_REG_PC) == trap;
    if (err != UC_ERR_OK) {
        printf("      %s: %s at pc 0x%08x\n", name, uc_strerror(err), reg(UC_ARM_REG_PC));
    }
    return reg(UC_ARM_REG_R0);
}

// For functions that are expected to come back: using up the five million instructions, or a
// fault, becomes a failed check. Use callLimited where waiting for ever is the correct behaviour.
uint32_t call(const char *name, std::initializer_list<uint32_t> args = {})
{
    int returned;
    uint32_t r0 = callLimited(name, args, 5000000U, &returned);
    if (!returned) {
        expect(0, "%s returned", name);
    }
    return r0;
}

// Stack pointer seen at the last entry to C code. The value 1 stands for "not entered", as a stack
// pointer is never odd here.
uint32_t handlerSp = 1U;

void onHandlerEntry(uc_engine *u, uint64_t address, uint32_t size, void *user)
{
    (void)u;
    (void)address;
    (void)size;
    (void)user;
    handlerSp = reg(UC_ARM_REG_SP);
}

/* At the entry of sciNotification: the byte at watchAddr. */
uint32_t watchAddr;
// Holds -1 until the hook has fired, which no byte value can equal.
int watchedByte = -1;

void onNotification(uc_engine *u, uint64_t address, uint32_t size, void *user)
{
    (void)u;
    (void)address;
    (void)size;
    (void)user;
    // The hook fires before the function's first instruction, so this sees memory exactly as the
    // caller left it.
    watchedByte = rd8(watchAddr);
}

/* Takes an IRQ while system-mode code with IRQ enabled is at the trap
   loop, as the core would: IRQ mode, SPSR = interrupted CPSR, LR = return
   address + 4, then the vector at 0x18. Checks that the handler returns to
   the interrupted code with its CPSR and registers intact, and that C code
   is entered (with an aligned stack) exactly when entersC says. */
void takeIrq(const char *what, bool entersC)
{
    // r0-r3, r12 and lr may be changed freely by a C function, so the interrupt entry has to save
    // them itself; sp shows whether the interrupted stack was left balanced.
    const int saved[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                         UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};
    uint32_t interrupted = cpsrKeep | MODE_SYS | PSR_F;
    setReg(UC_ARM_REG_CPSR, interrupted);
    for (unsigned i = 0; i < sizeof saved / sizeof saved[0]; i++) {
        // A different value in each register reveals swapped restores as well as lost ones. Steps
        // of 8 keep the stack pointer aligned: sp is entry 5 and gets 0x5A5A0028.
        setReg(saved[i], 0x5A5A0000U + i * 8U);
    }
    // Switching to IRQ mode after the pattern is written leaves it in the system-mode sp and lr.
    // The SPSR and LR writes below then go to the IRQ bank; the IRQ mode's own sp is the one the
    // start-up code set.
    setReg(UC_ARM_REG_CPSR, cpsrKeep | MODE_IRQ | PSR_I | PSR_F);
    setReg(UC_ARM_REG_SPSR, interrupted);
    // An IRQ handler returns to LR - 4, so trap + 4 brings it back to the trap address, where the
    // emulation stops.
    setReg(UC_ARM_REG_LR, trap + 4U);
    handlerSp = 1U;
    uc_err err = uc_emu_start(uc, 0x18U, trap, 0, 100000U);
    int ok = err == UC_ERR_OK && reg(UC_ARM_REG_PC) == trap && reg(UC_ARM_REG_CPSR) == interrupted;
    for (unsigned i = 0; ok && i < sizeof saved / sizeof saved[0]; i++) {
        ok = reg(saved[i]) == 0x5A5A0000U + i * 8U;
    }
    expect(ok, "%s: IRQ returns to the interrupted code with CPSR and r0-r3, r12, sp, lr intact", what);
    if (entersC) {
        // Requires both that the hook fired and that sp is a multiple of 8, the alignment the ARM
        // procedure call standard demands at a public function's entry.
        expect(handlerSp != 1U && (handlerSp & 7U) == 0U, "%s: C code entered with an 8-byte aligned stack (sp 0x%08x)",
               what, handlerSp);
    } else {
        expect(handlerSp == 1U, "%s: no C code entered", what);
    }
}

void clearPeripherals(void)
{
    uint8_t zero[0x1000];
    for (uint32_t page : *peripheralPages) {
        uc_mem_write(uc, page, zero, sizeof zero);
    }
    storeCount = 0;
}

/* The operations of getCellVoltage, on the host's IEEE arithmetic. */
uint32_t hostCellVoltage(const uint16_t *counts)
{
    // Has to follow the target step by step: multiply in double, round to float, add in float in
    // cell order. Float addition is not associative, so another order or a double sum could differ
    // in the last bit, and the caller compares all 32 bits.
    float packV = 0.0F;
    for (int i = 0; i < 8; i++) {
        float voltage = (float)((double)counts[i] * 0.000076295);
        packV = packV + voltage;
    }
    uint32_t bits;
    memcpy(&bits, &packV, 4);
    return bits;
}

/* ---- The checks ---------------------------------------------------------- */

void checkStartup(void)
{
    uint8_t fill[RAM_SIZE];
    // Starting from a non-zero pattern shows that the start-up code really clears and copies,
    // instead of finding memory that happens to be zero. The check just past the zeroed data looks
    // for this pattern.
    memset(fill, 0xA5, sizeof fill);
    wrBytes(RAM_BASE, fill, sizeof fill);

    uint32_t mainAddr = symbol("main") & ~1U;
    // Begins at address 0, the reset vector, and stops before main's first instruction, so the
    // state examined below is what main would receive. The later checks depend on the memory and
    // the banked stack pointers left by this run.
    uc_err err = uc_emu_start(uc, 0U, mainAddr, 0, 1000000U);
    expect(err == UC_ERR_OK && reg(UC_ARM_REG_PC) == mainAddr, "reset reaches main");
    uint32_t cpsr = reg(UC_ARM_REG_CPSR);
    expect((cpsr & 0x1FU) == MODE_SYS && (cpsr & (PSR_I | PSR_F)) == (PSR_I | PSR_F),
           "main entered in system mode with IRQ and FIQ masked (cpsr 0x%08x)", cpsr);
    expect(reg(UC_ARM_REG_SP) == symbol("stackSysTop"), "system stack pointer at stackSysTop");

    const struct {
        uint32_t mode;
        const char *top;
    } modes[] = {{0x11U, "stackFiqTop"},
                 {0x12U, "stackIrqTop"},
                 {0x13U, "stackSvcTop"},
                 {0x17U, "stackAbtTop"},
                 {0x1BU, "stackUndTop"}};
    for (unsigned i = 0; i < sizeof modes / sizeof modes[0]; i++) {
        // Each of these modes has its own sp, which can be read only by switching to the mode.
        setReg(UC_ARM_REG_CPSR, cpsrKeep | modes[i].mode | PSR_I | PSR_F);
        uint32_t sp = reg(UC_ARM_REG_SP);
        expect(sp == symbol(modes[i].top) && (sp & 7U) == 0U, "mode 0x%02x stack pointer at %s (0x%08x)", modes[i].mode,
               modes[i].top, sp);
    }

    // Without the copy this word would still read 0xA5A5A5A5.
    expect(rd32(symbol("consoleHandle")) == 0xFFFFFFFFU, "initialised data copied from flash (consoleHandle = -1)");
    uint32_t bssStart = symbol("__bss_start");
    uint32_t bssEnd = symbol("__bss_end");
    // Starting from bssEnd > bssStart keeps an empty or reversed range from passing without a
    // single word being examined.
    int zeroed = bssEnd > bssStart;
    for (uint32_t a = bssStart; zeroed && a < bssEnd; a += 4U) {
        zeroed = rd32(a) == 0U;
    }
    expect(zeroed, "zeroed data cleared (%u bytes)", bssEnd - bssStart);
    expect(rd32(bssEnd) == 0xA5A5A5A5U, "nothing cleared past the zeroed data");
}

void checkSoftFloat(void)
{
    /* At -O2 and above the compiler may fold getCellVoltage into main and
       the linker drop the unused copy. */
    if (!image->symbol("getCellVoltage")) {
        printf("skip: getCellVoltage not linked into the image\n");
        return;
    }
    // One set of equal mid-range samples, one mixing the extremes 0x0000 and 0xFFFF with values of
    // very different size, and one whose sum is zero.
    const uint16_t sets[][8] = {
        {0x3873, 0x3873, 0x3873, 0x3873, 0x3873, 0x3873, 0x3873, 0x3873},
        {0x0000, 0xFFFF, 0x1234, 0x8000, 0x3873, 0x7FFF, 0x0001, 0xABCD},
        {0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000},
    };
    for (unsigned s = 0; s < sizeof sets / sizeof sets[0]; s++) {
        // The first byte is the length code, data bytes minus one: 16 - 1 = 15. The samples follow
        // high byte first, so 0x3873 becomes 0x38, 0x73.
        uint8_t frame[17] = {15};
        for (int i = 0; i < 8; i++) {
            frame[1 + 2 * i] = (uint8_t)(sets[s][i] >> 8);
            frame[2 + 2 * i] = (uint8_t)sets[s][i];
        }
        wrBytes(SCRATCH, frame, sizeof frame);
        uint32_t got = call("getCellVoltage", {SCRATCH});
        uint32_t want = hostCellVoltage(sets[s]);
        expect(got == want, "getCellVoltage set %u: 0x%08x, host IEEE arithmetic 0x%08x", s, got, want);
    }
    uint8_t eight[17] = {15,   0x38, 0x73, 0x38, 0x73, 0x38, 0x73, 0x38, 0x73,
                         0x38, 0x73, 0x38, 0x73, 0x38, 0x73, 0x38, 0x73};
    wrBytes(SCRATCH, eight, sizeof eight);
    // Compares with a fixed result, independent of the host's arithmetic: 0x3873 is 14451, times
    // 0.000076295 is 1.102539045, which rounds to the float 1.1025390625, and eight of these add
    // up to 8.8203125.
    expect(call("getCellVoltage", {SCRATCH}) == 0x410D2000U, "eight samples of 0x3873 give 0x410D2000 (8.8203125)");
}

void checkConsole(void)
{
    const char fmt1[] = "Pack Voltage= %f\n";
    const char fmt2[] = "%d|%s|%x\n";
    const char word[] = "ok";
    wrBytes(SCRATCH, fmt1, sizeof fmt1);
    wrBytes(SCRATCH + 0x40U, fmt2, sizeof fmt2);
    wrBytes(SCRATCH + 0x80U, word, sizeof word);
    console.clear();
    // The count of one open further assumes that the image has printed nothing before this check,
    // as it opens the console once and keeps the handle.
    opens = writes = badTraps = 0;

    /* 8.8203125 = 0x4021A400 00000000: the double goes in r2:r3, high word
       in r2. */
    call("rt_printf", {SCRATCH, 0U, 0x4021A400U, 0U});
    // 0xFFFFFFD6 is -42 in two's complement. The four arguments fill r0 to r3, so none has to go
    // on the stack.
    call("rt_printf", {SCRATCH + 0x40U, 0xFFFFFFD6U, SCRATCH + 0x80U, 0xBEEFU});
    // A copy with line ends written as \n, so that the report stays on one line.
    std::string shown;
    for (char c : console) {
        shown += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    // 8.8203125 lies exactly halfway between two six-decimal values, and the expected text has the
    // tie rounded up; rounding half to even would give 8.820312.
    expect(console == "Pack Voltage= 8.820313\n-42|ok|beef\n",
           "printf output on the console: 8.8203125 as 8.820313, then an int, a string and hex (\"%s\")",
           shown.c_str());
    expect(opens == 1, "console opened once through SYS_OPEN \":tt\" mode 4 (%d opens)", opens);
    expect(writes == 2, "one SYS_WRITE per line (%d writes)", writes);
    expect(badTraps == 0, "no other supervisor calls or semihosting operations (%d)", badTraps);
}

void checkSystem(void)
{
    int returned;
    clearPeripherals();
    wr32(SYS1 + 0x48U, 0x01010000U); /* GHVSRC: wake and low-power fields kept */
    wr32(SYS1 + 0xD0U, 0x00010000U); /* CLKCNTL: VCLKR 1 */
    storeCount = 0;
    // Here the budget running out is the expected result. The register block is plain memory, so
    // the status bit cannot change while the function polls it.
    callLimited("systemInit", {}, 200000U, &returned);
    expect(!returned, "systemInit waits while the PLL is not reported valid (CSVSTAT bit 1)");

    wr32(SYS1 + 0x54U, 0x2U);
    // Drops whatever the abandoned first call stored, so the list below covers one complete run.
    storeCount = 0;
    call("systemInit");
    // The presets make the read-modify-write steps visible: GHVSRC goes from 0x01010000 to
    // 0x01010001 with its upper fields kept, and CLKCNTL from 0x00010000 to 0x00000100.
    const uint32_t want[][2] = {
        {SYS1 + 0x34U, 0x00000002U}, {SYS1 + 0x70U, 0x01057700U}, {SYS1 + 0x74U, 0x00000200U},
        {SYS1 + 0x38U, 0x00000002U}, {SYS1 + 0x48U, 0x01010001U}, {SYS1 + 0x50U, 0x00000109U},
        {SYS1 + 0xD0U, 0x00000100U},
    };
    expectStores("systemInit", want, sizeof want / sizeof want[0]);
}

void checkGio(void)
{
    clearPeripherals();
    call("gioInit");
    const uint32_t init[][2] = {
        {GIO + 0x00U, 1U},   {PORTA + 0x08U, 0U}, {PORTA + 0x00U, 0U},
        {PORTA + 0x14U, 0U}, {PORTA + 0x18U, 0U}, {PORTA + 0x1CU, 0U},
    };
    expectStores("gioInit", init, sizeof init / sizeof init[0]);

    storeCount = 0;
    call("gioSetDirection", {PORTA, 0xD7U});
    // Pin n is passed as a number and written as the mask 1 << n. Setting goes to offset 0x0C and
    // clearing to 0x10, so clearing pin 2 stores 0x4 there and leaves other pins alone.
    call("gioSetBit", {PORTA, 0U, 1U});
    call("gioSetBit", {PORTA, 2U, 0U});
    wr32(PORTA + 0x04U, 0x01U); /* DIN: pin 0 high */
    // The toggle decides from the input level at offset 0x04: a high pin is cleared through 0x10,
    // a low pin is set through 0x0C. Plain memory does not follow the output, so the level is set
    // by hand before each call.
    call("gioToggleBit", {PORTA, 0U});
    wr32(PORTA + 0x04U, 0x00U);
    call("gioToggleBit", {PORTA, 0U});
    const uint32_t ops[][2] = {
        {PORTA + 0x00U, 0xD7U}, {PORTA + 0x0CU, 0x1U}, {PORTA + 0x10U, 0x4U},
        {PORTA + 0x10U, 0x1U},  {PORTA + 0x0CU, 0x1U},
    };
    expectStores("gioSetDirection, gioSetBit, gioToggleBit", ops, sizeof ops / sizeof ops[0]);

    /* The firmware never reads the fault line, so the linker may have
       dropped gioGetBit. */
    if (!image->symbol("gioGetBit")) {
        printf("skip: gioGetBit not linked into the image\n");
        return;
    }
    // First pin 1 alone is high, then pin 1 alone is low (0xFD), so reading a neighbouring pin or
    // returning the unshifted mask fails.
    wr32(PORTA + 0x04U, 0x02U);
    uint32_t high = call("gioGetBit", {PORTA, 1U});
    wr32(PORTA + 0x04U, 0xFDU);
    uint32_t low = call("gioGetBit", {PORTA, 1U});
    expect(high == 1U && low == 0U, "gioGetBit returns the DIN level of the pin (%u, %u)", high, low);
}

void checkVim(void)
{
    clearPeripherals();
    call("vimInit");
    // The enable mask 0x200B has bits 0, 1, 3 and 13 set. Slot 0 of the vector table belongs to
    // the phantom interrupt, so channel n uses word n + 1: channel 3 is at 4 * 4 = 0x10 and
    // channel 13 at 14 * 4 = 0x38.
    uint32_t want[][2] = {
        {VIM + 0x40U, 0xFFFFFFFFU}, {VIM + 0x44U, 0xFFFFFFFFU}, {VIM + 0x48U, 0xFFFFFFFFU}, {VIMRAM + 0x00U, 0},
        {VIMRAM + 0x10U, 0},        {VIMRAM + 0x38U, 0},        {VIM + 0x10U, 0x3U},        {VIM + 0x14U, 0U},
        {VIM + 0x18U, 0U},          {VIM + 0x30U, 0x200BU},
    };
    // The handler addresses depend on how the image was linked, so they are filled in from its
    // symbols, including bit 0 for Thumb code.
    want[3][1] = symbol("phantomInterrupt");
    want[4][1] = symbol("rtiCompare1Entry");
    want[5][1] = symbol("sciLevel0Entry");
    expectStores("vimInit", (const uint32_t(*)[2])want, sizeof want / sizeof want[0]);
    expect((want[4][1] & 1U) == 0U && (want[5][1] & 1U) == 1U,
           "interrupt entries carry their state: the timer's ARM, the serial receive entry's Thumb");
}

void checkSci(void)
{
    clearPeripherals();
    // With all bits set beforehand, the expected 0x03000022 proves that the register is written as
    // a whole and keeps nothing of its earlier content.
    wr32(SCI + 0x04U, 0xFFFFFFFFU);
    storeCount = 0;
    call("sciInit");
    const uint32_t init[][2] = {
        {SCI + 0x00U, 0U},   {SCI + 0x00U, 1U},          {SCI + 0x04U, 0x03000022U}, {SCI + 0x28U, 7U},
        {SCI + 0x2CU, 19U},  {SCI + 0x10U, 0xFFFFFFFFU}, {SCI + 0x18U, 0xFFFFFFFFU}, {SCI + 0x0CU, 0x200U},
        {SCI + 0x3CU, 0x6U}, {SCI + 0x40U, 0x4U},        {SCI + 0x48U, 0U},          {SCI + 0x04U, 0x030000A2U},
    };
    expectStores("sciInit", init, sizeof init / sizeof init[0]);

    // The expected values fit 80000000 / (16 * baud) - 1, rounded to nearest: 115200 gives 42.4
    // and so 42, 9600 gives 519.8 and so 520, and 5000000 gives exactly 0.
    const uint32_t bauds[][2] = {{250000U, 19U}, {115200U, 42U}, {9600U, 520U}, {5000000U, 0U}};
    for (unsigned i = 0; i < sizeof bauds / sizeof bauds[0]; i++) {
        storeCount = 0;
        call("sciSetBaudrate", {SCI, bauds[i][0]});
        // Bit 7 is dropped before the divider changes and set again afterwards; the other
        // configuration bits stay as they were.
        uint32_t want[][2] = {{SCI + 0x04U, 0x03000022U}, {SCI + 0x2CU, bauds[i][1]}, {SCI + 0x04U, 0x030000A2U}};
        char what[64];
        snprintf(what, sizeof what, "sciSetBaudrate %u (BRS %u)", bauds[i][0], bauds[i][1]);
        expectStores(what, (const uint32_t(*)[2])want, 3);
    }

    /* Transmit: one TD store per byte while TXRDY is set; none without. */
    const uint8_t tx[3] = {0x81, 0x02, 0xFE};
    wrBytes(SCRATCH, tx, sizeof tx);
    wr32(SCI + 0x1CU, 0x100U);
    storeCount = 0;
    call("sciSend", {SCI, 3U, SCRATCH});
    const uint32_t sent[][2] = {{SCI + 0x38U, 0x81U}, {SCI + 0x38U, 0x02U}, {SCI + 0x38U, 0xFEU}};
    expectStores("sciSend with TXRDY set", sent, 3);
    wr32(SCI + 0x1CU, 0U);
    storeCount = 0;
    int returned;
    callLimited("sciSend", {SCI, 3U, SCRATCH}, 100000U, &returned);
    expect(!returned && storeCount == 0, "sciSend waits for TXRDY before writing TD");

    /* Reception through the level-0 interrupt. */
    uint32_t vector = symbol("sciLevel0Entry");
    uint32_t flag = symbol("UART_RX_RDY");
    uint32_t bufA = SCRATCH + 0x100U;
    uint32_t bufB = SCRATCH + 0x180U;
    // None of the bytes sent below is 0xEE, so a position that still holds it was not written.
    const uint8_t pattern[16] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    wrBytes(bufA, pattern, sizeof pattern);
    wrBytes(bufB, pattern, sizeof pattern);
    // The interrupt controller is plain memory here, so the handler address it would supply has to
    // be put in place before takeIrq runs the vector at 0x18.
    wr32(VIM + 0x70U, vector); /* IRQVECREG */
    wr32(flag, 0U);

    storeCount = 0;
    call("sciReceive", {SCI, 3U, bufA});
    const uint32_t armed[][2] = {{SCI + 0x1CU, 0x07000000U}};
    expectStores("sciReceive clears the receive error flags", armed, 1);

    watchAddr = bufA + 2U;
    watchedByte = -1;
    const uint8_t rx[] = {0x11, 0x22, 0x33, 0x44};
    uint32_t flags[4];
    for (int i = 0; i < 4; i++) {
        wr32(SCI + 0x1CU, 0x200U); /* RXRDY */
        wr32(SCI + 0x34U, rx[i]);
        char what[32];
        snprintf(what, sizeof what, "serial byte %d", i + 1);
        // Only the third of the three armed bytes should reach C code; the others, including the
        // unarmed fourth, are handled in the entry itself.
        takeIrq(what, i == 2);
        flags[i] = rd32(flag);
    }
    expect(rd8(bufA) == 0x11 && rd8(bufA + 1U) == 0x22 && rd8(bufA + 2U) == 0x33 && rd8(bufA + 3U) == 0xEE,
           "three armed bytes stored in order, the fourth dropped");
    expect(flags[0] == 0U && flags[1] == 0U && flags[2] == 1U,
           "sciNotification(SCI_RX_INT) after the last armed byte, not before (%u %u %u)", flags[0], flags[1],
           flags[2]);
    expect(watchedByte == 0x33, "the last byte is stored before sciNotification is called (saw 0x%02x)",
           watchedByte & 0xFF);

    /* Re-arming replaces a pending reception. */
    wr32(flag, 0U);
    call("sciReceive", {SCI, 5U, bufA + 8U});
    wr32(SCI + 0x1CU, 0x200U);
    wr32(SCI + 0x34U, 0x55U);
    takeIrq("first byte of a replaced reception", false);
    // The first reception still has four bytes to go. Keeping its pointer would put 0x66 at bufA +
    // 9, and keeping its count would delay the notification past the second byte.
    call("sciReceive", {SCI, 2U, bufB});
    wr32(SCI + 0x1CU, 0x200U);
    wr32(SCI + 0x34U, 0x66U);
    takeIrq("byte 1 of 2", false);
    uint32_t after1 = rd32(flag);
    wr32(SCI + 0x1CU, 0x200U);
    wr32(SCI + 0x34U, 0x77U);
    takeIrq("byte 2 of 2", true);
    expect(rd8(bufA + 8U) == 0x55 && rd8(bufA + 9U) == 0xEE && rd8(bufB) == 0x66 && rd8(bufB + 1U) == 0x77 &&
               after1 == 0U && rd32(flag) == 1U,
           "a new sciReceive replaces the pending one; completion after its own length");

    /* Length 0 leaves nothing armed; no RXRDY means nothing read. */
    wr32(flag, 0U);
    call("sciReceive", {SCI, 0U, bufB + 4U});
    wr32(SCI + 0x1CU, 0x200U);
    wr32(SCI + 0x34U, 0x99U);
    takeIrq("unarmed byte", false);
    expect(rd8(bufB + 4U) == 0xEE && rd32(flag) == 0U, "with length 0 a received byte is dropped, no notification");
}

void checkRti(void)
{
    clearPeripherals();
    call("rtiInit");
    const uint32_t init[][2] = {
        {RTI + 0x00U, 0U},     {RTI + 0x0CU, 0U},     {RTI + 0x14U, 0U},  {RTI + 0x10U, 0U},  {RTI + 0x18U, 7U},
        {RTI + 0x58U, 50000U}, {RTI + 0x5CU, 50000U}, {RTI + 0x84U, ~0U}, {RTI + 0x88U, ~0U},
    };
    expectStores("rtiInit", init, sizeof init / sizeof init[0]);

    storeCount = 0;
    call("rtiEnableNotification", {2U});
    // The pending flag is cleared before the interrupt is enabled, so an old compare event cannot
    // interrupt at once. The argument is a bit mask: 2 is compare 1.
    const uint32_t enable[][2] = {{RTI + 0x88U, 2U}, {RTI + 0x80U, 2U}};
    expectStores("rtiEnableNotification(2)", enable, 2);

    // Bit 15 is set beforehand so that starting (0x8001) and stopping (0x8000) can be seen to
    // change bit 0 alone.
    wr32(RTI + 0x00U, 0x8000U);
    storeCount = 0;
    uint32_t stopped = call("rtiResetCounter", {0U});
    const uint32_t reset[][2] = {{RTI + 0x14U, 0U}, {RTI + 0x10U, 0U}};
    expect(stopped == 1U, "rtiResetCounter(0) of a stopped counter returns 1");
    expectStores("rtiResetCounter(0) stopped", reset, 2);
    storeCount = 0;
    call("rtiStartCounter", {0U});
    const uint32_t start[][2] = {{RTI + 0x00U, 0x8001U}};
    expectStores("rtiStartCounter(0)", start, 1);
    storeCount = 0;
    // The counter counts as running because the start above left bit 0 set in the register's
    // memory.
    uint32_t running = call("rtiResetCounter", {0U});
    expect(running == 0U && storeCount == 0, "rtiResetCounter(0) of a running counter returns 0, writes nothing");
    call("rtiStopCounter", {0U});
    expect(rd32(RTI) == 0x8000U, "rtiStopCounter(0) clears GCTRL bit 0 only");

    uint32_t flag = symbol("RTI_TIMEOUT");
    wr32(flag, 0U);
    wr32(VIM + 0x70U, symbol("rtiCompare1Entry"));
    storeCount = 0;
    takeIrq("compare 1", true);
    const uint32_t ack[][2] = {{RTI + 0x88U, 2U}};
    expectStores("compare-1 handler clears INTFLAG bit 1", ack, 1);
    expect(rd32(flag) == 1U, "compare-1 handler calls rtiNotification(2)");
}

void checkCore(void)
{
    call("_enable_IRQ");
    uint32_t cpsr = reg(UC_ARM_REG_CPSR);
    expect((cpsr & PSR_I) == 0U && (cpsr & PSR_F) != 0U && (cpsr & 0x1FU) == MODE_SYS,
           "_enable_IRQ clears CPSR.I, FIQ stays masked (cpsr 0x%08x)", cpsr);
}

// Builds the emulated board, connects the hooks, runs the checks in a fixed order and returns 0 if
// all passed, 1 if a check failed and 2 if the run could not be carried out.
int run(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s IMAGE.elf\n", argv[0]);
        return 2;
    }
    try {
        emu::ElfImage loaded = emu::ElfImage::load(argv[1]);
        image = &loaded;
        emu::GuestMemory memory(loaded);
        emu::Engine engine(memory);
        uc = engine.get();
        // The peripheral blocks' pages, as plain memory.
        std::vector<uint32_t> pages;
        for (const emu::MapEntry &e : emu::kMemoryMap) {
            uint32_t page = e.base & ~(emu::kPageSize - 1U);
            // Blocks can share a page once their bases are rounded down, and Unicorn refuses to
            // map the same page twice.
            if (e.block != emu::Block::Flash && e.block != emu::Block::Ram &&
                std::find(pages.begin(), pages.end(), page) == pages.end()) {
                pages.push_back(page);
                emu::checkEngine(uc_mem_map(uc, page, emu::kPageSize, UC_PROT_READ | UC_PROT_WRITE), "map a page");
            }
        }
        peripheralPages = &pages;
        emu::Semihosting host(memory, [](const std::string &text) { console += text; });
        host.onCall = onSemihostingCall;
        semihosting = &host;

        // Keeps CPSR bits 9 (E) and 8 (A) as the engine has set them; this must be read before
        // callLimited or takeIrq writes CPSR.
        cpsrKeep = reg(UC_ARM_REG_CPSR) & 0x300U;
        trap = symbol("mainReturned");
        stackTop = symbol("stackSysTop");

        engine.hook(UC_HOOK_INTR, reinterpret_cast<void *>(&onInterrupt), nullptr);
        // A single range from the lowest peripheral page to the end of the 32-bit address space
        // covers all the mapped blocks.
        engine.hook(UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&onStore), nullptr,
                    *std::min_element(pages.begin(), pages.end()), 0xFFFFFFFFULL);
        uint32_t notify = symbol("sciNotification") & ~1U;
        // Equal begin and end addresses limit the hook to one instruction, the function's first.
        // Bit 0 is cleared because the hook compares with the instruction's address.
        engine.hook(UC_HOOK_CODE, reinterpret_cast<void *>(&onNotification), nullptr, notify, notify);
        /* The C code an interrupt reaches: the timer's handler, and the
           notification the serial entry calls after the last byte. */
        for (const char *handler : {"sciNotification", "rtiCompare1Interrupt"}) {
            uint32_t entry = symbol(handler) & ~1U;
            engine.hook(UC_HOOK_CODE, reinterpret_cast<void *>(&onHandlerEntry), nullptr, entry, entry);
        }

        // This has to come first, since it loads the guest's data and sets up the stacks. The
        // console check follows before other code could have opened the console.
        checkStartup();
        checkSoftFloat();
        checkConsole();
        checkSystem();
        checkGio();
        checkVim();
        checkSci();
        checkRti();
        checkCore();
    } catch (const std::exception &e) {
        fprintf(stderr, "kit_emulation: %s\n", e.what());
        return 2;
    }
    if (failures != 0) {
        printf("%d check(s) failed\n", failures);
        return 1;
    }
    printf("all emulation checks passed\n");
    return 0;
}

}  // namespace

int main(int argc, char **argv) { return run(argc, argv); }
