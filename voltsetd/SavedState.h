// SPDX-License-Identifier: GPL-3.0-or-later
// The file of --state: what every channel holds, and the boot it was
// written in, so that a restart within the same boot takes the model back
// while a reboot (the chip's power-on reset) does not.
//
// Format, one JSON object (spacing may vary):
//
//   {"boot_id": "0b6c...", "channels": [
//     {"name": "A", "input": 32768, "dac": 32768, "powered": true},
//     ... eight entries, "A" to "H" in that order ...
//   ]}
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <dacmodel/DacModel.h>

namespace voltsetd {

using Channels = std::array<dacmodel::Channel, dacmodel::kChannelCount>;

/// The id of the running boot, read from `path` (the kernel's boot_id).
bool readBootId(const std::string& path, std::string& id, std::string& error);

enum class StateRead { Missing, Loaded, Invalid };

/// Reads a state file. Missing: there is none (nothing else is set).
/// Invalid: it cannot be read or is not such a state (an empty file
/// included), `error` says why.
StateRead readStateFile(const std::string& path, std::string& bootId, Channels& channels,
                        std::string& error);

std::string formatStateFile(const std::string& bootId, const Channels& channels);

/// One frame, as voltset -c -n -d.
struct RestoreFrame {
    int command;
    int channel;
    uint16_t value;
    bool operator==(const RestoreFrame& o) const
    {
        return command == o.command && channel == o.channel && value == o.value;
    }
};

/// The frames that bring a chip out of its power-on state back to `saved`:
/// for each channel A to H, (3, n, dac) when dac is not 0, (0, n, input)
/// when input differs from dac, (4, n) when the channel was off.
std::vector<RestoreFrame> restoreFrames(const Channels& saved);

} // namespace voltsetd
