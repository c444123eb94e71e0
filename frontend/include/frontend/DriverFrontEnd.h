// SPDX-License-Identifier: GPL-3.0-or-later
// The programs' common way to the converter: which driver the options
// choose and how it is made, one command issued through it, and whether a
// failed operation lost its frame.
#pragma once

#include <cstdint>

#include <dacdrive/ILtc2600.h>
#include <dacdrive/SpidevLtc2600.h>

namespace frontend {

enum class DriverKind { Spi0, Spidev, Simulator };

/// What the command line chose: -s, or --device PATH (with its clock),
/// or neither for SPI0.
struct DriverChoice {
    bool simulator = false;
    const char* device = nullptr;                // --device PATH; null: not given
    uint32_t speedHz = 0;                        // 0: the default clock of the SPI device
    SpidevLtc2600::Lock lock = SpidevLtc2600::Lock::Shared;

    DriverKind kind() const;
};

/// The driver, alive until the process ends (no tear-down runs on exit,
/// so the bus stays configured and the outputs keep their values).
struct Driver {
    ILtc2600* dac = nullptr;
    SpidevLtc2600* spidev = nullptr; // dac, when it is the kernel's SPI device
    DriverKind kind = DriverKind::Spi0;
};

/// Makes the driver. A set-up failure ends the process from inside the
/// driver, by the library's rule (SPI0 and spidev: the message on standard
/// output, status 255; the simulator: its not-running message, status 1).
/// The front end holds the driver made: what it returns stays valid.
const Driver& makeDriver(const DriverChoice& choice);

/// Issues converter command `code` (0 to 4, as voltset -c) on `channel`
/// (0-7 or 15) with `data`; the operation's result (0 or -1).
int issue(ILtc2600& dac, unsigned code, unsigned channel, uint16_t data);

/// Whether a failed operation lost its frame: always on the simulator link,
/// and on the SPI device when the kernel refused the transfer. Otherwise
/// the read-back differed, which the converter's echo of earlier frames
/// explains: the frame went out.
bool frameLost(const Driver& driver, int result);

/// The driver's name as *IDN? gives it: "SPI0", "spidev" or "simulateur".
const char* driverName(DriverKind kind);

} // namespace frontend
