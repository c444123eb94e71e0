// SPDX-License-Identifier: GPL-3.0-or-later
// Routes each access of the peripheral block to the device mapped there.
#include <board/Bus.h>

namespace vboard {

// Only the device's address is kept, so it must outlive the bus's accesses; where ranges overlap,
// the first mapped wins.
void Bus::map(uint32_t base, uint32_t size, Device& device)
{
    ranges_.push_back(Range{base, size, &device});
}

const Bus::Range* Bus::find(uint32_t address) const
{
    for (const Range& r : ranges_) {
        // One unsigned test covers both bounds: for base 0x204000, address 0x200000 wraps to
        // 0xFFFFC000, beyond the size.
        if (address - r.base < r.size) {
            return &r;
        }
    }
    return nullptr;
}

uint32_t Bus::read(uint32_t address)
{
    const Range* r = find(address);
    return r ? r->device->read(address - r->base) : 0;
}

uint32_t Bus::peek(uint32_t address) const
{
    const Range* r = find(address);
    // Unlike read(), this leaves device state alone: Spi0 keeps its RX byte queued.
    return r ? r->device->peek(address - r->base) : 0;
}

void Bus::write(uint32_t address, uint32_t value)
{
    if (const Range* r = find(address)) {
        r->device->write(address - r->base, value);
    }
}

} // namespace vboard
