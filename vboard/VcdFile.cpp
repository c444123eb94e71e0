#include "VcdFile.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Vcd.h"

namespace vboard {

bool openVcd(const std::string& path, VcdFile& out, std::string& error)
{
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::string absolute = path;
    char cwd[PATH_MAX];
    if (path[0] != '/' && getcwd(cwd, sizeof cwd) != nullptr) {
        absolute = std::string(cwd) + "/" + path;
    }
    out = VcdFile{fd, absolute, false};
    uint64_t endNs = 0;
    switch (vcdFileState(fd, endNs)) {
    case VcdState::Empty:
    case VcdState::Intact:
        lseek(fd, 0, SEEK_END); // the emulation continues it
        return true;
    case VcdState::Damaged:
        // A write that failed (a full disk) cut it: going on would make a
        // file no reader accepts.
        out.damaged = true;
        error = "sa fin est abîmée (dernière ligne incomplète, écriture interrompue ?) ; "
                "le supprimer ou en donner un autre";
        close(fd);
        out.fd = -1;
        return false;
    case VcdState::Foreign:
        break;
    }
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        error = std::strerror(errno);
        close(fd);
        out.fd = -1;
        return false;
    }
    return true;
}

} // namespace vboard
