// SPDX-License-Identifier: GPL-3.0-or-later
// The command names of the frame's codes, as the driver's trace prints them,
// and the words for what an address selects.
#include <dacmodel/Frame.h>

#include <cstdio>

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

std::string channelWords(uint8_t address)
{
    if (address < kChannelCount) {
        return std::string("voie ") + channelName(address);
    }
    if (address == kAddressAll) {
        return "toutes les voies";
    }
    // snprintf, not std::to_string, whose digit table libdacdrive would export.
    char words[32];
    std::snprintf(words, sizeof words, "adresse %u (aucune voie)", static_cast<unsigned>(address));
    return words;
}

} // namespace dacmodel
