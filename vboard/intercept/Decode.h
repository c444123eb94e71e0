// SPDX-License-Identifier: GPL-3.0-or-later
// Decodes the x86_64 instructions that move data between a register (or
// an immediate) and memory: the integer moves (mov, movzx, movsx, movsxd)
// of 1 to 8 bytes and the SSE, AVX and AVX-512 unaligned and aligned
// vector moves (movdqu, movups, movq, movd, movss, movsd and their VEX and
// EVEX forms, 4 to 64 bytes, without masking). The trap emulates these
// itself; anything else is single-stepped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vboard {

/// The longest x86 instruction, in bytes.
constexpr size_t kMaxInstructionLength = 15;

struct MoveInsn {
    enum Kind { Load, Store, StoreImmediate };
    Kind kind = Load;
    size_t length = 0;     // bytes of the instruction
    unsigned size = 0;     // bytes moved to or from memory
    bool vector = false;   // reg names an xmm/ymm/zmm register
    unsigned reg = 0;      // 0-15 (integer), 0-31 (vector)
    bool highByte = false; // AH, CH, DH or BH (integer, size 1)
    bool signExtend = false;
    unsigned destSize = 0; // integer loads: bytes of the destination (2, 4, 8)
    bool zeroUpper = false; // vector loads: clear the register above `size`
                            // up to `vectorWidth` (legacy SSE) or entirely (VEX, EVEX)
    unsigned vectorWidth = 16;
    uint64_t immediate = 0; // StoreImmediate, already sign-extended to `size`
};

/// Decodes the instruction at `code` (at most `available` bytes readable);
/// false when it is not one of the moves above.
bool decodeMove(const uint8_t* code, size_t available, MoveInsn& out);

} // namespace vboard
