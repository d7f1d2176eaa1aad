// SPDX-License-Identifier: Apache-2.0
// Just enough instruction decoding for the cycle model and for recognising
// a busy-wait countdown loop: ARM and Thumb-2 encodings of the big-endian
// core (the instruction words as the core reads them).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace emu {

// What the cycle model needs to know about one instruction.
struct InsnClass {
    std::uint8_t transfers = 0;  // memory accesses (words, for the multiples)
    std::uint8_t itLength = 0;   // an IT instruction: how many instructions it makes conditional
    bool selfBranch = false;     // an unconditional branch to itself (b .)
};

// A Thumb instruction is 32 bits long when its first halfword says so.
constexpr bool isThumb32(std::uint16_t first) { return (first & 0xF800U) >= 0xE800U; }

InsnClass classifyArm(std::uint32_t word);
InsnClass classifyThumb(std::uint16_t first, std::uint16_t second);

// The instruction forms busy-wait loops are built of; everything else is
// Other.
struct SimpleOp {
    enum class Kind {
        Other,
        LoadWord,    // LDR Rt, [Rn, #offset]
        StoreWord,   // STR Rt, [Rn, #offset]
        SubImm,      // SUB(S) Rt, Rn, #imm
        CmpImm,      // CMP Rn, #imm
        ShiftFlags,  // LSLS Rt, Rn, #imm (imm 1-31)
        BranchCond,  // B<cond> target
        Branch,      // B target
        BranchZero,  // CBZ Rn, target (CBNZ: nonZero)
    };
    Kind kind = Kind::Other;
    int rt = -1;               // LoadWord/StoreWord: data register; SubImm: destination
    int rn = -1;               // base register, or the operand of SubImm/CmpImm
    std::int32_t offset = 0;   // LoadWord/StoreWord: immediate offset
    std::uint32_t imm = 0;     // SubImm/CmpImm
    bool setsFlags = false;    // SubImm
    int cond = 14;             // BranchCond: condition code (1 = NE)
    bool nonZero = false;      // BranchZero: CBNZ
    std::uint32_t target = 0;  // the branches
    std::uint32_t length = 4;  // bytes
};

SimpleOp decodeSimpleArm(std::uint32_t address, std::uint32_t word);
SimpleOp decodeSimpleThumb(std::uint32_t address, std::uint16_t first, std::uint16_t second);

// Reads code: the 32-bit word (ARM) or the two halfwords (Thumb) at an
// address, as the core would fetch them; nullopt outside memory.
using CodeFetch = std::function<std::optional<std::uint32_t>(std::uint32_t address)>;

// The instruction at address as fetch reads it, in the forms above;
// nullopt where fetch reads nothing.
std::optional<SimpleOp> decodeSimpleAt(std::uint32_t address, bool thumb, const CodeFetch &fetch);

}  // namespace emu
