// SPDX-License-Identifier: GPL-3.0-or-later
// The peripheral block as the program sees it: routes each 32-bit access,
// by its bus address, to the device mapped there. Addresses where nothing
// is mapped read 0 and ignore writes.
#pragma once

#include <cstdint>
#include <vector>

#include "Device.h"

namespace vboard {

class Bus {
public:
    void map(uint32_t base, uint32_t size, Device& device);

    uint32_t read(uint32_t address);
    uint32_t peek(uint32_t address) const;
    void write(uint32_t address, uint32_t value);

private:
    struct Range {
        uint32_t base;
        uint32_t size;
        Device* device;
    };
    const Range* find(uint32_t address) const;

    std::vector<Range> ranges_;
};

} // namespace vboard
