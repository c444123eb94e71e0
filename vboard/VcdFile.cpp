#include "VcdFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Vcd.h"

namespace vboard {

namespace {

std::string errnoText()
{
    return std::strerror(errno);
}

// The file a --vcd path leads to. A link is followed only when its owner
// is the caller or root (one planted by another user in a shared folder
// is refused), and only to somewhere.
bool resolveVcdPath(const std::string& path, std::string& target, std::string& error)
{
    target = path;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        return true;
    }
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        error = "lien d'un autre utilisateur (" + std::to_string(st.st_uid) + ")";
        return false;
    }
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) == nullptr) {
        error = "lien qui ne mène à rien : " + errnoText();
        return false;
    }
    target = real;
    return true;
}

// Continues a VCD of the virtual board, refuses one whose end is cut,
// replaces any other file that is the caller's own and has no other name.
bool checkOrReplace(int fd, const struct stat& st, VcdFile& out, std::string& error)
{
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
    // Anything else is replaced, only when it is the caller's own and has
    // no other name.
    if (st.st_uid != geteuid() || st.st_nlink != 1) {
        close(fd);
        out.fd = -1;
        error = "ni un VCD de vboard ni un fichier à soi seul, il n'est pas remplacé";
        return false;
    }
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        error = errnoText();
        close(fd);
        out.fd = -1;
        return false;
    }
    return true;
}

} // namespace

bool openVcd(const std::string& path, VcdFile& out, std::string& error)
{
    std::string target;
    if (!resolveVcdPath(path, target, error)) {
        return false;
    }
    // Never through a link, never blocking on a FIFO or a terminal; a new
    // file is created, exclusively, only where nothing is.
    // PROGRAM's emulation opens it again by path.
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = open(target.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        fd = open(target.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd < 0 && errno == EEXIST) {
            fd = open(target.c_str(), flags); // another run created it meanwhile
        }
    }
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        error = errno == ELOOP ? "lien symbolique refusé"
            : errno == EISDIR  ? "ce n'est pas un fichier ordinaire"
                               : errnoText();
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        error = "ce n'est pas un fichier ordinaire";
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::string absolute = target;
    char cwd[PATH_MAX];
    if (target[0] != '/' && getcwd(cwd, sizeof cwd) != nullptr) {
        absolute = std::string(cwd) + "/" + target;
    }
    out = VcdFile{fd, absolute, false};
    // Under the lock the emulation writes under: another run may be
    // appending to it right now.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    const bool ok = checkOrReplace(fd, st, out, error);
    if (out.fd >= 0) {
        flock(fd, LOCK_UN);
    }
    return ok;
}

} // namespace vboard
