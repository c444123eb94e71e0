// SPDX-License-Identifier: GPL-3.0-or-later
// What the board receives from the process it is preloaded into: the trap's
// access lock, the close system call itself, and the spidev stand-ins.
#pragma once

#include <board/Host.h>

namespace vboard {

/// The one host of this process.
Host& processHost();

} // namespace vboard
