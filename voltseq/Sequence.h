// SPDX-License-Identifier: GPL-3.0-or-later
// Running a sequence: every source in order through one driver, created
// at the first command, with the summary line at the end.
#pragma once

#include "Options.h"

namespace voltseq {

/// Checks the files, then sends (or, with --dry-run, prints) every command
/// of every source in order. Returns the exit status: 0 when every command
/// was issued; 1 after a bad line, an unreadable source, a frame the
/// simulator link could not deliver or a transfer the SPI device refused. The drivers' own set-up failures end
/// the process from inside their constructors (255 for SPI0, 1 for the
/// simulator lookup), after voltseq's line "arrêt avant la fin ; ..." on
/// standard error.
int runSequence(const Options& options);

} // namespace voltseq
