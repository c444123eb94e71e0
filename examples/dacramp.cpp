// SPDX-License-Identifier: GPL-3.0-or-later
// dacramp: drives the simulator through SimDac. Writes a ramp of codes on
// one channel (write and update, command 3), then powers channel H down.
//
//   simdac &
//   dacramp [CHANNEL [STEPS]]     CHANNEL 0-6 (A-G), default 0; STEPS >= 1
//
// Each operation prints the driver's three-line trace and the line of the
// simulator driver. The exit status is 0 when every frame was queued.
#include <dacdrive/ILtc2600.h>
#include <dacdrive/SimDac.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char* argv[])
{
    const int channel = argc > 1 ? std::atoi(argv[1]) : 0;
    const int steps = argc > 2 ? std::atoi(argv[2]) : 4;
    if (channel < 0 || channel > 6 || steps < 1) {
        std::fprintf(stderr, "usage : %s [CANAL 0-6 [PAS >= 1]]\n", argv[0]);
        return 2;
    }

    // Ends the process with status 1 when no simdac runs.
    std::unique_ptr<ILtc2600> dac = std::make_unique<SimDac>();

    int failures = 0;
    const auto id = static_cast<dacID_t>(channel);
    for (int i = 0; i <= steps; ++i) {
        const auto code = static_cast<uint16_t>(65535L * i / steps);
        failures += dac->updateDacReg(id, code, false) != 0;
    }
    failures += dac->powerDownDacReg(static_cast<dacID_t>(7)) != 0;
    return failures == 0 ? 0 : 1;
}
