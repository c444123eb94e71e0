// SPDX-License-Identifier: GPL-3.0-or-later
// What the board's unit tests put around a device model: a host that
// answers for the process as the tests want, a recorder of the wire, the
// converter on the wire with its model, and SPI0's pins in ALT0.
#pragma once

#include <unistd.h>

#include <map>
#include <utility>
#include <vector>

#include <bcm2835.h>
#include <board/Host.h>

#include "Converter.h"
#include "Gpio.h"
#include "Wire.h"

namespace boardtest {

/// The process as a test sets it up: which descriptors are the spidev
/// devices, with what access; the access lock only counted.
class FakeHost : public vboard::Host {
public:
    void holdAccesses() override { ++holds; }
    void releaseAccesses() override { --holds; }
    void closeOwn(int fd) override { ::close(fd); }
    int spidevOf(int fd) override
    {
        const auto it = devices.find(fd);
        return it == devices.end() ? -1 : it->second.first;
    }
    int spidevAccessOf(int fd) override
    {
        const auto it = devices.find(fd);
        return it == devices.end() ? -1 : it->second.second;
    }

    std::map<int, std::pair<int, int>> devices; // fd -> device, access
    int holds = 0;
};

/// Every change on the wire, in order.
struct WireRecord : vboard::WireListener {
    struct Change {
        uint64_t timeNs;
        vboard::Signal signal;
        bool level;
    };
    void onChange(uint64_t timeNs, vboard::Signal signal, bool level) override
    {
        changes.push_back({timeNs, signal, level});
    }
    unsigned count(vboard::Signal s) const
    {
        unsigned n = 0;
        for (const Change& c : changes) {
            n += c.signal == s;
        }
        return n;
    }
    std::vector<Change> changes;
};

/// The converter behind CE0 on a wire, MISO driven from its SDO as on
/// the board.
struct ConverterOnWire {
    ConverterOnWire()
    {
        wire.attach(converter);
        wire.setMisoDriver([this] { return converter.selected() && converter.sdo(); });
    }
    dacmodel::DacModel model;
    dacmodel::Tally tally;
    vboard::Wire wire;
    vboard::Converter converter{model, tally};
};

/// GPIO 7 to 11 in ALT0, the functions that give them to SPI0, written as
/// the bcm2835 library writes them (not with the model's own names).
inline void pinsToSpi0(vboard::Gpio& gpio)
{
    uint32_t fsel0 = 0, fsel1 = 0;
    for (unsigned pin : {7u, 8u, 9u}) {
        fsel0 |= uint32_t(BCM2835_GPIO_FSEL_ALT0) << (3 * pin);
    }
    for (unsigned pin : {10u, 11u}) {
        fsel1 |= uint32_t(BCM2835_GPIO_FSEL_ALT0) << (3 * (pin - 10));
    }
    gpio.write(BCM2835_GPFSEL0, fsel0);
    gpio.write(BCM2835_GPFSEL1, fsel1);
}

} // namespace boardtest
