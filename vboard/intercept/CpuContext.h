// SPDX-License-Identifier: GPL-3.0-or-later
// The interrupted thread's registers in a signal handler's context
// (x86_64): integer registers by their encoding number, and the bytes of
// the vector registers xmm/ymm/zmm 0 to 31 in the saved FPU state, which
// the kernel restores when the handler returns.
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <cstdint>

namespace vboard {

class CpuContext {
public:
    explicit CpuContext(ucontext_t* uc) : uc_(uc) {}

    uint64_t reg(unsigned n) const;
    void setReg(unsigned n, uint64_t value);
    uint64_t ip() const;
    void setIp(uint64_t value);

    /// Copies `n` bytes of vector register `v` from byte `from` on; false
    /// when the saved state does not hold that part.
    bool readVector(unsigned v, unsigned from, uint8_t* out, unsigned n) const;
    bool writeVector(unsigned v, unsigned from, const uint8_t* in, unsigned n);

private:
    uint8_t* vectorBytes(unsigned v, unsigned byte, bool forWrite) const;

    ucontext_t* uc_;
};

} // namespace vboard
