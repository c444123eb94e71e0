// The wall that keeps PROGRAM from the real peripherals whatever the
// preloaded library sees (a system call made directly, a static or setuid
// program started by PROGRAM): vboard and everything it starts run in a
// private mount namespace whose /dev is a copy of the real one without
// mem and gpiomem. Root makes the namespace directly; an ordinary user
// through a user namespace that maps the user to itself, so PROGRAM keeps
// its user and group and the files it writes their owner.
#pragma once

#include <string>

namespace vboard {

/// Moves this process into the walled namespace; false with `error` set
/// when it cannot be built (the file system is then as it was).
bool hideDevices(std::string& error);

} // namespace vboard
