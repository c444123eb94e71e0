// Opens the file given to --vcd: a VCD of an earlier run of the virtual
// board is continued on its time line, anything else is replaced.
#pragma once

#include <string>

namespace vboard {

struct VcdFile {
    int fd = -1; // open for reading and writing, at its end
};

/// False with `error` set (errno's text) when the file cannot be opened.
bool openVcd(const std::string& path, VcdFile& out, std::string& error);

} // namespace vboard
