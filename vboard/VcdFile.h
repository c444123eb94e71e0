// Opens the file given to --vcd: a VCD of an earlier run of the virtual
// board is continued on its time line, one whose end is damaged is
// refused; any other regular file is replaced when it is the caller's own
// and has no other name. Refused: what is not a regular file (a FIFO, a
// device, a folder), a link that leads nowhere or that another user
// planted, any other file. The emulation reopens it by path.
#pragma once

#include <string>

namespace vboard {

struct VcdFile {
    int fd = -1;      // open for reading and writing, at its end
    std::string path; // absolute, links resolved
    bool damaged = false;
};

/// False with `error` set when the file is refused or cannot be opened;
/// `damaged` set when it is a VCD whose end is cut.
bool openVcd(const std::string& path, VcdFile& out, std::string& error);

} // namespace vboard
