// SPDX-License-Identifier: GPL-3.0-or-later
// The spidev devices at the C library's entry points: names, opens, stat
// and access, and the calls handed to the board.
#include "SpidevEntry.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "RawStat.h"
#include "SpidevStandIn.h"
#include "StandIn.h"

namespace vboard {

namespace {

int fail(int err)
{
    errno = err;
    return -1;
}

} // namespace

int spidevNamed(int dirfd, const char* path)
{
    if (path == nullptr || *path == '\0') {
        return -1;
    }
    for (int d = 0; d < 2; ++d) {
        if (std::strcmp(path, kSpidevPaths[d]) == 0) {
            return d;
        }
    }
    // The device named as a folder ("spidev0.0/", "spidev0.0/."): the
    // device still, which the open or stat then refuses.
    std::string named = path;
    while (named.size() > 1 && (named.back() == '/' || named.compare(named.size() - 2, 2, "/.") == 0)) {
        named.pop_back();
    }
    if (named != path) {
        return spidevNamed(dirfd, named.c_str());
    }
    // Another name for one of them: relative, through "." or "..", or a
    // link, even one that leads nowhere on this machine.
    const char* last = std::strrchr(path, '/');
    last = last != nullptr ? last + 1 : path;
    struct statx st;
    const bool link = rawStatx(dirfd, path, AT_SYMLINK_NOFOLLOW, &st) == 0 && S_ISLNK(st.stx_mode);
    const bool maybe = link || std::strncmp(last, "spidev0.", 8) == 0
        || std::strstr(path, "/.") != nullptr || *last == '\0' || *last == '.';
    if (!maybe) {
        return -1;
    }
    const std::string name = resolvedName(dirfd, path);
    for (int d = 0; d < 2; ++d) {
        if (name == kSpidevPaths[d]) {
            return d;
        }
    }
    return -1;
}

namespace {

// A name that goes on past the device, as a folder: "spidev0.0/", "spidev0.0/.".
bool namesAFolder(const char* path)
{
    const size_t n = std::strlen(path);
    return (n > 0 && path[n - 1] == '/') || (n > 1 && std::strcmp(path + n - 2, "/.") == 0);
}

} // namespace

bool spidevOpen(Board* board, int dirfd, const char* path, int flags, int& fd)
{
    const int device = spidevNamed(dirfd, path);
    if (device < 0) {
        return false;
    }
    fd = -1;
    if (board == nullptr || spidevStandIn(device)[0] == '\0') {
        errno = ENODEV; // never the real device
        return true;
    }
    // What the kernel answers a character device for: not a folder, and
    // there already.
    if ((flags & O_DIRECTORY) || namesAFolder(path)) {
        errno = ENOTDIR;
        return true;
    }
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
        errno = EEXIST;
        return true;
    }
    const int access = (flags & O_PATH) ? O_PATH : (flags & O_ACCMODE);
    fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, spidevStandIn(device),
                                  O_RDONLY | O_DIRECTORY | (flags & (O_CLOEXEC | O_PATH | O_NONBLOCK))));
    if (fd >= 0) {
        markSpidevInUse();
        if (access != O_PATH) {
            markSpidevAccess(fd, access);
            board->powerOn();
        }
        board->spidevOpened(fd, device, access);
    }
    return true;
}

bool spidevIoctl(Board* board, int fd, unsigned long request, void* arg, int& result)
{
    if (board == nullptr || !spidevInUse() || spidevOfDescriptor(fd) < 0) {
        return false;
    }
    // What the kernel answers before the driver: close-on-exec and
    // non-blocking flags go to the stand-in.
    if (request == FIOCLEX || request == FIONCLEX || request == FIONBIO || request == FIOASYNC) {
        return false;
    }
    result = board->spidevRequest(fd, request, arg);
    return true;
}

bool spidevWrite(Board* board, int fd, const void* data, size_t size, long& result)
{
    if (board == nullptr || !spidevInUse() || spidevOfDescriptor(fd) < 0) {
        return false;
    }
    result = board->spidevWrite(fd, data, size);
    return true;
}

bool spidevRead(Board* board, int fd, void* data, size_t size, long& result)
{
    if (board == nullptr || !spidevInUse() || spidevOfDescriptor(fd) < 0) {
        return false;
    }
    result = board->spidevRead(fd, data, size);
    return true;
}

namespace {

// What the node udev makes for a spidev device shows: a character device
// of spidev's major, 153, read-write for its owner and group; the owner
// is whoever runs the board, which needs no privilege to open it.
void asDeviceNode(struct statx* st, int device)
{
    st->stx_mode = S_IFCHR | 0660;
    st->stx_rdev_major = 153;
    st->stx_rdev_minor = static_cast<unsigned>(device);
    st->stx_size = 0;
    st->stx_blocks = 0;
    st->stx_nlink = 1;
}

} // namespace

bool spidevStat(Board* board, int dirfd, const char* path, int flags, struct statx* st, int& result)
{
    if (board == nullptr || path == nullptr) {
        return false;
    }
    if ((flags & AT_EMPTY_PATH) != 0 && *path == '\0') {
        // The descriptor itself (fstat, fstatat and statx with "").
        const int device = spidevInUse() ? spidevOfDescriptor(dirfd) : -1;
        if (device < 0) {
            return false;
        }
        result = rawStatx(dirfd, "", AT_EMPTY_PATH, st);
        if (result == 0) {
            asDeviceNode(st, device);
        }
        return true;
    }
    const int device = spidevNamed(dirfd, path);
    if (device < 0 || spidevStandIn(device)[0] == '\0') {
        return false;
    }
    struct statx link;
    if ((flags & AT_SYMLINK_NOFOLLOW) != 0 && rawStatx(dirfd, path, AT_SYMLINK_NOFOLLOW, &link) == 0
        && S_ISLNK(link.stx_mode)) {
        return false; // lstat of a link to the device: the link
    }
    if (namesAFolder(path)) {
        result = fail(ENOTDIR);
    } else if (rawStatx(AT_FDCWD, spidevStandIn(device), 0, st) != 0) {
        result = -1;
    } else {
        asDeviceNode(st, device);
        result = 0;
    }
    return true;
}

bool spidevAccess(Board* board, int dirfd, const char* path, int& result)
{
    if (board == nullptr) {
        return false;
    }
    const int device = spidevNamed(dirfd, path);
    if (device < 0 || spidevStandIn(device)[0] == '\0') {
        return false;
    }
    // Read and write for whoever runs the board; no one may execute it.
    result = namesAFolder(path) ? fail(ENOTDIR) : 0;
    return true;
}

void spidevClose(Board* board, int fd)
{
    if (board != nullptr && spidevInUse()) {
        board->spidevClosed(fd);
    }
}

void spidevDup(Board* board, int from, int to)
{
    if (board != nullptr && spidevInUse() && to >= 0 && from != to) {
        board->spidevDuplicated(from, to);
    }
}

} // namespace vboard
