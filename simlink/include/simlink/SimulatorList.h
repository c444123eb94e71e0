// SPDX-License-Identifier: GPL-3.0-or-later
// The processes that "pidof simdac" lists: the lookup, and the ids of its
// whole line, each read as the driver has always read the first one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace simlink {

/// Starts "pidof simdac" through the shell, with a pipe that reads its
/// output (popen, mode "r"): the stream, or nullptr when the lookup cannot
/// be started. The caller closes it with pclose when it chooses: the driver
/// does so only after a successful lookup.
FILE* startLookup();

/// Runs the lookup and gives the first line of its output, read by
/// readListedLine(), the pipe closed at once. False when the lookup could
/// not be started.
bool listSimulators(std::string& line);

/// The first line of the lookup's output ("" when there is none), read as
/// the driver has always read it: one fgets of at most 4094 characters.
/// When that read cut the line, the rest is read on, so that an id listed
/// past the first 4094 characters is seen, and the id the cut fell in is
/// read whole. Should the output end in a read error before its line feed,
/// its last id may be cut: that one is dropped.
std::string readListedLine(FILE* lookup);

/// Next id of a pidof line, read with the board's atoi rules (blanks, a
/// sign, digits, saturation at 32 bits); `at` moves past it. Returns 0 at
/// the end of the line or at text that does not begin with a number.
int32_t nextListedId(const char*& at);

/// Walks the ids of a pidof line in the order listed and returns the first
/// for which `take(id)` holds, or 0; it stops at text that is not an id.
template <typename Take>
int32_t firstListedId(const char* line, Take take)
{
    const char* at = line;
    for (int32_t id; (id = nextListedId(at)) != 0;) {
        if (take(id)) {
            return id;
        }
    }
    return 0;
}

} // namespace simlink
