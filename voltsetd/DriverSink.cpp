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
    // In ASCII, as the SCPI error text that carries it, which has no room
    // for other bytes; in English, as the other details of that text.
    if (driver_.kind == frontend::DriverKind::Simulator) {
        why = "frame not delivered to the DAC simulator";
    } else {
        why = std::string("the SPI device refused the transfer: ")
            + strerror(driver_.spidev->lastTransferError());
    }
    return false;
}

} // namespace voltsetd
