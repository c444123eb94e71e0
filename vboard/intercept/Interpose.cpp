// SPDX-License-Identifier: GPL-3.0-or-later
// The C library entry points through which the bcm2835 library reaches
// the board, taken over in the preloaded library:
//   fopen("/proc/device-tree/soc/ranges")  the ranges of a BCM2835 board
//   every by-name open (open, openat, their  a stand-in descriptor for
//   64-bit and fortified forms, creat,       /dev/mem and /dev/gpiomem;
//   fopen, _IO_fopen, freopen)               the real devices are never
//                                            opened
//   mmap of that descriptor                the trapped peripheral block
//   munmap, mremap                         their counterparts
//   write from the block                   the registers' values
//   fopen("/proc/device-tree/compatible")  the board and its SoC
//   every by-name open of /dev/spidev0.0   the emulated spidev devices
//   and /dev/spidev0.1; ioctl, read,       (SpidevEntry.h)
//   write, lseek, close, dup, dup2, dup3,
//   fcntl, stat, statx, access, recvmsg
// On a Pi 5 (vboard --soc bcm2712) there is no BCM2835 peripheral block:
// the ranges file is missing and /dev/mem and /dev/gpiomem are refused.
//   geteuid                                0, for the call made from inside
//                                          bcm2835_init only
// The board is set up when the library is loaded and finished at exit.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <board/Board.h>

#include "NextSymbol.h"
#include "ProcessHost.h"
#include "RawStat.h"
#include "SpidevEntry.h"
#include "SpidevStandIn.h"
#include "StandIn.h"
#include "Trap.h"

