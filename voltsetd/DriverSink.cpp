// SPDX-License-Identifier: GPL-3.0-or-later
// One frame through the driver, and why it was lost.
#include "DriverSink.h"

#include <cstring>

namespace voltsetd {

bool DriverSink::send(int command, int channel, uint16_t value, std::string& why)
{
    const int result = frontend::issue(*driver_.dac, static_cast<unsigned>(command),
                                       static_cast<unsigned>(channel), value);
    if (!frontend::frameLost(driver_, result)) {
        return true;
    }
    if (driver_.kind == frontend::DriverKind::Simulator) {
        why = "trame non remise au simulateur de DAC";
    } else {
        // A lost frame is one the simulator did not get or the kernel's SPI device refused. With
        // the simulator ruled out above, the cause is read from spidev, before another transfer
        // can replace it.
        why = std::string("transfert refusé par le périphérique SPI : ")
            + strerror(driver_.spidev->lastTransferError());
    }
    return false;
}

} // namespace voltsetd
