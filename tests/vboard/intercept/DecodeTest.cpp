// SPDX-License-Identifier: GPL-3.0-or-later
// The decoder of the moves the trap carries out itself: each row is the
// encoding an assembler gives for one instruction, and what the trap must
// know of it. Anything that is not a plain move is left to single-stepping.
#include "Decode.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using vboard::MoveInsn;
using K = MoveInsn::Kind;

// Rows are brace-initialised by position, so a field added or moved in the middle shifts the
// values of the rows below. The defaults let a refused row stop after its third value and a store
// leave out what only loads need.
struct DecodeRow {
    const char* text; // the instruction, as the assembler writes it
    // The vector's own size is the length handed to the decoder, so a row can end in
    // mid-instruction: {0x8b} is an opcode whose ModRM byte is missing, and must be refused.
    std::vector<uint8_t> bytes;
    bool decoded;
    K kind = K::Load;
    // size counts the bytes moved to or from memory, length those of the instruction itself:
    // movzbl 0x4(%rax),%ecx reads 1 byte and is 4 long.
    unsigned size = 0, length = 0;
    bool vector = false;
    // The full register number, prefix bits included: in 44 8b 4b 14 the ModRM byte 0x4b holds 1
    // in its reg field and the REX prefix 0x44 adds 8, giving r9.
    unsigned reg = 0;
    // Bytes of the register the value is widened to: movswq has size 2 and destSize 8.
    unsigned destSize = 0;    // integer loads
    bool signExtend = false;
    // Set for ah, whose reg is then 0 as for al. Without a REX prefix, reg field 4 of a byte move
    // means ah; with one, even a bare 0x40, fields 4 to 7 name spl to dil, hence sil as plain
    // register 6.
    bool highByte = false;
    // A legacy movdqu leaves the register above its 16 bytes alone, while a VEX or EVEX load
    // clears it.
    bool zeroUpper = false;   // vector loads
    // Where the clearing ends, in bytes: movq into xmm2 loads 8 and clears up to 16, vmovdqu into
    // xmm0 loads 16 and clears up to 64.
    unsigned vectorWidth = 16;
    // Already sign-extended to the operand size: movq $-1 encodes four 0xff bytes but stores
    // eight.
    uint64_t immediate = 0;
};

// GoogleTest finds this by argument-dependent lookup and names a failing row by its instruction
// instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& os, const DecodeRow& row)
{
    return os << row.text;
}

