// SPDX-License-Identifier: GPL-3.0-or-later
// The checks every program makes of the options that choose its driver,
// with their messages. Each program calls them where its own order of
// checks puts them, and reports them through its option errors.
#pragma once

namespace frontend {

/// The refusal of a --device argument as it is read: an empty path names
/// no device. Null when `path` is one.
const char* devicePathProblem(const char* path);

/// The refusal of a command line that names two drivers: -s and --device
/// exclude each other. Null when it names one at most.
const char* driverConflict(bool simulator, bool device);

} // namespace frontend
