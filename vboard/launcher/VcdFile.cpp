// SPDX-License-Identifier: GPL-3.0-or-later
#include "VcdFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <board/LinuxLimits.h>
#include <board/VcdFormat.h>

namespace vboard {

namespace {

std::string errnoText()
{
    return std::strerror(errno);
}

// The folder and name a --vcd path leads to, resolved one component at a
// time: every link on the way, a folder's or the file's, in a chain or
// not, is followed only when its owner is the caller or root (one planted
// by another user in a shared folder is refused), and only to somewhere.
// `dirFd` is then an open folder (or AT_FDCWD) and `name` one component.
bool resolveVcdPath(const std::string& path, int& dirFd, std::string& name, std::string& error)
{
    std::string rest = path;
    dirFd = AT_FDCWD;
    int links = 0;
    bool fileIsLink = false; // what is left comes from the file's own link
    auto enter = [&](int fd) {
        if (dirFd != AT_FDCWD) {
            close(dirFd);
        }
        dirFd = fd;
    };
    auto fail = [&](const std::string& why) {
        enter(AT_FDCWD);
        error = why;
        return false;
    };
    for (;;) {
        if (!rest.empty() && rest[0] == '/') {
            const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (root < 0) {
                return fail(errnoText());
            }
            enter(root);
            rest.erase(0, rest.find_first_not_of('/'));
            if (rest.empty()) {
                name = ".";
                return true;
            }
        }
        const size_t slash = rest.find('/');
        const std::string part = rest.substr(0, slash);
        std::string after;
        if (slash != std::string::npos) {
            const size_t from = rest.find_first_not_of('/', slash);
            after = from == std::string::npos ? "" : rest.substr(from);
        }
        const bool last = slash == std::string::npos;
        struct stat st;
        if (fstatat(dirFd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && fileIsLink) {
                return fail("lien qui ne mène à rien : " + errnoText());
            }
            if (errno == ENOENT && last) {
                name = part; // created there
                return true;
            }
            return fail(errnoText());
        }
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != geteuid() && st.st_uid != 0) {
                return fail("lien d'un autre utilisateur (" + std::to_string(st.st_uid) + ")");
            }
            if (++links > kMaxSymlinks) {
                errno = ELOOP;
                return fail(errnoText());
            }
            char target[PATH_MAX];
            const ssize_t n = readlinkat(dirFd, part.c_str(), target, sizeof target - 1);
            if (n <= 0) {
                return fail(errnoText());
            }
            target[n] = '\0';
            fileIsLink = fileIsLink || last;
            rest = std::string(target) + (last ? "" : "/" + after);
            if (last && !rest.empty() && rest.back() == '/') {
                rest.pop_back();
            }
            continue;
        }
        if (last || after.empty()) {
            name = part;
            return true;
        }
        const int next = openat(dirFd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            return fail(errnoText());
        }
        enter(next);
        rest = after;
    }
}

// Continues a VCD of the virtual board or an empty file, refuses one whose
// end is cut and any other file.
bool checkOrReplace(int fd, VcdFile& out, std::string& error)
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
    // Anything else holds something that is not the board's: never
    // emptied, whoever owns it.
    close(fd);
    out.fd = -1;
    error = "ni vide ni un VCD de vboard, il n'est pas remplacé ; le supprimer ou en donner un autre";
    return false;
}

} // namespace

bool openVcd(const std::string& path, VcdFile& out, std::string& error)
{
    int dirFd = AT_FDCWD;
    std::string name;
    if (!resolveVcdPath(path, dirFd, name, error)) {
        return false;
    }
    // Never through a link, never blocking on a FIFO or a terminal; a new
    // file is created, exclusively, only where nothing is.
    // PROGRAM's emulation opens it again by path, and checks it is this file.
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = openat(dirFd, name.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        fd = openat(dirFd, name.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd < 0 && errno == EEXIST) {
            fd = openat(dirFd, name.c_str(), flags); // another run created it meanwhile
        }
    }
    const int openErrno = errno;
    if (dirFd != AT_FDCWD) {
        close(dirFd);
    }
    errno = openErrno;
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
    // The name the kernel gives the open file: absolute, links resolved.
    char absolute[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(self.c_str(), absolute, sizeof absolute - 1);
    if (n <= 0) {
        error = errnoText();
        close(fd);
        return false;
    }
    absolute[n] = '\0';
    out = VcdFile{fd, absolute, false, st.st_dev, st.st_ino};
    // Under the lock the emulation writes under: another run may be
    // appending to it right now.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    const bool ok = checkOrReplace(fd, out, error);
    if (out.fd >= 0) {
        flock(fd, LOCK_UN);
    }
    return ok;
}

} // namespace vboard
