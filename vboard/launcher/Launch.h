// SPDX-License-Identifier: GPL-3.0-or-later
// Runs PROGRAM with the emulation library preloaded and waits for it.
#pragma once

#include <string>
#include <vector>

#include "Options.h"
#include "RunFolder.h"
#include "VcdFile.h"

namespace vboard {

/// The emulation library next to this program, found from the program's
/// own location (never the current folder or the environment).
std::string emulationLibrary(std::string& error);

/// Starts PROGRAM on the virtual board; returns its exit status, 128+N
/// when signal N ended it, 126 when it cannot be executed, 127 when it is
/// not found. `vcd` is the VCD file (no path for none); the emulation
/// leaves `run`'s mark when a write failed.
int runOnBoard(const Options& options, const std::string& library, const VcdFile& vcd,
               const RunFolder& run);

} // namespace vboard
