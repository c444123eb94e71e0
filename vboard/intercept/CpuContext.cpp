// SPDX-License-Identifier: GPL-3.0-or-later
// Reads and writes the interrupted thread's registers in the saved
// signal context, the vector registers in its FPU state.
#include "CpuContext.h"

// The trap works on x86_64 only; elsewhere there is nothing to build.
#if defined(__x86_64__)

#include <cpuid.h>

#include <cstring>
#include <initializer_list>

namespace vboard {

namespace {

// gregs index of each integer register, in encoding order.
constexpr int kGreg[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                           REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};

// The signal frame's FPU state: the 512-byte FXSAVE area, then, when the
// kernel saved it with XSAVE (the software bytes say so), the XSAVE header
// and the extended components in the standard layout.
constexpr uint32_t kXstateMagic = 0x46505853;
constexpr size_t kSoftwareBytes = 464, kXmmArea = 160, kHeader = 512;
constexpr unsigned kSse = 1, kYmmHigh = 2, kZmmHigh256 = 6, kZmmUpper16 = 7;

struct SoftwareBytes {
    uint32_t magic1;
    uint32_t extendedSize;
    uint64_t xfeatures;
    uint32_t xstateSize;
};

struct Component {
    uint32_t offset = 0, size = 0;
};

const Component& component(unsigned index)
{
    static Component table[8];
    static bool known = false;
    if (!known) {
        for (unsigned i : {kYmmHigh, kZmmHigh256, kZmmUpper16}) {
            unsigned a = 0, b = 0, c = 0, d = 0;
            if (__get_cpuid_count(0xD, i, &a, &b, &c, &d)) {
                table[i] = Component{b, a};
            }
        }
        known = true;
    }
    return table[index];
}

} // namespace

uint64_t CpuContext::reg(unsigned n) const
{
    return static_cast<uint64_t>(uc_->uc_mcontext.gregs[kGreg[n & 15]]);
}

void CpuContext::setReg(unsigned n, uint64_t value)
{
    uc_->uc_mcontext.gregs[kGreg[n & 15]] = static_cast<greg_t>(value);
}

uint64_t CpuContext::ip() const
{
    return static_cast<uint64_t>(uc_->uc_mcontext.gregs[REG_RIP]);
}

void CpuContext::setIp(uint64_t value)
{
    uc_->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(value);
}

// Where byte `byte` of vector register `v` is kept, or nullptr. A
// component the header marks as in its initial state reads as zeros
// (a zero byte); written, it is first cleared and marked present.
uint8_t* CpuContext::vectorBytes(unsigned v, unsigned byte, bool forWrite) const
{
    auto* fx = reinterpret_cast<uint8_t*>(uc_->uc_mcontext.fpregs);
    if (fx == nullptr || v >= 32 || byte >= 64) {
        return nullptr;
    }
    SoftwareBytes sw;
    std::memcpy(&sw, fx + kSoftwareBytes, sizeof sw);
    const bool xsave = sw.magic1 == kXstateMagic;
    if (v < 16 && byte < 16 && !xsave) {
        return fx + kXmmArea + v * 16 + byte;
    }
    if (!xsave) {
        return nullptr;
    }
    unsigned index = kSse;
    size_t at = 0;
    if (v < 16 && byte < 16) {
        at = kXmmArea + v * 16 + byte;
    } else {
        index = v >= 16 ? kZmmUpper16 : byte < 32 ? kYmmHigh : kZmmHigh256;
        const Component& c = component(index);
        if (c.size == 0 || c.offset + c.size > sw.xstateSize) {
            return nullptr;
        }
        at = c.offset + (v >= 16 ? (v - 16) * 64 + byte : byte < 32 ? v * 16 + byte - 16 : v * 32 + byte - 32);
    }
    if (!(sw.xfeatures & (1ull << index))) {
        return nullptr;
    }
    uint64_t present = 0;
    std::memcpy(&present, fx + kHeader, sizeof present);
    if (!(present & (1ull << index))) {
        if (!forWrite) {
            static uint8_t zero = 0;
            zero = 0;
            return &zero;
        }
        if (index == kSse) {
            std::memset(fx + kXmmArea, 0, 16 * 16);
        } else {
            std::memset(fx + component(index).offset, 0, component(index).size);
        }
        present |= 1ull << index;
        std::memcpy(fx + kHeader, &present, sizeof present);
    }
    return fx + at;
}

bool CpuContext::readVector(unsigned v, unsigned from, uint8_t* out, unsigned n) const
{
    for (unsigned i = 0; i < n; ++i) {
        const uint8_t* b = vectorBytes(v, from + i, false);
        if (b == nullptr) {
            return false;
        }
        out[i] = *b;
    }
    return true;
}

bool CpuContext::writeVector(unsigned v, unsigned from, const uint8_t* in, unsigned n)
{
    for (unsigned i = 0; i < n; ++i) {
        uint8_t* b = vectorBytes(v, from + i, true);
        if (b == nullptr) {
            return false;
        }
        *b = in[i];
    }
    return true;
}

} // namespace vboard

#endif
