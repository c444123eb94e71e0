// SPDX-License-Identifier: GPL-3.0-or-later
// Opens the file given to --vcd: a VCD of an earlier run of the virtual
// board is continued on its time line, one whose end is damaged is
// refused, an empty one is written. Refused: any other file (never
// emptied), what is not a regular file (a FIFO, a device, a folder), a
// path through a link, at any step, that leads nowhere or that another
// user planted. The emulation reopens it by path and checks it is the
// same file.
#pragma once

#include <sys/types.h>

#include <string>

namespace vboard {

struct VcdFile {
    int fd = -1;      // open for reading and writing, at its end
    std::string path; // absolute, links resolved
    bool damaged = false;
    dev_t device = 0; // which file it is, for the emulation's check
    ino_t inode = 0;
};

/// False with `error` set when the file is refused or cannot be opened;
/// `damaged` set when it is a VCD whose end is cut.
bool openVcd(const std::string& path, VcdFile& out, std::string& error);

} // namespace vboard
