// SPDX-License-Identifier: Apache-2.0
#include "emu/arm_decode.h"

#include <bit>

namespace emu {

namespace {

// Decodes raw ARM and Thumb instruction words without executing them and without keeping any
// state. The classify functions count the data transfers an instruction makes, and pick out
// branches to themselves and IT lengths. The decodeSimple functions turn a small set of loads,
// stores, subtractions, compares, shifts and branches into a SimpleOp with absolute branch
// targets, and leave the rest as Other. In the Thumb functions the second halfword counts only
// when isThumb32 accepts the first. decodeSimpleAt fetches the code and picks the decoder.
constexpr std::uint8_t count(std::uint32_t registerList)
{
    return static_cast<std::uint8_t>(std::popcount(registerList));
}

constexpr std::int32_t signExtend(std::uint32_t value, int bits)
{
    // Flipping the sign bit and subtracting it carries the sign upwards: the 24-bit 0xFFFFFE
    // becomes 0x7FFFFE, then -2. The value must have no bits set above the given width.
    std::uint32_t sign = 1U << (bits - 1);
    return static_cast<std::int32_t>((value ^ sign) - sign);
}

constexpr std::uint32_t rotateRight(std::uint32_t value, unsigned amount)
{
    amount &= 31U;
    // An amount of 0 needs its own case, as a shift of a 32-bit value by 32 is undefined.
    return amount == 0 ? value : (value >> amount) | (value << (32 - amount));
}

}  // namespace

InsnClass classifyArm(std::uint32_t w)
{
    InsnClass c;
    // The offset field is -2 words, which cancels the 8 bytes the ARM PC reads ahead. Only the
    // unconditional form matches.
    if (w == 0xEAFFFFFEU) {
        c.selfBranch = true;
        return c;
    }
    // Must come before the switch, which ignores the condition bits: the preload hint 0xF5D0F000
    // would otherwise count as a load.
    if ((w >> 28) == 0xFU) {
        return c;  // unconditional space: hints, BLX, CPS; no transfers counted
    }
    switch ((w >> 25) & 7U) {
    case 0b010:
        c.transfers = 1;  // LDR/STR(B) with an immediate offset
        break;
    case 0b011:
        // With bit 4 set this group holds media instructions, which access no memory.
        if ((w & 0x10U) == 0) {
            c.transfers = 1;  // LDR/STR(B) with a register offset
        }
        break;
    case 0b000:
        // Bits 7 and 4 both set separate multiplies, swaps and the extra transfers from ordinary
        // data processing. Bits 6-5 clear then leave multiplies and swaps, which bit 24 tells
        // apart.
        if ((w & 0x90U) == 0x90U) {
            if ((w & 0x60U) != 0) {
                // Halfword, signed and doubleword transfers; LDRD/STRD have
                // L clear and op2 1x.
                bool dual = (w & 0x00100000U) == 0 && (w & 0x40U) != 0;
                // 0xE1C200D0 (LDRD) has L clear and bit 6 set, so it counts 2; 0xE1D200D0 (LDRSB)
                // has L set and counts 1.
                c.transfers = dual ? 2 : 1;
            } else if ((w & 0x01000000U) != 0) {
                c.transfers = 1;  // SWP, LDREX/STREX
            }
        }
        break;
    case 0b100:
        c.transfers = count(w & 0xFFFFU);  // LDM/STM
        break;
    default:
        break;
    }
    return c;
}

InsnClass classifyThumb(std::uint16_t hw, std::uint16_t hw2)
{
    InsnClass c;
    if (!isThumb32(hw)) {
        if (hw == 0xE7FEU) {
            c.selfBranch = true;
        } else if ((hw & 0xF800U) == 0x4800U || (hw & 0xF000U) == 0x5000U || (hw & 0xE000U) == 0x6000U ||
                   (hw & 0xF000U) == 0x8000U || (hw & 0xF000U) == 0x9000U) {
            c.transfers = 1;  // literal, register-offset, immediate and SP-relative transfers
        } else if ((hw & 0xFE00U) == 0xB400U || (hw & 0xFE00U) == 0xBC00U) {
            // Bit 8 adds LR to a PUSH or PC to a POP, outside the 8-bit list: 0xB510, PUSH {r4,
            // lr}, gives 1 + 1 = 2.
            c.transfers = static_cast<std::uint8_t>(count(hw & 0xFFU) + ((hw >> 8) & 1U));  // PUSH/POP
        } else if ((hw & 0xF000U) == 0xC000U) {
            c.transfers = count(hw & 0xFFU);  // LDM/STM
        } else if ((hw & 0xFF00U) == 0xBF00U && (hw & 0xFU) != 0) {
            // The lowest set mask bit ends the block: mask 1000 gives 4 - 3 = 1 instruction, mask
            // 0001 gives 4. A zero mask encodes hints such as NOP and is kept out above.
            c.itLength = static_cast<std::uint8_t>(4 - std::countr_zero(static_cast<unsigned>(hw & 0xFU)));
        }
        return c;
    }
    if (hw == 0xF7FFU && hw2 == 0xBFFEU) {
        c.selfBranch = true;  // B.W to itself
        return c;
    }
    unsigned op1 = (hw >> 11) & 3U;
    bool memoryGroup = (hw & 0x0600U) == 0;  // op2 = 00xxxxx
    if (op1 == 0b01 && memoryGroup) {
        if ((hw & 0x0040U) == 0) {
            // LR and PC are ordinary bits of the wide list: 0x41F0 is r4-r8 and LR, 6 transfers.
            c.transfers = count(hw2);  // LDM/STM, PUSH/POP .W
        } else {
            // Dual, exclusive and table-branch group: LDRD/STRD when P or W
            // is set.
            bool dual = (hw & 0x0100U) != 0 || (hw & 0x0020U) != 0;
            c.transfers = dual ? 2 : 1;
        }
    } else if (op1 == 0b11 && memoryGroup) {
        c.transfers = 1;  // single loads and stores
    }
    return c;
}

SimpleOp decodeSimpleArm(std::uint32_t address, std::uint32_t w)
{
    SimpleOp op;
    unsigned cond = w >> 28;
    // The mask includes bit 24, so BL is not taken for a plain branch.
    if ((w & 0x0F000000U) == 0x0A000000U && cond < 0xEU) {
        op.kind = SimpleOp::Kind::BranchCond;
        op.cond = static_cast<int>(cond);
        // The PC reads 8 bytes ahead and the offset counts words: 0x1AFFFFFC at 0x1000 has offset
        // -4, so the target is 0x1008 - 16 = 0xFF8.
        op.target = address + 8U + static_cast<std::uint32_t>(signExtend(w & 0xFFFFFFU, 24) * 4);
        return op;
    }
    if ((w & 0x0F000000U) == 0x0A000000U && cond == 0xEU) {
        op.kind = SimpleOp::Kind::Branch;
        op.target = address + 8U + static_cast<std::uint32_t>(signExtend(w & 0xFFFFFFU, 24) * 4);
        return op;
    }
    // Past the branches, a conditional instruction stays Other: a SimpleOp of the kinds below has
    // no way to say it may not execute.
    if (cond != 0xEU) {
        return op;
    }
    int rn = static_cast<int>((w >> 16) & 0xFU);
    int rd = static_cast<int>((w >> 12) & 0xFU);
    // Bit 23, the sign of the offset, is left out of the masks and read below.
    if ((w & 0x0F700000U) == 0x05100000U || (w & 0x0F700000U) == 0x05000000U) {
        // LDR/STR Rt, [Rn, #+/-imm12] without write-back.
        op.kind = (w & 0x00100000U) != 0 ? SimpleOp::Kind::LoadWord : SimpleOp::Kind::StoreWord;
        op.rt = rd;
        op.rn = rn;
        auto imm = static_cast<std::int32_t>(w & 0xFFFU);
        op.offset = (w & 0x00800000U) != 0 ? imm : -imm;
    } else if ((w & 0x0FE00000U) == 0x02400000U) {
        op.kind = SimpleOp::Kind::SubImm;
        op.rt = rd;
        op.rn = rn;
        // An 8-bit value rotated right by twice the 4-bit field: field 12 with value 1 rotates by
        // 24 and gives 0x100.
        op.imm = rotateRight(w & 0xFFU, 2 * ((w >> 8) & 0xFU));
        op.setsFlags = (w & 0x00100000U) != 0;
    } else if ((w & 0x0FF0F000U) == 0x03500000U) {
        op.kind = SimpleOp::Kind::CmpImm;
        op.rn = rn;
        op.imm = rotateRight(w & 0xFFU, 2 * ((w >> 8) & 0xFU));
    }
    return op;
}

SimpleOp decodeSimpleThumb(std::uint32_t address, std::uint16_t hw, std::uint16_t hw2)
{
    SimpleOp op;
    // Set before any return, so that a caller walking the code can step over an instruction left
    // as Other.
    op.length = isThumb32(hw) ? 4 : 2;
    if (isThumb32(hw)) {
        if ((hw & 0xF800U) == 0xF000U && (hw2 & 0xD000U) == 0x9000U) {
            // B.W: offset S:I1:I2:imm10:imm11:0, I = NOT(J XOR S).
            std::uint32_t s = (hw >> 10) & 1U;
            std::uint32_t i1 = ~(((hw2 >> 13) & 1U) ^ s) & 1U;
            std::uint32_t i2 = ~(((hw2 >> 11) & 1U) ^ s) & 1U;
            // For F7FF BFFE, S, J1 and J2 are all 1, so I1 and I2 are 1 too; raw is 0x1FFFFFC,
            // which extends to -4 and leads back to the branch.
            std::uint32_t raw = (s << 24) | (i1 << 23) | (i2 << 22) | ((hw & 0x3FFU) << 12) | ((hw2 & 0x7FFU) << 1);
            op.kind = SimpleOp::Kind::Branch;
            op.target = address + 4U + static_cast<std::uint32_t>(signExtend(raw, 25));
            return op;
        }
        if ((hw & 0xFFF0U) == 0xF8D0U) {
            op.kind = SimpleOp::Kind::LoadWord;  // LDR.W Rt, [Rn, #imm12]
        } else if ((hw & 0xFFF0U) == 0xF8C0U) {
            op.kind = SimpleOp::Kind::StoreWord;  // STR.W Rt, [Rn, #imm12]
        } else if ((hw & 0xF800U) == 0xF000U && (hw2 & 0xD000U) == 0x8000U && ((hw >> 6) & 0xFU) < 0xEU) {
            // B<c>.W: offset S:J2:J1:imm6:imm11:0.
            std::uint32_t s = (hw >> 10) & 1U;
            std::uint32_t j1 = (hw2 >> 13) & 1U;
            std::uint32_t j2 = (hw2 >> 11) & 1U;
            // Unlike in B.W, the J bits go in unchanged, with J2 above J1.
            std::uint32_t raw = (s << 20) | (j2 << 19) | (j1 << 18) | ((hw & 0x3FU) << 12) | ((hw2 & 0x7FFU) << 1);
            op.kind = SimpleOp::Kind::BranchCond;
            op.cond = static_cast<int>((hw >> 6) & 0xFU);
            op.target = address + 4U + static_cast<std::uint32_t>(signExtend(raw, 21));
            return op;
        } else {
            return op;
        }
        // Both wide transfers share this field layout; their 12-bit offset is unsigned and counts
        // bytes.
        op.rn = static_cast<int>(hw & 0xFU);
        op.rt = static_cast<int>(hw2 >> 12);
        op.offset = static_cast<std::int32_t>(hw2 & 0xFFFU);
        return op;
    }
    if ((hw & 0xF000U) == 0x6000U && (hw & 0x0800U) == 0x0800U) {
        op.kind = SimpleOp::Kind::LoadWord;
    } else if ((hw & 0xF800U) == 0x6000U) {
        op.kind = SimpleOp::Kind::StoreWord;
    }
    if (op.kind != SimpleOp::Kind::Other) {
        op.rt = hw & 7;
        op.rn = (hw >> 3) & 7;
        // The 5-bit offset counts words: 0x6848 is LDR r0, [r1, #4], with field 1.
        op.offset = static_cast<std::int32_t>(((hw >> 6) & 0x1FU) * 4);
        return op;
    }
    if ((hw & 0xF000U) == 0x9000U) {
        op.kind = (hw & 0x0800U) != 0 ? SimpleOp::Kind::LoadWord : SimpleOp::Kind::StoreWord;
        op.rt = (hw >> 8) & 7;
        // The base is SP, implied by the encoding.
        op.rn = 13;
        op.offset = static_cast<std::int32_t>((hw & 0xFFU) * 4);
    } else if ((hw & 0xFE00U) == 0x1E00U) {
        op.kind = SimpleOp::Kind::SubImm;  // SUBS Rd, Rn, #imm3
        op.rt = hw & 7;
        op.rn = (hw >> 3) & 7;
        op.imm = (hw >> 6) & 7U;
        op.setsFlags = true;
    } else if ((hw & 0xF800U) == 0x3800U) {
        op.kind = SimpleOp::Kind::SubImm;  // SUBS Rdn, #imm8
        op.rt = (hw >> 8) & 7;
        op.rn = op.rt;
        op.imm = hw & 0xFFU;
        op.setsFlags = true;
    } else if ((hw & 0xF800U) == 0x2800U) {
        op.kind = SimpleOp::Kind::CmpImm;
        op.rn = (hw >> 8) & 7;
        op.imm = hw & 0xFFU;
    } else if ((hw & 0xF000U) == 0xD000U && ((hw >> 8) & 0xFU) < 0xEU) {
        op.kind = SimpleOp::Kind::BranchCond;
        op.cond = (hw >> 8) & 0xF;
        // The offset counts halfwords from 4 bytes ahead: 0xD1FC at 0x100 goes to 0x104 - 8 =
        // 0xFC. Conditions 14 and 15 are UDF and SVC, excluded above.
        op.target = address + 4U + static_cast<std::uint32_t>(signExtend(hw & 0xFFU, 8) * 2);
    } else if ((hw & 0xF800U) == 0xE000U) {
        op.kind = SimpleOp::Kind::Branch;
        op.target = address + 4U + static_cast<std::uint32_t>(signExtend(hw & 0x7FFU, 11) * 2);
    } else if ((hw & 0xF500U) == 0xB100U) {
        op.kind = SimpleOp::Kind::BranchZero;  // CBZ/CBNZ: offset i:imm5:0, forward only
        op.rn = hw & 7;
        op.nonZero = (hw & 0x0800U) != 0;
        // The offset is not sign-extended, so it reaches from 0 to 126 bytes past address + 4.
        op.target = address + 4U + ((((hw >> 9) & 1U) << 6) | (((hw >> 3) & 0x1FU) << 1));
    } else if ((hw & 0xF800U) == 0x0000U && ((hw >> 6) & 0x1FU) != 0) {
        op.kind = SimpleOp::Kind::ShiftFlags;  // LSLS Rd, Rm, #imm5 (imm5 0 is MOVS)
        op.rt = hw & 7;
        op.rn = (hw >> 3) & 7;
        op.imm = (hw >> 6) & 0x1FU;
    }
    return op;
}

std::optional<SimpleOp> decodeSimpleAt(std::uint32_t address, bool thumb, const CodeFetch &fetch)
{
    auto raw = fetch(address);
    if (!raw) {
        return std::nullopt;
    }
    if (!thumb) {
        return decodeSimpleArm(address, *raw);
    }
    // The fetched word carries the first halfword in its upper half, for narrow instructions too.
    return decodeSimpleThumb(address, static_cast<std::uint16_t>(*raw >> 16),
                             static_cast<std::uint16_t>(*raw & 0xFFFFU));
}

}  // namespace emu
