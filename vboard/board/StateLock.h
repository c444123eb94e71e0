// SPDX-License-Identifier: GPL-3.0-or-later
// The lock that makes each access to the shared converter a session of
// one process: a hidden file beside the state file, holding its owner's
// pid, or the state file's folder where that file cannot be made.
#pragma once

#include <string>

#include <board/Host.h>

namespace vboard {

/// Opens the lock of `statePath` (not taken yet); `holdsPid` tells whether
/// it is the file that names its holder. -1 when neither can be opened.
int openStateLock(Host& host, const std::string& statePath, bool& holdsPid);

/// Takes the lock open on `fd`, waiting in short naps with the stop
/// requests deliverable; after a second, says once who holds it. A
/// waiter has it before its holder can take it again. Writes this
/// process's pid in it when `holdsPid`.
void waitForLock(int fd, bool holdsPid);

} // namespace vboard
