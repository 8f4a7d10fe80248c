// What the runner needs to know of a run of Thumb-2 code: how many
// instructions it holds (time is one core cycle an instruction), whether
// any of them may write memory other than the stack (a loop that writes
// nothing else, and comes back to the same registers and the same live
// stack, cannot end by itself: an idle wait), whether it may change the
// FPU's registers or the interrupt masks, and whether it is a branch to
// itself (an empty endless loop: idle by its code alone).
#pragma once

#include <cstdint>

namespace sim::emu {

// A 32-bit Thumb-2 instruction starts with 0b11101, 0b11110 or 0b11111.
inline bool thumb_is_wide(uint16_t first) { return (first & 0xF800) >= 0xE800; }

enum class Store { None, Stack, Other };

// What a Thumb-2 instruction may write to memory. Conservative: every
// encoding that stores (STR*, STM*, PUSH, STRD/STREX, VSTR/VSTM/VPUSH and
// other coprocessor stores) is a store; it is a stack store when its base
// register is SP, which a loop that returns to the same SP leaves as it was
// above that SP.
inline Store thumb_store(uint16_t first)
{
    if (!thumb_is_wide(first)) {
        const unsigned top = first >> 8;
        if ((top >= 0x90 && top <= 0x97) || top == 0xB4 || top == 0xB5) {
            return Store::Stack;  // STR (SP-relative), PUSH
        }
        const bool store = (top >= 0x50 && top <= 0x55) ||  // STR, STRH, STRB (register)
                           (top >= 0x60 && top <= 0x67) ||  // STR (immediate)
                           (top >= 0x70 && top <= 0x77) ||  // STRB (immediate)
                           (top >= 0x80 && top <= 0x87) ||  // STRH (immediate)
                           (top >= 0xC0 && top <= 0xC7);    // STM
        return store ? Store::Other : Store::None;
    }
    const bool store = ((first & 0xFE00) == 0xE800 && (first & 0x0010) == 0) ||  // STM, STMDB, STRD, STREX
                       (first & 0xFF10) == 0xF800 ||                              // STR, STRB, STRH (wide)
                       (first & 0xEE10) == 0xEC00;                                // STC, VSTR, VSTM, VPUSH
    if (!store) {
        return Store::None;
    }
    return (first & 0xF) == 13 ? Store::Stack : Store::Other;
}

struct CodeShape {
    uint32_t instructions = 0;
    bool stores = false;          // other than to the stack through SP
    bool branch_to_self = false;  // the whole run is one B to its own address
    bool floating_point = false;  // FPU (coprocessor) instructions, which may change the FPU's registers
    bool masks = false;           // CPS or MSR, which may change PRIMASK or BASEPRI
};

// The shape of `size` bytes of code at `code` (little-endian halfwords).
inline CodeShape thumb_shape(const uint8_t* code, uint32_t size)
{
    CodeShape shape;
    for (uint32_t at = 0; at + 2 <= size;) {
        const uint16_t first = static_cast<uint16_t>(code[at] | (code[at + 1] << 8));
        shape.stores = shape.stores || thumb_store(first) == Store::Other;
        shape.floating_point = shape.floating_point || (first & 0xEC00) == 0xEC00;
        shape.masks = shape.masks || (first & 0xFFE8) == 0xB660 || (first & 0xFFE0) == 0xF380;
        ++shape.instructions;
        at += thumb_is_wide(first) ? 4 : 2;
    }
    // B with an offset of -4 from the PC (which reads 4 ahead): E7FE, or
    // the wide form F7FF BFFE.
    const auto half = [code](uint32_t at) { return static_cast<uint16_t>(code[at] | (code[at + 1] << 8)); };
    shape.branch_to_self = (size == 2 && half(0) == 0xE7FE) || (size == 4 && half(0) == 0xF7FF && half(2) == 0xBFFE);
    return shape;
}

}  // namespace sim::emu
