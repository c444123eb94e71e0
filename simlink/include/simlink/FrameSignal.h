// SPDX-License-Identifier: GPL-3.0-or-later
// The frame signal: the driver queues each frame word to the simulator as
// one SIGRTMIN, the word as the signal's value.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstring>

namespace simlink {

/// SIGRTMIN as the C library reports it when called.
inline int frameSignal() { return SIGRTMIN; }

/// The signal value that carries `word`. The whole value is cleared first:
/// where a pointer is wider than an int, the bytes beyond sival_int would
/// otherwise reach the simulator uninitialised.
inline sigval frameValue(uint32_t word)
{
    sigval value;
    std::memset(&value, 0, sizeof value);
    value.sival_int = static_cast<int>(word);
    return value;
}

/// The word a queued frame signal carries.
inline uint32_t frameWord(const siginfo_t& info) { return static_cast<uint32_t>(info.si_value.sival_int); }

} // namespace simlink
