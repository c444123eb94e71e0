// SPDX-License-Identifier: GPL-3.0-or-later
// The state file: a JSON snapshot of the converter, written by simdac and
// by the virtual board, that scripts and tests read. It is replaced
// atomically (temporary file with a short fresh name in the same folder,
// then rename), so a reader always sees one whole snapshot.
//
// Format, one object (numbers are decimal; spacing may vary):
//
//   {"pid": 1234, "accepted": 5, "rejected": 1, "noop": 2, "outside": 0, "channels": [
//     {"name": "A", "input": 65535, "dac": 65535, "powered": true, "volts": 5},
//     ... eight entries, "A" to "H" in that order ...
//   ]}
//
//   pid       process id of the simulator
//   accepted  frames that passed the checks, no-ops included
//   rejected  signals refused (not sent with sigqueue, or bits 31-24 set)
//   noop      accepted frames that selected no channel or used an unused code
//   outside   frames dropped by --local: sent from outside simdac's PID namespace
//   input     input register code, 0-65535
//   dac       DAC register code, 0-65535
//   powered   false once the channel is powered down
//   volts     output voltage, dac x 5 / 65535, nine significant digits; 0 when powered down
#pragma once

#include <sys/types.h>

#include <string>

#include <dacmodel/DacModel.h>

namespace dacmodel {

std::string formatState(pid_t pid, const Tally& tally, const DacModel& model);

/// Checks a state path before the first write. A path that exists must be
/// a regular file or a symbolic link to one; `target` receives the file
/// that the writes replace: the path itself or, for a link, the file it
/// leads to (replaced in its own folder, so that the link stays). Returns
/// false, with `error` set, for anything else.
bool resolveStatePath(const std::string& path, std::string& target, std::string& error);

/// Replaces `path` with `content` atomically. On failure returns false and
/// describes the failure in `error`; `path` is then left as it was.
bool replaceFile(const std::string& path, const std::string& content, std::string& error);

} // namespace dacmodel
