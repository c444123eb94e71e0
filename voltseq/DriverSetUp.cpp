// SPDX-License-Identifier: GPL-3.0-or-later
// voltseq's line when a driver's set-up ends the process.
#include "DriverSetUp.h"

#include <cstdlib>

#include "Diagnostics.h"

namespace voltseq {

namespace {

const char* settingUp = nullptr; // why the run stops, while a set-up lasts

void reportEndedSetUp()
{
    if (settingUp != nullptr) {
        programError(std::string("arrêt avant la fin ; ") + settingUp);
    }
}

} // namespace

DriverSetUp::DriverSetUp(const char* why)
{
    static const bool registered = std::atexit(reportEndedSetUp) == 0;
    (void)registered;
    settingUp = why;
}

DriverSetUp::~DriverSetUp()
{
    settingUp = nullptr;
}

} // namespace voltseq
