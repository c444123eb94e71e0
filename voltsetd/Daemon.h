// SPDX-License-Identifier: GPL-3.0-or-later
// The daemon once its options are read: the state file, the one driver
// (voltset's and voltseq's front end), the saved levels restored after a
// reboot when asked, the sockets and the front panel, the ready line, and
// serving until a stop signal.
#pragma once

#include "Options.h"

namespace voltsetd {

/// Runs the daemon and gives its exit status. A start that cannot go on
/// ends the process: "voltsetd : <why>" on standard error, status 1 (the
/// driver's own set-up failures by the library's rule).
int runDaemon(const Options& options);

} // namespace voltsetd
