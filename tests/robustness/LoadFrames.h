// SPDX-License-Identifier: GPL-3.0-or-later
// The frames robust_sender sends, shared with the tests that check what
// arrived: frame i of a stream on `channel` is command i % 5 with a value
// drawn from the channel and i (commands 1 and 4 carry no value).
#pragma once

#include <cstdint>

namespace loadframes {

inline unsigned command(unsigned i) { return i % 5; }

inline uint16_t value(unsigned channel, unsigned i)
{
    return static_cast<uint16_t>(i * 40503u + channel * 7919u + 1);
}

/// The frame word simdac should receive for frame i of the stream.
inline uint32_t word(unsigned channel, unsigned i)
{
    const unsigned cmd = command(i);
    const uint32_t data = cmd == 1 || cmd == 4 ? 0 : value(channel, i);
    return static_cast<uint32_t>(cmd) << 20 | static_cast<uint32_t>(channel) << 16 | data;
}

} // namespace loadframes
