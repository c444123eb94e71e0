// One converter command of a sequence, as a line of it decodes.
#pragma once

#include <cstdint>

namespace voltseq {

struct Command {
    uint8_t code = 0;    // 0 to 4, the command numbers of voltset -c
    uint8_t channel = 0; // 0 to 7, or 15 for all channels
    uint16_t data = 0;   // 0 for commands 1 and 4, which carry none
};

/// The frame word the command puts on the link: command code in bits
/// 23-20, channel in bits 19-16, data in bits 15-0.
inline uint32_t frameWord(const Command& c)
{
    return (static_cast<uint32_t>(c.code) << 20) | (static_cast<uint32_t>(c.channel) << 16) | c.data;
}

/// True for the commands that carry data (0, 2 and 3).
inline bool takesData(unsigned code)
{
    return code == 0 || code == 2 || code == 3;
}

} // namespace voltseq
