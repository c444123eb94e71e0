// SPDX-License-Identifier: GPL-3.0-or-later
// Making the driver, issuing a command, the lost-frame rule.
#include <frontend/DriverFrontEnd.h>

#include <dacdrive/RealLtc2600.h>
#include <dacdrive/SimDac.h>

#include <common/SpeedOption.h>

namespace frontend {

namespace {

// The process's driver, kept reachable until the process ends: it is never
// destroyed (no tear-down runs at exit), and memory checkers then see it
// held, not lost.
Driver made;

} // namespace

DriverKind DriverChoice::kind() const
{
    if (simulator) {
        return DriverKind::Simulator;
    }
    return device == nullptr ? DriverKind::Spi0 : DriverKind::Spidev;
}

const Driver& makeDriver(const DriverChoice& choice)
{
    Driver& d = made;
    d.kind = choice.kind();
    switch (d.kind) {
    case DriverKind::Simulator:
        d.dac = new SimDac();
        break;
    case DriverKind::Spidev: {
        const uint32_t hz = choice.speedHz != 0 ? choice.speedHz : dacdrive_common::kDefaultSpeedHz;
        d.spidev = new SpidevLtc2600(choice.device, hz, choice.lock);
        d.dac = d.spidev;
        break;
    }
    case DriverKind::Spi0:
        d.dac = new RealLtc2600();
        break;
    }
    return d;
}

int issue(ILtc2600& dac, unsigned code, unsigned channel, uint16_t data)
{
    const dacID_t n = static_cast<dacID_t>(channel);
    switch (code) {
    case 0:
        return dac.writeInputReg(n, data);
    case 1:
        return dac.powerUpDacReg(n);
    case 2:
        return dac.updateDacReg(n, data, true);
    case 3:
        return dac.updateDacReg(n, data, false);
    default:
        return dac.powerDownDacReg(n);
    }
}

bool frameLost(const Driver& driver, int result)
{
    if (result == 0) {
        return false;
    }
    return driver.kind == DriverKind::Simulator
        || (driver.spidev != nullptr && driver.spidev->lastTransferError() != 0);
}

const char* driverName(DriverKind kind)
{
    switch (kind) {
    case DriverKind::Simulator:
        return "simulateur";
    case DriverKind::Spidev:
        return "spidev";
    case DriverKind::Spi0:
        break;
    }
    return "SPI0";
}

} // namespace frontend