namespace {

using vboard::next;
using vboard::Peripheral;

vboard::Board* board = nullptr;
vboard::Soc soc = vboard::Soc::Bcm2835; // the board vboard was asked for
pid_t boardPid = 0; // the process that loaded it: a forked child does not finish the board

// The object (program or library) whose code opened the device-tree
// ranges: the bcm2835 library, which asks geteuid right after.
const void* rangesReader = nullptr;

const void* objectOf(const void* address)
{
    Dl_info info;
    return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

// ---- opening a file by name ------------------------------------------------
//
// Every C library function that opens a file by its name comes through
// openByName, the one place that decides what the board answers itself.

// The one decision for every by-name open: true with `fd` set (or -1 and
// errno) when the board answers the open itself; false to let the C
// library's own function go on.
bool openByName(int dirfd, const char* path, int flags, int& fd)
{
    const Peripheral which = vboard::peripheralNamed(dirfd, path);
    if (which == Peripheral::None) {
        return vboard::spidevOpen(board, dirfd, path, flags, fd);
    }
    if (board == nullptr) {
        fd = -1;
        errno = EACCES; // never the real device
    } else if (soc == vboard::Soc::Bcm2712) {
        vboard::Board::message(std::string("carte BCM2712 : pas de bloc de périphériques BCM2835, ")
                               + (which == Peripheral::GpioMem ? "/dev/gpiomem" : "/dev/mem")
                               + " refusé");
        fd = -1;
        errno = ENODEV;
    } else {
        fd = vboard::openStandIn(which, flags);
    }
    return true;
}

mode_t modeArgument(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

// open, open64, __open, __open64 and the fortified __open_2, __open64_2.
int openWith(const char* name, const char* path, int flags, mode_t mode)
{
    int fd = -1;
    if (openByName(AT_FDCWD, path, flags, fd)) {
        return fd;
    }
    using Fn = int (*)(const char*, int, ...);
    return next<Fn>(name)(path, flags, mode);
}

// openat, openat64 and the fortified __openat_2, __openat64_2.
int openatWith(const char* name, int dirfd, const char* path, int flags, mode_t mode)
{
    int fd = -1;
    if (openByName(dirfd, path, flags, fd)) {
        return fd;
    }
    using Fn = int (*)(int, const char*, int, ...);
    return next<Fn>(name)(dirfd, path, flags, mode);
}

int creatWith(const char* name, const char* path, mode_t mode)
{
    int fd = -1;
    if (openByName(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, fd)) {
        return fd;
    }
    using Fn = int (*)(const char*, mode_t);
    return next<Fn>(name)(path, mode);
}

// The open flags a stdio mode stands for.
int flagsOfMode(const char* mode)
{
    int flags = 0;
    if (mode != nullptr) {
        flags = mode[0] == 'r' ? O_RDONLY : O_WRONLY | O_CREAT;
        for (const char* m = mode; *m != '\0'; ++m) {
            flags = *m == '+' ? (flags & ~O_WRONLY) | O_RDWR : *m == 'e' ? flags | O_CLOEXEC : flags;
        }
    }
    return flags;
}

// A file of the board's device tree as a stream; nullptr with ENOENT when
// the board has no such file.
FILE* openDeviceTree(const std::string& name)
{
    // One buffer per file, as each stays readable while its stream is open.
    static char ranges[64], compatible[64];
    char* const copy = name == "soc/ranges" ? ranges : compatible;
    std::string contents;
    if (!vboard::deviceTreeFile(soc, name, contents) || contents.size() > sizeof ranges) {
        errno = ENOENT;
        return nullptr;
    }
    std::memcpy(copy, contents.data(), contents.size());
    return fmemopen(copy, contents.size(), "r");
}

// fopen and fopen64.
FILE* fopenWith(const char* name, const char* path, const char* mode, const void* caller)
{
    if (path != nullptr && std::strcmp(path, "/proc/device-tree/compatible") == 0) {
        return openDeviceTree("compatible");
    }
    if (path != nullptr && std::strcmp(path, "/proc/device-tree/soc/ranges") == 0) {
        FILE* ranges = openDeviceTree("soc/ranges");
        if (ranges != nullptr) {
            rangesReader = objectOf(caller);
        }
        return ranges;
    }
    int fd = -1;
    if (openByName(AT_FDCWD, path, flagsOfMode(mode), fd)) {
        // A spidev stand-in is a folder, opened for reading only: its
        // stream's own reads and writes fail, as nothing of stdio's
        // reaches the emulation.
        const bool spidev = vboard::spidevOfDescriptor(fd) >= 0;
        const char* const streamMode = !spidev ? mode : std::strchr(mode, 'e') ? "re" : "r";
        FILE* stream = fd >= 0 ? fdopen(fd, streamMode) : nullptr;
        if (fd >= 0 && stream == nullptr) {
            close(fd);
        }
        return stream;
    }
    using Fn = FILE* (*)(const char*, const char*);
    return next<Fn>(name)(path, mode);
}

// freopen and freopen64: the stand-in takes the stream's descriptor.
FILE* freopenWith(const char* name, const char* path, const char* mode, FILE* stream)
{
    int fd = -1;
    if (stream != nullptr && openByName(AT_FDCWD, path, flagsOfMode(mode), fd)) {
        fflush(stream);
        const int target = fileno(stream);
        if (fd < 0 || target < 0 || dup3(fd, target, flagsOfMode(mode) & O_CLOEXEC) < 0) {
            const int err = errno;
            if (fd >= 0) {
                close(fd);
            }
            fclose(stream); // as freopen does when the new open fails
            errno = err;
            return nullptr;
        }
        close(fd);
        clearerr(stream);
        return stream;
    }
    using Fn = FILE* (*)(const char*, const char*, FILE*);
    return next<Fn>(name)(path, mode, stream);
}

// A mapping of one of the devices, as the kernel gives it: the offset on a
// page boundary (EINVAL otherwise), whole pages.
void* mapPeripheral(Peripheral which, size_t length, uint64_t offset)
{
    if (board == nullptr || length == 0 || (offset & (vboard::kPageSize - 1)) != 0) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    // /dev/mem is addressed by ARM physical address, /dev/gpiomem from the
    // GPIO block's start.
    const uint32_t blockOffset = which == Peripheral::GpioMem
        ? vboard::Board::kGpioOffset + static_cast<uint32_t>(offset)
        : static_cast<uint32_t>(offset - vboard::Board::kPeripheralBase);
    board->powerOn();
    const size_t pages = (length + vboard::kPageSize - 1) & ~(vboard::kPageSize - 1);
    void* p = vboard::trapMap(board->bus(), pages, blockOffset);
    if (p == MAP_FAILED && errno == ENOMEM) {
        vboard::Board::message("projection du bloc des périphériques refusée : plus de "
                               + std::to_string(vboard::kMaxTrapRegions)
                               + " projections à la fois");
        errno = ENOMEM;
    }
    return p;
}

// Start and size of bcm2835_init, when the program makes it visible.
bool initKnown(uintptr_t& start, uintptr_t& size)
{
    static uintptr_t symStart = 0, symSize = 0;
    static bool looked = false;
    if (!looked) {
        looked = true;
        void* sym = dlsym(RTLD_DEFAULT, "bcm2835_init");
        Dl_info info;
        void* entry = nullptr;
        if (sym != nullptr && dladdr1(sym, &info, &entry, RTLD_DL_SYMENT) != 0
            && entry != nullptr) {
            symStart = reinterpret_cast<uintptr_t>(sym);
            symSize = static_cast<const ElfW(Sym)*>(entry)->st_size;
        }
    }
    start = symStart;
    size = symSize;
    return size != 0;
}

// Whether a geteuid call returning to `returnAddress` is the bcm2835
// library's root check: a return into bcm2835_init where the program
// exports it (voltset does); otherwise the first call from the object that
// has just read the device-tree ranges, as bcm2835_init does.
bool isRootCheck(const void* returnAddress)
{
    uintptr_t start = 0, size = 0;
    if (initKnown(start, size)) {
        return reinterpret_cast<uintptr_t>(returnAddress) - start < size;
    }
    if (rangesReader != nullptr && objectOf(returnAddress) == rangesReader) {
        rangesReader = nullptr;
        return true;
    }
    return false;
}

__attribute__((constructor)) void setUp()
{
    vboard::BoardConfig config = vboard::configFromEnvironment();
    soc = config.soc;
    if (!vboard::trapSupported()) {
        vboard::Board::message(
            "l'émulation de la carte ne fonctionne que sur x86_64 ; /dev/mem reste fermé");
        return;
    }
    vboard::setSpidevStandIns(config.spidevFolder);
    // Never destroyed: it must outlive every exit handler, until tearDown.
    board = vboard::makeBoard(std::move(config), vboard::processHost()).release();
    boardPid = getpid();
    // The board's spidev lock is taken before the trap's access lock and
    // given back after it.
    pthread_atfork(
        [] {
            board->forkPrepare();
            vboard::trapForkPrepare();
        },
        [] {
            vboard::trapForkParent();
            board->forkParent();
        },
        [] {
            vboard::trapForkChild();
            board->forkChild();
        });
}

__attribute__((destructor)) void tearDown()
{
    // Not in a process cloned past fork(2) (whose state is its parent's).
    if (board != nullptr && (getpid() == boardPid || board->forked())) {
        board->finish();
    }
}

// A spidev device's stat, for stat, lstat, fstatat and fstat below, in
// the caller's structure.
template <typename Stat>
bool spidevStatInto(int dirfd, const char* path, int flags, Stat* st, int& result)
{
    struct statx x;
    if (!vboard::spidevStat(board, dirfd, path, flags, &x, result)) {
        return false;
    }
    if (result == 0) {
        vboard::toStat(x, st);
    }
    return true;
}

} // namespace

extern "C" {

#define VBOARD_EXPORT __attribute__((visibility("default")))

VBOARD_EXPORT FILE* fopen(const char* path, const char* mode)
{
    return fopenWith("fopen", path, mode, __builtin_return_address(0));
}

VBOARD_EXPORT FILE* fopen64(const char* path, const char* mode)
{
    return fopenWith("fopen64", path, mode, __builtin_return_address(0));
}

// The C library's older name of fopen.
VBOARD_EXPORT FILE* _IO_fopen(const char* path, const char* mode)
{
    return fopenWith("_IO_fopen", path, mode, __builtin_return_address(0));
}

VBOARD_EXPORT FILE* freopen(const char* path, const char* mode, FILE* stream)
{
    return freopenWith("freopen", path, mode, stream);
}

VBOARD_EXPORT FILE* freopen64(const char* path, const char* mode, FILE* stream)
{
    return freopenWith("freopen64", path, mode, stream);
}

// The variadic opens: the mode is there only with O_CREAT or O_TMPFILE.
#define VBOARD_OPEN(fn)                                            \
    VBOARD_EXPORT int fn(const char* path, int flags, ...)         \
    {                                                              \
        va_list ap;                                                \
        va_start(ap, flags);                                       \
        const mode_t mode = modeArgument(flags, ap);               \
        va_end(ap);                                                \
        return openWith(#fn, path, flags, mode);                   \
    }
#define VBOARD_OPENAT(fn)                                                  \
    VBOARD_EXPORT int fn(int dirfd, const char* path, int flags, ...)      \
    {                                                                      \
        va_list ap;                                                        \
        va_start(ap, flags);                                               \
        const mode_t mode = modeArgument(flags, ap);                       \
        va_end(ap);                                                        \
        return openatWith(#fn, dirfd, path, flags, mode);                  \
    }
VBOARD_OPEN(open)
VBOARD_OPEN(open64)
VBOARD_OPEN(__open)
VBOARD_OPEN(__open64)
VBOARD_OPENAT(openat)
VBOARD_OPENAT(openat64)

// The fortified forms (_FORTIFY_SOURCE), without a mode.
VBOARD_EXPORT int __open_2(const char* path, int flags)
{
    return openWith("__open_2", path, flags, 0);
}

VBOARD_EXPORT int __open64_2(const char* path, int flags)
{
    return openWith("__open64_2", path, flags, 0);
}

VBOARD_EXPORT int __openat_2(int dirfd, const char* path, int flags)
{
    return openatWith("__openat_2", dirfd, path, flags, 0);
}

VBOARD_EXPORT int __openat64_2(int dirfd, const char* path, int flags)
{
    return openatWith("__openat64_2", dirfd, path, flags, 0);
}

VBOARD_EXPORT int creat(const char* path, mode_t mode)
{
    return creatWith("creat", path, mode);
}

VBOARD_EXPORT int creat64(const char* path, mode_t mode)
{
    return creatWith("creat64", path, mode);
}

VBOARD_EXPORT void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    const Peripheral which = vboard::standInKind(fd);
    if (which != Peripheral::None) {
        return mapPeripheral(which, length, static_cast<uint64_t>(offset));
    }
    using Fn = void* (*)(void*, size_t, int, int, int, off_t);
    static const Fn real = next<Fn>("mmap");
    return real(addr, length, prot, flags, fd, offset);
}

VBOARD_EXPORT void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off64_t offset)
{
    const Peripheral which = vboard::standInKind(fd);
    if (which != Peripheral::None) {
        return mapPeripheral(which, length, static_cast<uint64_t>(offset));
    }
    using Fn = void* (*)(void*, size_t, int, int, int, off64_t);
    static const Fn real = next<Fn>("mmap64");
    return real(addr, length, prot, flags, fd, offset);
}

VBOARD_EXPORT int munmap(void* addr, size_t length)
{
    if (vboard::trapUnmap(addr)) {
        return 0;
    }
    using Fn = int (*)(void*, size_t);
    static const Fn real = next<Fn>("munmap");
    return real(addr, length);
}

// As for /dev/mem, whose mapping cannot grow: a block moved or shrunk
// stays on the board, one made larger is refused with EFAULT.
VBOARD_EXPORT void* mremap(void* old, size_t oldSize, size_t newSize, int flags, ...)
{
    void* wanted = nullptr;
    if (flags & MREMAP_FIXED) {
        va_list ap;
        va_start(ap, flags);
        wanted = va_arg(ap, void*);
        va_end(ap);
    }
    void* moved = nullptr;
    if (vboard::trapRemap(old, oldSize, newSize, flags, wanted, moved)) {
        return moved;
    }
    using Fn = void* (*)(void*, size_t, size_t, int, ...);
    static const Fn real = next<Fn>("mremap");
    return real(old, oldSize, newSize, flags, wanted);
}

// The kernel copies what write(2) sends straight from the mapping, so a
// register pointer sends the registers' values, read as the chip reads
// them.
VBOARD_EXPORT ssize_t write(int fd, const void* data, size_t size)
{
    using Fn = ssize_t (*)(int, const void*, size_t);
    static const Fn real = next<Fn>("write");
    long sent = 0;
    if (vboard::spidevWrite(board, fd, data, size, sent)) {
        return sent;
    }
    if (vboard::trapCovers(data, size)) {
        std::vector<unsigned char> copy(size);
        if (!vboard::trapReadInto(data, size, copy.data())) {
            errno = EFAULT;
            return -1;
        }
        return real(fd, copy.data(), size);
    }
    return real(fd, data, size);
}

// read(2) on a spidev device: a transfer that clocks out zeroes.
VBOARD_EXPORT ssize_t read(int fd, void* data, size_t size)
{
    long got = 0;
    if (vboard::spidevRead(board, fd, data, size, got)) {
        return got;
    }
    using Fn = ssize_t (*)(int, void*, size_t);
    static const Fn real = next<Fn>("read");
    return real(fd, data, size);
}

// The spidev devices keep count of their descriptors (a last close
// forgets the device's speed) and of their duplicates.
VBOARD_EXPORT int close(int fd)
{
    vboard::spidevClose(board, fd);
    using Fn = int (*)(int);
    static const Fn real = next<Fn>("close");
    return real(fd);
}

VBOARD_EXPORT int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    int result;
    if (vboard::spidevIoctl(board, fd, request, arg, result)) {
        return result;
    }
    using Fn = int (*)(int, unsigned long, void*);
    static const Fn real = next<Fn>("ioctl");
    return real(fd, request, arg);
}

// stat and access on the spidev devices' names, and fstat of their
// descriptors, show character devices, as the kernel shows the nodes.
// Each fills the structure its caller has (stat, stat64, statx), from
// spidevStatInto above.
#define VBOARD_STATAT(fn, statType)                                                   \
    VBOARD_EXPORT int fn(int dirfd, const char* path, struct statType* st, int flags) \
    {                                                                                 \
        int result = 0;                                                               \
        if (spidevStatInto(dirfd, path, flags, st, result)) {                         \
            return result;                                                            \
        }                                                                             \
        using Fn = int (*)(int, const char*, struct statType*, int);                  \
        static const Fn real = next<Fn>(#fn);                                         \
        return real(dirfd, path, st, flags);                                          \
    }
#define VBOARD_STAT(fn, statType, flags)                                              \
    VBOARD_EXPORT int fn(const char* path, struct statType* st)                       \
    {                                                                                 \
        int result = 0;                                                               \
        if (spidevStatInto(AT_FDCWD, path, flags, st, result)) {                      \
            return result;                                                            \
        }                                                                             \
        using Fn = int (*)(const char*, struct statType*);                            \
        static const Fn real = next<Fn>(#fn);                                         \
        return real(path, st);                                                        \
    }
#define VBOARD_FSTAT(fn, statType)                                                    \
    VBOARD_EXPORT int fn(int fd, struct statType* st)                                 \
    {                                                                                 \
        int result = 0;                                                               \
        if (spidevStatInto(fd, "", AT_EMPTY_PATH, st, result)) {                      \
            return result;                                                            \
        }                                                                             \
        using Fn = int (*)(int, struct statType*);                                    \
        static const Fn real = next<Fn>(#fn);                                         \
        return real(fd, st);                                                          \
    }
VBOARD_STAT(stat, stat, 0)
VBOARD_STAT(stat64, stat64, 0)
VBOARD_STAT(lstat, stat, AT_SYMLINK_NOFOLLOW)
VBOARD_STAT(lstat64, stat64, AT_SYMLINK_NOFOLLOW)
VBOARD_STATAT(fstatat, stat)
VBOARD_STATAT(fstatat64, stat64)
VBOARD_FSTAT(fstat, stat)
VBOARD_FSTAT(fstat64, stat64)

VBOARD_EXPORT int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* st)
{
    int result = 0;
    struct statx x;
    if (vboard::spidevStat(board, dirfd, path, flags, &x, result)) {
        if (result == 0) {
            *st = x;
        }
        return result;
    }
    using Fn = int (*)(int, const char*, int, unsigned int, struct statx*);
    static const Fn real = next<Fn>("statx");
    return real(dirfd, path, flags, mask, st);
}

VBOARD_EXPORT int access(const char* path, int mode)
{
    int result = 0;
    if (vboard::spidevAccess(board, AT_FDCWD, path, result)) {
        return (mode & X_OK) ? (errno = EACCES, -1) : result;
    }
    using Fn = int (*)(const char*, int);
    static const Fn real = next<Fn>("access");
    return real(path, mode);
}

VBOARD_EXPORT int faccessat(int dirfd, const char* path, int mode, int flags)
{
    int result = 0;
    if (vboard::spidevAccess(board, dirfd, path, result)) {
        return (mode & X_OK) ? (errno = EACCES, -1) : result;
    }
    using Fn = int (*)(int, const char*, int, int);
    static const Fn real = next<Fn>("faccessat");
    return real(dirfd, path, mode, flags);
}

// A spidev descriptor received over a socket (SCM_RIGHTS) is the device in
// this process too.
VBOARD_EXPORT ssize_t recvmsg(int fd, struct msghdr* m, int flags)
{
    using Fn = ssize_t (*)(int, struct msghdr*, int);
    static const Fn real = next<Fn>("recvmsg");
    const ssize_t got = real(fd, m, flags);
    if (got >= 0 && board != nullptr && m != nullptr && m->msg_control != nullptr) {
        const int saved = errno;
        for (cmsghdr* c = CMSG_FIRSTHDR(m); c != nullptr; c = CMSG_NXTHDR(m, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
                continue;
            }
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int received;
                std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
                vboard::spidevOfDescriptor(received); // marks the process as holding one
            }
        }
        errno = saved;
    }
    return got;
}

// A duplicate of a spidev descriptor is the same device.
VBOARD_EXPORT int dup(int fd)
{
    using Fn = int (*)(int);
    static const Fn real = next<Fn>("dup");
    const int copy = real(fd);
    vboard::spidevDup(board, fd, copy);
    return copy;
}

VBOARD_EXPORT int dup2(int fd, int to)
{
    using Fn = int (*)(int, int);
    static const Fn real = next<Fn>("dup2");
    const int copy = real(fd, to);
    if (copy >= 0 && copy != fd) {
        vboard::spidevClose(board, copy); // what dup2 closed
        vboard::spidevDup(board, fd, copy);
    }
    return copy;
}

VBOARD_EXPORT int dup3(int fd, int to, int flags)
{
    using Fn = int (*)(int, int, int);
    static const Fn real = next<Fn>("dup3");
    const int copy = real(fd, to, flags);
    if (copy >= 0) {
        vboard::spidevClose(board, copy);
        vboard::spidevDup(board, fd, copy);
    }
    return copy;
}

int fcntlWith(const char* name, int fd, int cmd, va_list ap)
{
    // Every command takes one argument or none; reading one is harmless.
    void* arg = va_arg(ap, void*);
    using Fn = int (*)(int, int, void*);
    const Fn real = next<Fn>(name);
    const int result = real(fd, cmd, arg);
    if ((cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC) && result >= 0) {
        vboard::spidevDup(board, fd, result);
    }
    // A device's status flags show the access it was opened with, not
    // its stand-in's (a folder, read only).
    if (cmd == F_GETFL && result >= 0 && board != nullptr && vboard::spidevInUse()
        && vboard::spidevOfDescriptor(fd) >= 0) {
        const int access = vboard::spidevAccessOf(fd);
        return (result & ~(O_ACCMODE | O_DIRECTORY)) | (access == O_PATH ? 0 : access);
    }
    return result;
}

// spidev has no position: lseek on the device is refused (ESPIPE).
#define VBOARD_LSEEK(fn, offType)                                                         \
    VBOARD_EXPORT offType fn(int fd, offType offset, int whence)                          \
    {                                                                                     \
        if (board != nullptr && vboard::spidevInUse() && vboard::spidevOfDescriptor(fd) >= 0) { \
            errno = vboard::spidevAccessOf(fd) == O_PATH ? EBADF : ESPIPE;                \
            return -1;                                                                    \
        }                                                                                 \
        using Fn = offType (*)(int, offType, int);                                        \
        static const Fn real = next<Fn>(#fn);                                             \
        return real(fd, offset, whence);                                                  \
    }
VBOARD_LSEEK(lseek, off_t)
VBOARD_LSEEK(lseek64, off64_t)

VBOARD_EXPORT int fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    const int result = fcntlWith("fcntl", fd, cmd, ap);
    va_end(ap);
    return result;
}

VBOARD_EXPORT int fcntl64(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    const int result = fcntlWith("fcntl64", fd, cmd, ap);
    va_end(ap);
    return result;
}

// The bcm2835 library maps the whole block only for root; the board runs
// PROGRAM as whoever started it, so root is faked for that one check and
// PROGRAM's own calls get the real answer.
VBOARD_EXPORT uid_t geteuid()
{
    if (board != nullptr && isRootCheck(__builtin_return_address(0))) {
        return 0;
    }
    using Fn = uid_t (*)();
    static const Fn real = next<Fn>("geteuid");
    return real();
}

} // extern "C"
