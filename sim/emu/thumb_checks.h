// The Thumb-2 instructions in which a Cortex-M7 faults where the emulator
// runs on: a load or store whose address is not aligned as the instruction
// requires, a division by zero, a floating-point instruction with the FPU
// off. Decoded once per instruction; what is checked at run time is then a
// register or two.
#pragma once

#include <cstdint>

#include "thumb.h"

namespace sim::emu {

struct Check {
    enum Kind : uint8_t {
        None,
        Aligned,      // LDRD/STRD, LDM/STM, LDREX/STREX, VLDR/VSTR, VLDM/VSTM: always word-aligned
        Single,       // LDR/STR(H): aligned only while CCR.UNALIGN_TRP is set
        Divide,       // SDIV/UDIV: a zero divisor faults while CCR.DIV_0_TRP is set
        Coprocessor,  // CP10/CP11 (the FPU): NOCP while CPACR denies it
    };
    static constexpr uint8_t kNoRegister = 0xFF;
    Kind kind = None;
    uint8_t rn = kNoRegister;  // base register (Divide: the divisor)
    uint8_t rm = kNoRegister;  // index register
    uint8_t shift = 0;         // of the index register
    uint8_t align = 1;         // bytes the address must be a multiple of
    uint8_t coprocessor = 0;
    bool post_indexed = false;  // the address is the base register alone
    int32_t offset = 0;
};

// `hw2` is the second halfword of a 32-bit instruction (ignored otherwise).
inline Check thumb_check(uint16_t hw1, uint16_t hw2)
{
    Check c;
    constexpr uint8_t kSp = 13, kPc = 15;
    if (!thumb_is_wide(hw1)) {
        const unsigned top = hw1 >> 8;
        if (top >= 0xC0 && top <= 0xCF) {  // LDM/STM (narrow)
            c.kind = Check::Aligned;
            c.rn = (hw1 >> 8) & 7;
            c.align = 4;
        } else if (top >= 0x50 && top <= 0x5F) {  // LDR/STR (register)
            const unsigned op = (hw1 >> 9) & 7;
            // STR, STRH, STRB, LDRSB, LDR, LDRH, LDRB, LDRSH
            static constexpr uint8_t kSize[8] = {4, 2, 1, 1, 4, 2, 1, 2};
            if (kSize[op] > 1) {
                c.kind = Check::Single;
                c.align = kSize[op];
                c.rn = (hw1 >> 3) & 7;
                c.rm = (hw1 >> 6) & 7;
            }
        } else if (top >= 0x60 && top <= 0x6F) {  // LDR/STR (immediate), imm5 x 4
            c.kind = Check::Single;
            c.align = 4;
            c.rn = (hw1 >> 3) & 7;
            c.offset = static_cast<int32_t>(((hw1 >> 6) & 31) * 4);
        } else if (top >= 0x80 && top <= 0x8F) {  // LDRH/STRH (immediate), imm5 x 2
            c.kind = Check::Single;
            c.align = 2;
            c.rn = (hw1 >> 3) & 7;
            c.offset = static_cast<int32_t>(((hw1 >> 6) & 31) * 2);
        }
        return c;
    }
    const uint8_t rn = hw1 & 15;
    if ((hw1 & 0xFE40) == 0xE800) {  // LDM/STM (wide): op 01 increment after, 10 decrement before
        const unsigned op = (hw1 >> 7) & 3;
        if ((op == 1 || op == 2) && rn != kSp) {
            c.kind = Check::Aligned;
            c.rn = rn;
            c.align = 4;
        }
        return c;
    }
    if ((hw1 & 0xFE40) == 0xE840) {  // load/store dual or exclusive, table branch
        const bool p = (hw1 >> 8) & 1, w = (hw1 >> 5) & 1;
        const unsigned op1 = (hw1 >> 7) & 3, op2 = (hw1 >> 4) & 3;
        if (p || w) {  // LDRD/STRD: imm8 x 4
            if (rn != kSp && rn != kPc) {
                c.kind = Check::Aligned;
                c.rn = rn;
                c.align = 4;
                c.post_indexed = !p;
            }
        } else if (op1 == 0) {  // STREX/LDREX: imm8 x 4
            c.kind = Check::Aligned;
            c.rn = rn;
            c.align = 4;
            c.offset = static_cast<int32_t>((hw2 & 0xFF) * 4);
        } else if (op1 == 1 && op2 <= 1 && ((hw2 >> 4) & 15) == 5) {  // STREXH/LDREXH
            c.kind = Check::Aligned;
            c.rn = rn;
            c.align = 2;
        }
        return c;
    }
    if ((hw1 & 0xEC00) == 0xEC00 && ((hw2 >> 9) & 7) == 5) {  // CP10/CP11: the FPU
        c.coprocessor = static_cast<uint8_t>((hw2 >> 8) & 15);
        c.kind = Check::Coprocessor;
        // Its loads and stores must be word-aligned as well; that check is
        // kept apart, since NOCP comes first and is raised on its own.
        return c;
    }
    if ((hw1 & 0xFFD0) == 0xFB90 && (hw2 & 0xF0F0) == 0xF0F0) {  // SDIV, UDIV
        c.kind = Check::Divide;
        c.rn = hw2 & 15;
        return c;
    }
    if ((hw1 & 0xFE00) == 0xF800 && ((hw1 >> 5) & 3) != 0 && ((hw1 >> 5) & 3) != 3) {  // LDR/STR(H) (wide)
        c.kind = Check::Single;
        c.align = ((hw1 >> 5) & 3) == 2 ? 4 : 2;
        c.rn = rn;
        if (rn == kPc) {  // literal: the word-aligned PC plus or minus imm12
            const int32_t imm = hw2 & 0xFFF;
            c.offset = (hw1 & 0x0080) ? imm : -imm;
        } else if (hw1 & 0x0080) {
            c.offset = hw2 & 0xFFF;
        } else if ((hw2 & 0x0FC0) == 0) {
            c.rm = hw2 & 15;
            c.shift = (hw2 >> 4) & 3;
        } else if (hw2 & 0x0800) {  // imm8: P U W
            const int32_t imm = hw2 & 0xFF;
            c.offset = (hw2 & 0x0200) ? imm : -imm;
            c.post_indexed = (hw2 & 0x0400) == 0;
        } else {
            c.kind = Check::None;
        }
    }
    return c;
}

// The FPU's loads and stores (VLDR/VSTR, VLDM/VSTM, VPUSH/VPOP) once the
// FPU is on: word-aligned always.
inline Check thumb_fpu_transfer(uint16_t hw1, uint16_t hw2)
{
    Check c;
    const uint8_t rn = hw1 & 15;
    if ((hw1 & 0xFE00) != 0xEC00 || ((hw2 >> 9) & 7) != 5 || rn == 13 || rn == 15) {
        return c;
    }
    const bool p = (hw1 >> 8) & 1, u = (hw1 >> 7) & 1, w = (hw1 >> 5) & 1;
    if (!p && !u && !w) {
        return c;  // 64-bit moves between core and FPU registers
    }
    c.kind = Check::Aligned;
    c.rn = rn;
    c.align = 4;
    return c;
}

}  // namespace sim::emu
