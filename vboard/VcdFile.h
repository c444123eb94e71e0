// Opens the file given to --vcd: a VCD of an earlier run of the virtual
// board is continued on its time line; any other regular file is replaced
// when it is the caller's own and has no other name. Refused: what is not
// a regular file (a FIFO, a device, a folder), a link that leads nowhere
// or that another user planted, any other file.
#pragma once

#include <string>

namespace vboard {

struct VcdFile {
    int fd = -1; // open for reading and writing, at its end
};

/// False with `error` set when the file is refused or cannot be opened.
bool openVcd(const std::string& path, VcdFile& out, std::string& error);

} // namespace vboard
