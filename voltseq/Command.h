// SPDX-License-Identifier: GPL-3.0-or-later
// One converter command of a sequence, as a line of it decodes, and the
// steps of a sequence: commands and waits.
#pragma once

#include <cstdint>

namespace voltseq {

struct Command {
    uint8_t code = 0;    // 0 to 4, the command numbers of voltset -c
    uint8_t channel = 0; // 0 to 7, or 15 for all channels
    uint16_t data = 0;   // 0 for commands 1 and 4, which carry none
};

/// One step of a sequence: a command to send, or a pause of the time line.
struct Step {
    enum class Kind { Command, Wait };
    Kind kind = Kind::Command;
    voltseq::Command command; // for Command
    uint64_t waitNs = 0;      // for Wait
};

/// True for the commands that carry data (0, 2 and 3).
inline bool takesData(unsigned code)
{
    return code == 0 || code == 2 || code == 3;
}

} // namespace voltseq
