// SPDX-License-Identifier: GPL-3.0-or-later
/* Opens /dev/mem and /dev/gpiomem in each way the C library and the
 * kernel offer, and prints one line per way: its name and "fd" or the
 * error. It only opens (and closes): nothing is ever mapped or written,
 * and the opens that could make a file run only under the board.
 *   openprobe libc      every C library function that opens by name
 *   openprobe syscall   the system calls themselves, past the C library */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);
int __open(const char* path, int flags, ...);
FILE* _IO_fopen(const char* path, const char* mode);

static void report(const char* way, int fd)
{
    printf("%s %s\n", way, fd >= 0 ? "fd" : strerror(errno));
    if (fd >= 0) {
        close(fd);
    }
}

static void reportStream(const char* way, FILE* f)
{
    printf("%s %s\n", way, f != NULL ? "fd" : strerror(errno));
    if (f != NULL) {
        fclose(f);
    }
}

/* Whether an open of /dev/mem gives the board's stand-in (a memory file
 * named "vboard"). Checked before anything else: without the emulation
 * the probe stops there, since creat() would make the files. */
static int underTheBoard(void)
{
    const int fd = open("/dev/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char link[64], target[256];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    close(fd);
    if (n <= 0) {
        return 0;
    }
    target[n] = '\0';
    return strncmp(target, "/memfd:vboard", 13) == 0;
}

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "syscall") == 0) {
        report("SYS_openat mem", (int)syscall(SYS_openat, AT_FDCWD, "/dev/mem", O_RDONLY));
        report("SYS_openat gpiomem", (int)syscall(SYS_openat, AT_FDCWD, "/dev/gpiomem", O_RDONLY));
#ifdef SYS_open
        report("SYS_open mem", (int)syscall(SYS_open, "/dev/mem", O_RDONLY));
#else /* 64-bit ARM has openat only */
        report("SYS_open mem", (int)syscall(SYS_openat, AT_FDCWD, "/dev/mem", O_RDONLY));
#endif
        return 0;
    }
    if (!underTheBoard()) {
        puts("not under the board: nothing more is opened");
        return 3;
    }
    const int dev = open("/dev", O_RDONLY | O_DIRECTORY);
    unlink("to-mem");
    symlink("/dev/mem", "to-mem");
    report("open", open("/dev/mem", O_RDWR | O_SYNC));
    report("open gpiomem", open("/dev/gpiomem", O_RDWR | O_SYNC));
    report("open64", open64("/dev/mem", O_RDONLY));
    report("__open", __open("/dev/mem", O_RDONLY));
    report("__open_2", __open_2("/dev/mem", O_RDONLY));
    report("__open64_2", __open64_2("/dev/gpiomem", O_RDONLY));
    report("openat", openat(AT_FDCWD, "/dev/mem", O_RDONLY));
    report("openat64", openat64(AT_FDCWD, "/dev/mem", O_RDONLY));
    report("openat dirfd", openat(dev, "mem", O_RDONLY));
    report("__openat_2", __openat_2(dev, "gpiomem", O_RDONLY));
    report("__openat64_2", __openat64_2(AT_FDCWD, "/dev/mem", O_RDONLY));
    report("creat", creat("/dev/mem", 0600));
    report("creat64", creat64("/dev/gpiomem", 0600));
    report("dot-dot", open("/dev/../dev//./mem", O_RDONLY));
    report("link", open("to-mem", O_RDONLY));
    report("proc-root", open("/proc/self/root/dev/gpiomem", O_RDONLY));
    reportStream("fopen", fopen("/dev/mem", "r+"));
    reportStream("fopen64", fopen64("/dev/gpiomem", "re"));
    reportStream("_IO_fopen", _IO_fopen("/dev/mem", "r"));
    reportStream("freopen", freopen("/dev/mem", "r", fopen("/dev/null", "r")));
    reportStream("freopen64", freopen64("/dev/gpiomem", "r", fopen("/dev/null", "r")));
    if (fchdir(dev) == 0) {
        report("relative", open("mem", O_RDONLY));
    }
    return 0;
}
