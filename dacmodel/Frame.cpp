// SPDX-License-Identifier: GPL-3.0-or-later
// The command names of the frame's codes, as the driver's trace prints them.
#include <dacmodel/Frame.h>

namespace dacmodel {

const char* commandName(uint8_t command)
{
    switch (command) {
    case 0:
        return "WRITE_TO_INPUT_REGISTER_N";
    case 1:
        return "UPDATE_DAC_REGISTER_N";
    case 2:
        return "WRITE_TO_INPUT_REGISTER_N_UPDATE_ALL_N";
    case 3:
        return "WRITE_TO_AND_UPDATE_N";
    case 4:
        return "POWER_DOWN_N";
    default:
        return nullptr;
    }
}

} // namespace dacmodel
