// Opens the file given to --vcd: a VCD of an earlier run of the virtual
// board is continued on its time line, one whose end is damaged is
// refused, anything else is replaced. The emulation reopens it by path.
#pragma once

#include <string>

namespace vboard {

struct VcdFile {
    int fd = -1;      // open for reading and writing, at its end
    std::string path; // absolute
    bool damaged = false;
};

/// False with `error` set when the file cannot be opened (errno's text)
/// or, with `damaged` set, when it is a VCD whose end is cut.
bool openVcd(const std::string& path, VcdFile& out, std::string& error);

} // namespace vboard
