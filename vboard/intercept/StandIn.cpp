// SPDX-License-Identifier: GPL-3.0-or-later
// Names resolved to /dev/mem or /dev/gpiomem, and the sealed memory files
// handed out in their place.
#include "StandIn.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <board/LinuxLimits.h>

#include "RawStat.h"

namespace vboard {

namespace {

Peripheral peripheralOfName(const std::string& absolute)
{
    return absolute == "/dev/mem"       ? Peripheral::Mem
        : absolute == "/dev/gpiomem" ? Peripheral::GpioMem
                                     : Peripheral::None;
}

// The folder a relative name starts from: the current one, or dirfd's.
std::string startFolder(int dirfd)
{
    if (dirfd == AT_FDCWD) {
        char cwd[PATH_MAX];
        return getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
    }
    return "/proc/self/fd/" + std::to_string(dirfd);
}

} // namespace

// `path` as an absolute name with every link resolved, even one that
// leads nowhere; "" when its folder does not exist.
std::string resolvedName(int dirfd, const char* path)
{
    std::string whole = path;
    if (whole[0] != '/') {
        whole = startFolder(dirfd) + "/" + whole;
    }
    char resolved[PATH_MAX];
    for (int hops = 0; hops < kMaxSymlinks; ++hops) {
        if (realpath(whole.c_str(), resolved) != nullptr) {
            return resolved;
        }
        while (whole.size() > 1 && whole.back() == '/') {
            whole.pop_back();
        }
        const size_t slash = whole.rfind('/');
        const std::string folder = slash == 0 ? "/" : whole.substr(0, slash);
        const std::string name = whole.substr(slash + 1);
        if (name == "." || name == ".." || realpath(folder.c_str(), resolved) == nullptr) {
            return "";
        }
        const std::string here = std::string(resolved) + (resolved[1] != '\0' ? "/" : "");
        // A link that leads nowhere (yet): where it would lead.
        char target[PATH_MAX];
        const ssize_t n = readlink((here + name).c_str(), target, sizeof target - 1);
        if (n <= 0) {
            return here + name;
        }
        target[n] = '\0';
        whole = target[0] == '/' ? std::string(target) : here + target;
    }
    return "";
}

Peripheral peripheralNamed(int dirfd, const char* path)
{
    if (path == nullptr || *path == '\0') {
        return Peripheral::None;
    }
    const char* last = std::strrchr(path, '/');
    last = last != nullptr ? last + 1 : path;
    struct statx st;
    // The system call itself: fstatat is taken over for spidev's names.
    const bool exists = rawStatx(dirfd, path, AT_SYMLINK_NOFOLLOW, &st) == 0;
    // The memory device (major 1, minor 1) under whatever name.
    if (exists && S_ISCHR(st.stx_mode) && st.stx_rdev_major == 1 && st.stx_rdev_minor == 1) {
        return Peripheral::Mem;
    }
    // Only a name ending in one of the two, a link or a name with a
    // trailing slash or "." / ".." in it needs resolving.
    const bool maybe = std::strcmp(last, "mem") == 0 || std::strcmp(last, "gpiomem") == 0
        || (exists && S_ISLNK(st.stx_mode)) || std::strstr(path, "/.") != nullptr
        || *last == '\0' || *last == '.';
    return maybe ? peripheralOfName(resolvedName(dirfd, path)) : Peripheral::None;
}

namespace {

// The stand-in descriptor: a sealed memory file holding a tag, so that it
// is recognised however it is reached later (dup, fork, exec, /proc).
const char kMemTag[] = "vboard /dev/mem\n";
const char kGpioMemTag[] = "vboard /dev/gpiomem\n";
constexpr int kTagSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

} // namespace

int openStandIn(Peripheral which, int flags)
{
    const char* tag = which == Peripheral::GpioMem ? kGpioMemTag : kMemTag;
    const int fd = memfd_create("vboard", MFD_ALLOW_SEALING | ((flags & O_CLOEXEC) ? MFD_CLOEXEC : 0));
    if (fd < 0) {
        return -1;
    }
    const ssize_t length = static_cast<ssize_t>(std::strlen(tag));
    if (pwrite(fd, tag, static_cast<size_t>(length), 0) != length
        || fcntl(fd, F_ADD_SEALS, kTagSeals) != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

Peripheral standInKind(int fd)
{
    if (fd < 0 || fcntl(fd, F_GET_SEALS) != kTagSeals) {
        return Peripheral::None;
    }
    char text[sizeof kGpioMemTag] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) {
        return Peripheral::None;
    }
    return std::strcmp(text, kMemTag) == 0       ? Peripheral::Mem
        : std::strcmp(text, kGpioMemTag) == 0 ? Peripheral::GpioMem
                                              : Peripheral::None;
}

} // namespace vboard
