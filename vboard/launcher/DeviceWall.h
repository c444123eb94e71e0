// SPDX-License-Identifier: GPL-3.0-or-later
// The wall that keeps PROGRAM from the real peripherals whatever the
// preloaded library sees (a system call made directly, a static or setuid
// program started by PROGRAM): vboard and everything it starts run in a
// private mount namespace whose /dev is a copy of the real one without
// any device a board program could take for the converter's way in: mem,
// gpiomem, every spidev* (a USB-SPI bridge's on a PC) and gpiochip*. Root makes the namespace directly; an ordinary user
// through a user namespace that maps the user to itself, so PROGRAM keeps
// its user and group and the files it writes their owner.
#pragma once

#include <string>
#include <vector>

namespace vboard {

/// Moves this process into the walled namespace; false with `error` set
/// when it cannot be built (the file system is then as it was).
bool hideDevices(std::string& error);

/// Whether the copy of /dev leaves the entry `name` out.
bool hiddenFromProgram(const char* name);

/// The names of `folder` that the wall copies when `folder` is /dev, in
/// the order read; false with `error` set when it cannot be read.
bool namesCopied(const char* folder, std::vector<std::string>& names, std::string& error);

} // namespace vboard