class Decoder : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(Decoder, KnowsTheMove)
{
    const DecodeRow& row = GetParam();
    MoveInsn m;
    // An assertion rather than an expectation, since the fields of m mean nothing for a row when
    // the decoder's answer is wrong.
    ASSERT_EQ(vboard::decodeMove(row.bytes.data(), row.bytes.size(), m), row.decoded);
    if (!row.decoded) {
        return;
    }
    EXPECT_EQ(m.kind, row.kind);
    EXPECT_EQ(m.size, row.size);
    EXPECT_EQ(m.length, row.length);
    EXPECT_EQ(m.vector, row.vector);
    // A store of an immediate has no register operand; ModRM's reg field is part of the opcode
    // there, so m.reg is left open.
    if (row.kind != K::StoreImmediate) {
        EXPECT_EQ(m.reg, row.reg);
    }
    if (!row.vector && row.kind == K::Load) {
        EXPECT_EQ(m.destSize, row.destSize);
        EXPECT_EQ(m.signExtend, row.signExtend);
    }
    // Compared for vector moves and immediates too, so the decoder must leave it false for them.
    EXPECT_EQ(m.highByte, row.highByte);
    if (row.vector && row.kind == K::Load) {
        EXPECT_EQ(m.zeroUpper, row.zeroUpper);
        // With nothing to clear the width has no meaning, so the 16 in the movdqu row is only the
        // default and is not compared.
        if (row.zeroUpper) {
            EXPECT_EQ(m.vectorWidth, row.vectorWidth);
        }
    }
    // Also holds loads and register stores to an immediate of 0.
    EXPECT_EQ(m.immediate, row.immediate);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Encodings, Decoder, ::testing::Values(
    //         text                        bytes                                  ok    kind               size len vec reg dest sign  high  zero  width imm
    DecodeRow{"mov (%rax),%eax",           {0x8b, 0x00},                          true, K::Load,            4, 2, false, 0, 4, false, false},
    DecodeRow{"mov 0x14(%rbx),%r9d",       {0x44, 0x8b, 0x4b, 0x14},              true, K::Load,            4, 4, false, 9, 4, false, false},
    DecodeRow{"mov %ecx,(%rdx)",           {0x89, 0x0a},                          true, K::Store,           4, 2, false, 1},
    DecodeRow{"mov %rax,(%rdx)",           {0x48, 0x89, 0x02},                    true, K::Store,           8, 3, false, 0},
    DecodeRow{"movl $0x80,(%rdx)",         {0xc7, 0x02, 0x80, 0, 0, 0},           true, K::StoreImmediate,  4, 6, false, 0, 0, false, false, false, 16, 0x80},
    DecodeRow{"movq $-1,0x8(%rdx)",        {0x48, 0xc7, 0x42, 0x08, 0xff, 0xff, 0xff, 0xff}, true, K::StoreImmediate, 8, 8, false, 0, 0, false, false, false, 16, ~uint64_t(0)},
    DecodeRow{"movw $0x1234,0x8(%rdx)",    {0x66, 0xc7, 0x42, 0x08, 0x34, 0x12},  true, K::StoreImmediate,  2, 6, false, 0, 0, false, false, false, 16, 0x1234},
    DecodeRow{"movb $0x40,0x8(%rdx)",      {0xc6, 0x42, 0x08, 0x40},              true, K::StoreImmediate,  1, 4, false, 0, 0, false, false, false, 16, 0x40},
    DecodeRow{"movzbl 0x4(%rax),%ecx",     {0x0f, 0xb6, 0x48, 0x04},              true, K::Load,            1, 4, false, 1, 4, false, false},
    DecodeRow{"movswq 0x2(%rax),%r8",      {0x4c, 0x0f, 0xbf, 0x40, 0x02},        true, K::Load,            2, 5, false, 8, 8, true,  false},
    DecodeRow{"mov (%rax),%ah",            {0x8a, 0x20},                          true, K::Load,            1, 2, false, 0, 1, false, true},
    DecodeRow{"mov (%rax),%sil",           {0x40, 0x8a, 0x30},                    true, K::Load,            1, 3, false, 6, 1, false, false},
    DecodeRow{"movslq (%rax,%rcx,4),%rdx", {0x48, 0x63, 0x14, 0x88},              true, K::Load,            4, 4, false, 2, 8, true,  false},
    DecodeRow{"mov 0x10(%rip),%eax",       {0x8b, 0x05, 0x10, 0, 0, 0},           true, K::Load,            4, 6, false, 0, 4, false, false},
    DecodeRow{"movdqu (%rsi),%xmm3",       {0xf3, 0x0f, 0x6f, 0x1e},              true, K::Load,           16, 4, true,  3, 0, false, false, false},
    DecodeRow{"movups %xmm9,0x10(%rdi)",   {0x44, 0x0f, 0x11, 0x4f, 0x10},        true, K::Store,          16, 5, true,  9},
    DecodeRow{"movq 0x8(%rsi),%xmm2",      {0xf3, 0x0f, 0x7e, 0x56, 0x08},        true, K::Load,            8, 5, true,  2, 0, false, false, true, 16},
    DecodeRow{"movd %xmm1,(%rdi)",         {0x66, 0x0f, 0x7e, 0x0f},              true, K::Store,           4, 4, true,  1},
    DecodeRow{"movq %xmm5,(%rdi)",         {0x66, 0x0f, 0xd6, 0x2f},              true, K::Store,           8, 4, true,  5},
    DecodeRow{"vmovdqu (%rsi),%xmm0",      {0xc5, 0xfa, 0x6f, 0x06},              true, K::Load,           16, 4, true,  0, 0, false, false, true, 64},
    DecodeRow{"vmovdqu (%rsi),%ymm12",     {0xc5, 0x7e, 0x6f, 0x26},              true, K::Load,           32, 4, true, 12, 0, false, false, true, 64},
    DecodeRow{"vmovdqu64 (%rsi),%xmm16",   {0x62, 0xe1, 0xfe, 0x08, 0x6f, 0x06},  true, K::Load,           16, 6, true, 16, 0, false, false, true, 64},
    DecodeRow{"vmovdqu8 %zmm17,0x40(%rdi)", {0x62, 0xe1, 0x7f, 0x48, 0x7f, 0x4f, 0x01}, true, K::Store,    64, 7, true, 17},
    // Not moves, or not without side conditions: stepped instead.
    DecodeRow{"orl $0x1,(%rax)",           {0x83, 0x08, 0x01},                    false},
    DecodeRow{"vmovdqu32 (%rsi),%zmm1{%k1}", {0x62, 0xf1, 0x7e, 0x49, 0x6f, 0x0e}, false},
    DecodeRow{"mov %eax,%ecx",             {0x89, 0xc1},                          false},
    DecodeRow{"mov (%rax) cut short",      {0x8b},                                false}
));
// clang-format on

} // namespace
