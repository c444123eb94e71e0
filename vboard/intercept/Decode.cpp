// SPDX-License-Identifier: GPL-3.0-or-later
// Decodes the x86_64 moves between a register or an immediate and memory
// that the trap carries out itself.
#include "Decode.h"

namespace vboard {

namespace {

// Walks ModRM, SIB and displacement from `p`; false for a register operand
// (mod 3) or when the bytes run out. `at` moves past them.
bool skipMemoryOperand(const uint8_t* p, size_t available, size_t& at, unsigned& regField)
{
    if (at >= available) {
        return false;
    }
    const uint8_t modrm = p[at++];
    const unsigned mod = modrm >> 6, rm = modrm & 7;
    regField = (modrm >> 3) & 7;
    if (mod == 3) {
        return false;
    }
    size_t disp = mod == 1 ? 1 : mod == 2 ? 4 : 0;
    if (rm == 4) {
        if (at >= available) {
            return false;
        }
        const uint8_t sib = p[at++];
        if (mod == 0 && (sib & 7) == 5) {
            disp = 4;
        }
    } else if (mod == 0 && rm == 5) {
        disp = 4; // RIP-relative
    }
    at += disp;
    return at <= available;
}

uint64_t littleEndian(const uint8_t* p, unsigned n)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
        v |= uint64_t(p[i]) << (8 * i);
    }
    return v;
}

// Vector moves of map 0F, shared by the SSE, VEX and EVEX forms. `pp`:
// 0 none, 1 66, 2 F3, 3 F2. `width`: bytes of a full-width move.
bool vectorMove(uint8_t op, unsigned pp, bool w, unsigned width, MoveInsn& out)
{
    using K = MoveInsn::Kind;
    switch (op) {
    case 0x10:
    case 0x11:
        out.kind = op == 0x10 ? K::Load : K::Store;
        out.size = pp == 2 ? 4 : pp == 3 ? 8 : width; // movss, movsd, movups/movupd
        return true;
    case 0x28:
    case 0x29:
        if (pp > 1) {
            return false;
        }
        out.kind = op == 0x28 ? K::Load : K::Store;
        out.size = width;
        return true;
    case 0x6F:
    case 0x7F:
        if (pp == 0) {
            return false; // MMX
        }
        out.kind = op == 0x6F ? K::Load : K::Store;
        out.size = width;
        return true;
    case 0x6E:
        if (pp != 1) {
            return false;
        }
        out.kind = K::Load;
        out.size = w ? 8 : 4;
        return true;
    case 0x7E:
        if (pp == 2) {
            out.kind = K::Load; // movq xmm, m64
            out.size = 8;
            return true;
        }
        if (pp != 1) {
            return false;
        }
        out.kind = K::Store; // movd/movq r/m, xmm
        out.size = w ? 8 : 4;
        return true;
    case 0xD6:
        if (pp != 1) {
            return false;
        }
        out.kind = K::Store;
        out.size = 8;
        return true;
    }
    return false;
}

bool decodeVex(const uint8_t* p, size_t available, size_t at, MoveInsn& out)
{
    unsigned r, pp, l;
    bool w = false;
    if (p[at] == 0xC5) {
        if (at + 2 >= available) {
            return false;
        }
        const uint8_t b1 = p[at + 1];
        r = (b1 & 0x80) ? 0 : 8;
        l = (b1 >> 2) & 1;
        pp = b1 & 3;
        at += 2;
    } else {
        if (at + 3 >= available) {
            return false;
        }
        const uint8_t b1 = p[at + 1], b2 = p[at + 2];
        if ((b1 & 0x1F) != 1) {
            return false; // only map 0F
        }
        r = (b1 & 0x80) ? 0 : 8;
        w = (b2 & 0x80) != 0;
        l = (b2 >> 2) & 1;
        pp = b2 & 3;
        at += 3;
    }
    const uint8_t op = p[at++];
    unsigned reg = 0;
    if (!vectorMove(op, pp, w, l ? 32 : 16, out) || !skipMemoryOperand(p, available, at, reg)) {
        return false;
    }
    out.vector = true;
    out.reg = reg | r;
    out.zeroUpper = out.kind == MoveInsn::Load;
    out.vectorWidth = 64;
    out.length = at;
    return true;
}

bool decodeEvex(const uint8_t* p, size_t available, size_t at, MoveInsn& out)
{
    if (at + 4 >= available) {
        return false;
    }
    const uint8_t p0 = p[at + 1], p1 = p[at + 2], p2 = p[at + 3];
    if ((p0 & 0x0F) != 1 || !(p1 & 0x04) || (p2 & 0x17) != 0) {
        return false; // map 0F, no masking, no broadcast
    }
    const unsigned ll = (p2 >> 5) & 3;
    if (ll == 3) {
        return false;
    }
    at += 4;
    const uint8_t op = p[at++];
    unsigned reg = 0;
    if (!vectorMove(op, p1 & 3, (p1 & 0x80) != 0, 16u << ll, out)
        || !skipMemoryOperand(p, available, at, reg)) {
        return false;
    }
    out.vector = true;
    out.reg = reg | ((p0 & 0x80) ? 0 : 8) | ((p0 & 0x10) ? 0 : 16);
    out.zeroUpper = out.kind == MoveInsn::Load;
    out.vectorWidth = 64;
    out.length = at;
    return true;
}

