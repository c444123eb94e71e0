// SPDX-License-Identifier: GPL-3.0-or-later
// The GPIO block: the six function-select registers (three bits per pin)
// that decide which pins the SPI controller may drive. The other GPIO
// registers read 0 and ignore writes.
#pragma once

#include <cstdint>

#include <board/Board.h>
#include <board/Device.h>

namespace vboard {

class Gpio : public Device {
public:
    static constexpr uint32_t kOffset = Board::kGpioOffset;
    static constexpr uint32_t kSize = 0xB4;
    static constexpr unsigned kAlt0 = 4;

    uint32_t read(uint32_t offset) override { return peek(offset); }
    uint32_t peek(uint32_t offset) const override;
    void write(uint32_t offset, uint32_t value) override;

    /// The function of a pin: 0 input, 1 output, 4 ALT0, ...
    unsigned function(unsigned pin) const;

private:
    uint32_t fsel_[6] = {}; // all pins inputs after reset
};

} // namespace vboard
