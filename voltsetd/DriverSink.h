// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's frames, sent through the daemon's one driver.
#pragma once

#include <frontend/DriverFrontEnd.h>

#include "scpi/Engine.h"

namespace voltsetd {

class DriverSink : public scpi::FrameSink {
public:
    explicit DriverSink(const frontend::Driver& driver) : driver_(driver) {}

    /// Issues the command; false with the cause when the frame was lost
    /// (see frontend::frameLost). A read-back that differs is no loss.
    bool send(int command, int channel, uint16_t value, std::string& why) override;

private:
    frontend::Driver driver_;
};

} // namespace voltsetd