// The legacy prefixes before the opcode: operand size, REP/REPNE (the
// mandatory prefixes of the vector moves) and the segment and address-size
// prefixes, which change nothing here. At most what leaves room for an
// opcode within one instruction.
struct Prefixes {
    bool opsize16 = false;
    unsigned rep = 0; // 2 F3, 3 F2
};

size_t skipPrefixes(const uint8_t* p, size_t available, Prefixes& prefixes)
{
    size_t at = 0;
    for (; at < available && at < kMaxInstructionLength - 1; ++at) {
        const uint8_t b = p[at];
        if (b == 0x66) {
            prefixes.opsize16 = true;
        } else if (b == 0xF3) {
            prefixes.rep = 2;
        } else if (b == 0xF2) {
            prefixes.rep = 3;
        } else if (b != 0x2E && b != 0x3E && b != 0x26 && b != 0x36 && b != 0x64 && b != 0x65
                   && b != 0x67) {
            break;
        }
    }
    return at;
}

// Map 0F: movzx and movsx, or one of the SSE vector moves.
bool decode0F(uint8_t op2, const Prefixes& prefixes, bool w, unsigned opSize, MoveInsn& out)
{
    if (op2 == 0xB6 || op2 == 0xB7 || op2 == 0xBE || op2 == 0xBF) {
        out.kind = MoveInsn::Load;
        out.size = (op2 & 1) ? 2 : 1;
        out.signExtend = op2 >= 0xBE;
        out.destSize = opSize;
        return true;
    }
    const unsigned pp = prefixes.rep ? prefixes.rep : prefixes.opsize16 ? 1 : 0;
    if (!vectorMove(op2, pp, w, 16, out)) {
        return false;
    }
    out.vector = true;
    out.zeroUpper = out.kind == MoveInsn::Load && out.size < 16;
    out.vectorWidth = 16;
    return true;
}

// The one-byte moves: mov to and from memory, movsxd, mov of an immediate.
bool legacyMove(uint8_t op, bool w, unsigned opSize, MoveInsn& out)
{
    using K = MoveInsn::Kind;
    switch (op) {
    case 0x88:
    case 0x8A:
        out.kind = op == 0x88 ? K::Store : K::Load;
        out.size = 1;
        out.destSize = 1;
        return true;
    case 0x89:
    case 0x8B:
        out.kind = op == 0x89 ? K::Store : K::Load;
        out.size = opSize;
        out.destSize = opSize;
        return true;
    case 0x63:
        out.kind = K::Load;
        out.size = 4;
        out.signExtend = w;
        out.destSize = w ? 8 : 4;
        return true;
    case 0xC6:
    case 0xC7:
        out.kind = K::StoreImmediate;
        out.size = op == 0xC6 ? 1 : opSize;
        return true;
    }
    return false;
}

// The immediate of mov r/m, imm after the memory operand: as many bytes as
// the move, but 4 for a 64-bit move, sign-extended. `at` moves past it.
bool readImmediate(const uint8_t* p, size_t available, size_t& at, MoveInsn& out)
{
    const unsigned immBytes = out.size == 8 ? 4 : out.size;
    if (at + immBytes > available) {
        return false;
    }
    uint64_t imm = littleEndian(p + at, immBytes);
    if (out.size == 8 && (imm & 0x80000000u)) {
        imm |= 0xFFFFFFFF00000000ull;
    }
    out.immediate = imm;
    at += immBytes;
    return true;
}

} // namespace

bool decodeMove(const uint8_t* p, size_t available, MoveInsn& out)
{
    out = MoveInsn{};
    Prefixes prefixes;
    size_t at = skipPrefixes(p, available, prefixes);
    if (at >= available) {
        return false;
    }
    const bool legacyPrefixes = prefixes.opsize16 || prefixes.rep != 0;
    if (p[at] == 0xC4 || p[at] == 0xC5) {
        return !legacyPrefixes && decodeVex(p, available, at, out);
    }
    if (p[at] == 0x62) {
        return !legacyPrefixes && decodeEvex(p, available, at, out);
    }
    uint8_t rex = 0;
    if ((p[at] & 0xF0) == 0x40) {
        rex = p[at++];
    }
    if (at >= available) {
        return false;
    }
    const bool w = (rex & 8) != 0;
    const unsigned rexR = (rex & 4) ? 8 : 0;
    const unsigned opSize = w ? 8 : prefixes.opsize16 ? 2 : 4;
    unsigned reg = 0;
    const uint8_t op = p[at++];
    if (op == 0x0F) {
        if (at >= available || !decode0F(p[at++], prefixes, w, opSize, out)
            || !skipMemoryOperand(p, available, at, reg)) {
            return false;
        }
        out.reg = reg | rexR;
        out.length = at;
        return true;
    }
    if (prefixes.rep != 0 || !legacyMove(op, w, opSize, out)
        || !skipMemoryOperand(p, available, at, reg)) {
        return false;
    }
    if (out.kind == MoveInsn::StoreImmediate) {
        if (reg != 0 || !readImmediate(p, available, at, out)) {
            return false;
        }
    } else {
        out.reg = reg | rexR;
        out.highByte = out.size == 1 && out.destSize == 1 && rex == 0 && reg >= 4;
        if (out.highByte) {
            out.reg = reg - 4;
        }
    }
    out.length = at;
    return true;
}

} // namespace vboard
