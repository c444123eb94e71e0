// SPDX-License-Identifier: GPL-3.0-or-later
// A device model on the emulated peripheral bus: a block of 32-bit
// registers with read and write callbacks. Offsets are relative to the
// device's base; the model never knows how the accesses were trapped.
#pragma once

#include <cstdint>

namespace vboard {

class Device {
public:
    virtual ~Device() = default;
    /// A read by the program, with its side effects (FIFO pops).
    virtual uint32_t read(uint32_t offset) = 0;
    /// The value a read would give, without side effects.
    virtual uint32_t peek(uint32_t offset) const = 0;
    virtual void write(uint32_t offset, uint32_t value) = 0;
};

} // namespace vboard
