#include "VcdFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Vcd.h"

namespace vboard {

bool openVcd(const std::string& path, VcdFile& out, std::string& error)
{
    const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0666);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    out = VcdFile{fd};
    uint64_t endNs = 0;
    if (vcdFileEnd(fd, endNs)) {
        lseek(fd, 0, SEEK_END); // the emulation continues it
    } else if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        error = std::strerror(errno);
        close(fd);
        return false;
    }
    return true;
}

} // namespace vboard
