// SPDX-License-Identifier: GPL-3.0-or-later
// The spidev devices' stand-in folders and how a descriptor is known to
// be one of them.
#include "SpidevStandIn.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include <board/Board.h>

#include "RawStat.h"

namespace vboard {

namespace {

// The stand-ins of the run: folders, so that what the emulation does not
// take over (readv, pread, sendfile, a stream's own reads and writes)
// fails with an error rather than passing for the device. Plain data,
// set before any constructor of this file would run: the board is made
// by the library's own constructor.
struct Folder {
    char path[PATH_MAX];
    dev_t dev;
    ino_t ino;
};
Folder standIns[2];
std::atomic<bool> inUse{false};

} // namespace

void setSpidevStandIns(const std::string& folder)
{
    for (int d = 0; d < 2; ++d) {
        struct statx st;
        const std::string path = folder + "/" + (kSpidevPaths[d] + 5);
        if (!folder.empty() && path.size() < sizeof standIns[d].path
            && rawStatx(AT_FDCWD, path.c_str(), 0, &st) == 0 && S_ISDIR(st.stx_mode)) {
            std::memcpy(standIns[d].path, path.c_str(), path.size() + 1);
            standIns[d].dev = deviceOfStatx(st);
            standIns[d].ino = st.stx_ino;
        }
    }
}

int spidevOfDescriptor(int fd)
{
    struct statx st;
    // The system call itself: fstat is this library's too.
    if (fd < 0 || rawStatx(fd, "", AT_EMPTY_PATH, &st) != 0 || !S_ISDIR(st.stx_mode)) {
        return -1;
    }
    for (int d = 0; d < 2; ++d) {
        if (standIns[d].path[0] != '\0' && st.stx_ino == standIns[d].ino && deviceOfStatx(st) == standIns[d].dev) {
            inUse.store(true, std::memory_order_relaxed);
            return d;
        }
    }
    return -1;
}

bool spidevInUse()
{
    return inUse.load(std::memory_order_relaxed);
}

// The access an open asked for is kept in the stand-in's open file itself,
// as its position (1 + O_RDONLY, O_WRONLY or O_RDWR): a folder opens for
// reading only, and the position goes wherever the open file goes (dup,
// fork, execve, a socket), as the kernel's f_mode does. Programs never
// move it: lseek on the device is refused, as spidev refuses it.
void markSpidevAccess(int fd, int access)
{
    // long, as the system call takes it (off_t may be wider on 32-bit).
    syscall(SYS_lseek, fd, static_cast<long>(1 + access), SEEK_SET);
}

int spidevAccessOf(int fd)
{
    const long flags = syscall(SYS_fcntl, fd, F_GETFL);
    if (flags >= 0 && (flags & O_PATH)) {
        return O_PATH;
    }
    const long mark = syscall(SYS_lseek, fd, 0L, SEEK_CUR);
    return mark >= 1 + O_RDONLY && mark <= 1 + O_RDWR ? static_cast<int>(mark - 1) : O_RDWR;
}

const char* spidevStandIn(int device)
{
    return standIns[device].path;
}

void markSpidevInUse()
{
    inUse.store(true, std::memory_order_relaxed);
}

} // namespace vboard
