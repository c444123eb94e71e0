// SPDX-License-Identifier: GPL-3.0-or-later
// SIGINT, SIGTERM and SIGHUP end a run at a command boundary: their handler
// only notes the signal, the run looks at it between two commands, and the
// sleeps of the time line end as soon as one arrives.
#pragma once

#include <cstdint>

namespace voltseq {

/// Installs the handler for the three signals (system calls under way are
/// restarted, so a command being sent is finished).
void catchStopSignals();

/// The stop signal caught, or 0.
int stopSignal();

/// "SIGINT", "SIGTERM" or "SIGHUP".
const char* stopSignalName(int sig);

/// The current CLOCK_MONOTONIC time in nanoseconds.
int64_t monotonicNowNs();

/// Sleeps until `deadlineNs` on CLOCK_MONOTONIC. False, at once or as soon
/// as it arrives, when a stop signal has been caught: the signals are
/// blocked between the look at the flag and the sleep, which unblocks them
/// atomically, so none is missed however long the sleep.
bool sleepUntil(int64_t deadlineNs);

/// Waits until `fd` has something to read (or its end), in the same way.
/// False when a stop signal has been caught.
bool waitReadable(int fd);

} // namespace voltseq
