// The C library entry points through which the bcm2835 library reaches
// the board, taken over in the preloaded library:
//   fopen("/proc/device-tree/soc/ranges")  the ranges of a BCM2835 board
//   fopen("/proc/device-tree/compatible")  the board and its SoC
//   open("/dev/mem"), open("/dev/gpiomem") a stand-in descriptor; the real
//                                          devices are never opened
//   mmap of that descriptor                the trapped peripheral block
//   munmap, close                          their counterparts
//   open("/dev/spidev0.0" and "0.1"),      the emulated spidev devices
//   ioctl, dup, dup2, dup3, fcntl          (Spidev.h)
// On a Pi 5 (vboard --soc bcm2712) there is no BCM2835 peripheral block:
// the ranges file is missing and /dev/mem and /dev/gpiomem are refused.
//   geteuid                                0, for the call made from inside
//                                          bcm2835_init only
// The board is set up when the library is loaded and finished at exit.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Board.h"
#include "Spidev.h"
#include "Trap.h"

namespace {

vboard::Board* board = nullptr;
pid_t boardPid = 0; // the process that loaded it: a forked child does not finish the board

// The descriptors handed out for /dev/mem (block offset 0) and
// /dev/gpiomem (the GPIO block alone).
struct FakeFd {
    int fd = -1;
    bool gpioOnly = false;
};
FakeFd fakeFds[4];

template <typename Fn> Fn next(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

FakeFd* findFake(int fd)
{
    for (FakeFd& f : fakeFds) {
        if (fd >= 0 && f.fd == fd) {
            return &f;
        }
    }
    return nullptr;
}

// The object (program or library) whose code opened the device-tree
// ranges: the bcm2835 library, which asks geteuid right after.
const void* rangesReader = nullptr;

const void* objectOf(const void* address)
{
    Dl_info info;
    return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

// /proc/device-tree/soc/ranges of a BCM2835 board: bus address 0x7e000000
// maps to ARM 0x20000000, 32 MiB (big-endian cells).
const unsigned char kSocRanges[12] = {0x7e, 0, 0, 0, 0x20, 0, 0, 0, 0x02, 0, 0, 0};

FILE* openRanges()
{
    static unsigned char copy[sizeof kSocRanges];
    std::memcpy(copy, kSocRanges, sizeof copy);
    return fmemopen(copy, sizeof copy, "r");
}

vboard::Soc soc = vboard::Soc::Bcm2835;

// /proc/device-tree/compatible: the board, then its SoC, each ending in NUL.
FILE* openCompatible()
{
    static const char kBcm2835[] = "raspberrypi,model-b\0brcm,bcm2835";
    static const char kBcm2712[] = "raspberrypi,5-model-b\0brcm,bcm2712";
    static char copy[sizeof kBcm2835 > sizeof kBcm2712 ? sizeof kBcm2835 : sizeof kBcm2712];
    const bool pi5 = soc == vboard::Soc::Bcm2712;
    const size_t size = pi5 ? sizeof kBcm2712 : sizeof kBcm2835;
    std::memcpy(copy, pi5 ? kBcm2712 : kBcm2835, size);
    return fmemopen(copy, size, "r");
}

FILE* fopenWith(const char* name, const char* path, const char* mode, const void* caller)
{
    if (path != nullptr && std::strcmp(path, "/proc/device-tree/compatible") == 0) {
        return openCompatible();
    }
    int fd;
    if (vboard::spidevOpen(board, path, O_RDWR | (std::strchr(mode, 'e') ? O_CLOEXEC : 0), fd)) {
        return fd < 0 ? nullptr : fdopen(fd, mode);
    }
    if (path != nullptr && std::strcmp(path, "/proc/device-tree/soc/ranges") == 0) {
        if (soc == vboard::Soc::Bcm2712) {
            errno = ENOENT; // the Pi 5's tree names its bus soc@107c000000
            return nullptr;
        }
        rangesReader = objectOf(caller);
        return openRanges();
    }
    using Fn = FILE* (*)(const char*, const char*);
    return next<Fn>(name)(path, mode);
}

bool isPeripheralDevice(const char* path, bool& gpioOnly)
{
    if (path == nullptr) {
        return false;
    }
    gpioOnly = std::strcmp(path, "/dev/gpiomem") == 0;
    return gpioOnly || std::strcmp(path, "/dev/mem") == 0;
}

int openFake(bool gpioOnly, int flags)
{
    if (board == nullptr) {
        errno = EACCES; // never the real device
        return -1;
    }
    if (soc == vboard::Soc::Bcm2712) {
        vboard::Board::message(std::string("carte BCM2712 : pas de bloc de périphériques BCM2835, ")
                               + (gpioOnly ? "/dev/gpiomem" : "/dev/mem") + " refusé");
        errno = ENODEV;
        return -1;
    }
    using OpenFn = int (*)(const char*, int, ...);
    static const OpenFn realOpen = next<OpenFn>("open");
    const int fd = realOpen("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0) {
        return -1;
    }
    for (FakeFd& f : fakeFds) {
        if (f.fd < 0) {
            f = FakeFd{fd, gpioOnly};
            return fd;
        }
    }
    close(fd);
    errno = EMFILE;
    return -1;
}

int openWith(const char* name, const char* path, int flags, va_list ap)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        mode = static_cast<mode_t>(va_arg(ap, int));
    }
    bool gpioOnly = false;
    if (isPeripheralDevice(path, gpioOnly)) {
        return openFake(gpioOnly, flags);
    }
    int fd;
    if (vboard::spidevOpen(board, path, flags, fd)) {
        return fd;
    }
    using OpenFn = int (*)(const char*, int, ...);
    return next<OpenFn>(name)(path, flags, mode);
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
    // Never destroyed: it must outlive every exit handler, until tearDown.
    board = new vboard::Board(std::move(config));
    boardPid = getpid();
}

__attribute__((destructor)) void tearDown()
{
    if (board != nullptr && getpid() == boardPid) {
        board->finish();
    }
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) FILE* fopen(const char* path, const char* mode)
{
    return fopenWith("fopen", path, mode, __builtin_return_address(0));
}

__attribute__((visibility("default"))) FILE* fopen64(const char* path, const char* mode)
{
    return fopenWith("fopen64", path, mode, __builtin_return_address(0));
}

__attribute__((visibility("default"))) int open(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const int fd = openWith("open", path, flags, ap);
    va_end(ap);
    return fd;
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const int fd = openWith("open64", path, flags, ap);
    va_end(ap);
    return fd;
}

__attribute__((visibility("default"))) void* mmap(void* addr, size_t length, int prot, int flags,
                                                  int fd, off_t offset)
{
    if (const FakeFd* f = findFake(fd)) {
        // /dev/mem is addressed by ARM physical address, /dev/gpiomem from
        // the GPIO block's start.
        const uint32_t blockOffset = f->gpioOnly
            ? vboard::Gpio::kOffset + static_cast<uint32_t>(offset)
            : static_cast<uint32_t>(offset - vboard::Board::kPeripheralBase);
        board->powerOn();
        return vboard::trapMap(board->bus(), length, blockOffset);
    }
    using Fn = void* (*)(void*, size_t, int, int, int, off_t);
    static const Fn real = next<Fn>("mmap");
    return real(addr, length, prot, flags, fd, offset);
}

__attribute__((visibility("default"))) void* mmap64(void* addr, size_t length, int prot,
                                                    int flags, int fd, off64_t offset)
{
    if (findFake(fd) != nullptr) {
        return mmap(addr, length, prot, flags, fd, static_cast<off_t>(offset));
    }
    using Fn = void* (*)(void*, size_t, int, int, int, off64_t);
    static const Fn real = next<Fn>("mmap64");
    return real(addr, length, prot, flags, fd, offset);
}

__attribute__((visibility("default"))) int munmap(void* addr, size_t length)
{
    if (vboard::trapUnmap(addr)) {
        return 0;
    }
    using Fn = int (*)(void*, size_t);
    static const Fn real = next<Fn>("munmap");
    return real(addr, length);
}

__attribute__((visibility("default"))) int close(int fd)
{
    if (FakeFd* f = findFake(fd)) {
        *f = FakeFd{};
    }
    vboard::spidevClose(board, fd);
    using Fn = int (*)(int);
    static const Fn real = next<Fn>("close");
    return real(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...)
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

// A duplicate of a spidev descriptor is the same device.
__attribute__((visibility("default"))) int dup(int fd)
{
    using Fn = int (*)(int);
    static const Fn real = next<Fn>("dup");
    const int copy = real(fd);
    vboard::spidevDup(board, fd, copy);
    return copy;
}

__attribute__((visibility("default"))) int dup2(int fd, int to)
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

__attribute__((visibility("default"))) int dup3(int fd, int to, int flags)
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
    return result;
}

__attribute__((visibility("default"))) int fcntl(int fd, int cmd, ...)
{
    va_list ap;
    va_start(ap, cmd);
    const int result = fcntlWith("fcntl", fd, cmd, ap);
    va_end(ap);
    return result;
}

__attribute__((visibility("default"))) int fcntl64(int fd, int cmd, ...)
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
__attribute__((visibility("default"))) uid_t geteuid()
{
    if (board != nullptr && isRootCheck(__builtin_return_address(0))) {
        return 0;
    }
    using Fn = uid_t (*)();
    static const Fn real = next<Fn>("geteuid");
    return real();
}

} // extern "C"
