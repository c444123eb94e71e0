#include "VcdFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
    std::string text;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    out = VcdFile{fd, false, 0};
    const size_t last = text.rfind("\n#");
    if (n == 0 && text.compare(0, std::strlen(kVcdHeaderStart), kVcdHeaderStart) == 0
        && last != std::string::npos) {
        out.continues = true;
        out.endNs = std::strtoull(text.c_str() + last + 2, nullptr, 10);
        lseek(fd, 0, SEEK_END);
    } else if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        error = std::strerror(errno);
        close(fd);
        return false;
    }
    return true;
}

} // namespace vboard
