// SPDX-License-Identifier: GPL-3.0-or-later
/* A small program on the kernel's spidev interface, to drive every request
 * and error of the board's spidev devices:
 *   spidevprobe STEP...
 * Each step runs in order and prints one line: the step, then its result
 * (a value, "ok", or the error's name).
 *   open=PATH        opens PATH read-write (the descriptor of later steps)
 *   openf=FLAGS,PATH the same with the flags FLAGS: r read only, w write
 *                    only, d O_DIRECTORY, x O_CREAT|O_EXCL, p O_PATH
 *   fd=N             takes descriptor N (one inherited through exec)
 *   fclose           closes it through a stream (fdopen, fclose), past close
 *   closerange       closes it with the close_range system call
 *   devnull          opens /dev/null, printing whether it got the same number
 *   exec             runs this program again with the remaining steps, the
 *                    descriptor inherited (fd=N first)
 *   sub=S+S...       runs this program with the steps S in a new process,
 *                    and waits for it
 *   passed=S+S...    the same, the descriptor not inherited but passed to
 *                    the new program over a socket (SCM_RIGHTS), which it
 *                    takes first (step recv=N, N the socket)
 *   flock=ex|sh-nb|un  flock(2) on the descriptor
 *   getfl            the access fcntl(F_GETFL) shows: r, w, rw or path
 *   seek             lseek(2) to the start
 *   write=HEX        write(2) of the bytes; prints the result
 *   read=N           read(2) of N bytes; prints the result and the bytes
 *   stat=PATH, lstat=PATH, access=PATH  what they say of PATH
 *   statx=PATH       the kind statx(2) gives PATH, and its device numbers
 *   fstat=HOW        the same of the descriptor, HOW being fstat, fstatat
 *                    (AT_EMPTY_PATH) or statx (AT_EMPTY_PATH)
 *   fork-busy=K      while a thread sends messages, forks K children that
 *                    each send one; prints how many of them succeeded
 *   fork-idle=K      K times: forks a child that only sleeps, sends 200
 *                    messages meanwhile, then ends the child
 *   fork-count=N     a forked child sends N messages, printing each result
 *   fork-held        a forked child sends 30 80 00 at 1 MHz with cs_change
 *                    and ends with exit(), the select still held
 *   repeat=N,T       N messages of the one transfer T (see msg)
 *   openat=DIR,NAME  the same with openat, NAME relative to the folder DIR
 *   close            closes it
 *   dup              replaces it by a duplicate (F_DUPFD_CLOEXEC), closing it
 *   dup2=N, dup3=N   replaces it by descriptor N (dup2, dup3), closing it
 *   rd-mode rd-mode32 rd-lsb rd-bits rd-speed       SPI_IOC_RD_*
 *   wr-mode=N wr-mode32=N wr-lsb=N wr-bits=N wr-speed=N   SPI_IOC_WR_*
 *   msg=T;T...       SPI_IOC_MESSAGE of the transfers T, each
 *                    DATA[,s=HZ][,b=BITS][,d=USECS][,c] where DATA is the
 *                    bytes in hexadecimal (sent and read back), zN (N zero
 *                    bytes sent, nothing read) or rN (N bytes read, nothing
 *                    sent), nN (N bytes, no buffer at all), c sets
 *                    cs_change, t=N and r=N tx_nbits and rx_nbits; prints
 *                    the ioctl's result and
 *                    the bytes read back
 *   badtx, badrx     one 3-byte transfer (30 80 00) with its tx_buf or rx_buf at
 *                    an address the program may not use
 *   raw=REQUEST      ioctl with that request (hexadecimal) and a zeroed buffer
 *   null=REQUEST     ioctl with that request and a null argument
 *   dt=PATH          fopen(PATH, "re") and its bytes, a NUL shown as | */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static const char* errName(int e)
{
    static char other[16];
    switch (e) {
    case EINVAL: return "EINVAL";
    case EMSGSIZE: return "EMSGSIZE";
    case ENOTTY: return "ENOTTY";
    case EBADF: return "EBADF";
    case EIO: return "EIO";
    case EFAULT: return "EFAULT";
    case ENOENT: return "ENOENT";
    case ENODEV: return "ENODEV";
    case EACCES: return "EACCES";
    case ENOTDIR: return "ENOTDIR";
    case EEXIST: return "EEXIST";
    case EWOULDBLOCK: return "EWOULDBLOCK";
    case EISDIR: return "EISDIR";
    case ESPIPE: return "ESPIPE";
    }
    snprintf(other, sizeof other, "errno %d", e);
    return other;
}

static int fd = -1;

static void result(const char* step, int r)
{
    if (r < 0) {
        printf("%s %s\n", step, errName(errno));
    } else {
        printf("%s ok\n", step);
    }
}

#define MAX_XFERS 64
#define MAX_BYTES 8192

static unsigned char txData[MAX_XFERS][MAX_BYTES], rxData[MAX_XFERS][MAX_BYTES];

/* Sends the message the transfers describe; the ioctl's result. */
static int transact(const char* transfers, struct spi_ioc_transfer* x, int* rxWanted, unsigned* count)
{
    unsigned n = 0;
    char copy[512];
    snprintf(copy, sizeof copy, "%s", transfers);
    memset(x, 0, sizeof(struct spi_ioc_transfer) * MAX_XFERS);
    for (char* t = strtok(copy, ";"); t != NULL && n < MAX_XFERS; t = strtok(NULL, ";"), ++n) {
        char* field = t;
        char* comma = strchr(field, ',');
        if (comma) {
            *comma = '\0';
        }
        rxWanted[n] = 1;
        if (field[0] == 'n') {
            x[n].len = (uint32_t)strtoul(field + 1, NULL, 10);
            rxWanted[n] = 0;
        } else if (field[0] == 'z' || field[0] == 'r') {
            x[n].len = (uint32_t)strtoul(field + 1, NULL, 10);
            if (field[0] == 'z') {
                x[n].tx_buf = (uintptr_t)txData[n];
                rxWanted[n] = 0;
            } else {
                x[n].rx_buf = (uintptr_t)rxData[n];
            }
        } else {
            size_t len = strlen(field) / 2;
            for (size_t i = 0; i < len && i < MAX_BYTES; ++i) {
                char byte[3] = {field[2 * i], field[2 * i + 1], 0};
                txData[n][i] = (unsigned char)strtoul(byte, NULL, 16);
            }
            x[n].len = (uint32_t)len;
            x[n].tx_buf = (uintptr_t)txData[n];
            x[n].rx_buf = (uintptr_t)rxData[n];
        }
        while (comma) {
            field = comma + 1;
            comma = strchr(field, ',');
            if (comma) {
                *comma = '\0';
            }
            if (strncmp(field, "s=", 2) == 0) {
                x[n].speed_hz = (uint32_t)strtoul(field + 2, NULL, 10);
            } else if (strncmp(field, "b=", 2) == 0) {
                x[n].bits_per_word = (uint8_t)strtoul(field + 2, NULL, 10);
            } else if (strncmp(field, "d=", 2) == 0) {
                x[n].delay_usecs = (uint16_t)strtoul(field + 2, NULL, 10);
            } else if (strncmp(field, "t=", 2) == 0) {
                x[n].tx_nbits = (uint8_t)strtoul(field + 2, NULL, 10);
            } else if (strncmp(field, "r=", 2) == 0) {
                x[n].rx_nbits = (uint8_t)strtoul(field + 2, NULL, 10);
            } else if (strcmp(field, "c") == 0) {
                x[n].cs_change = 1;
            }
        }
    }
    *count = n;
    return ioctl(fd, SPI_IOC_MESSAGE(n), x);
}

static void message(const char* step, const char* transfers)
{
    struct spi_ioc_transfer x[MAX_XFERS];
    int rxWanted[MAX_XFERS];
    unsigned n = 0;
    int r = transact(transfers, x, rxWanted, &n);
    if (r < 0) {
        printf("%s %s\n", step, errName(errno));
        return;
    }
    printf("%s %d", step, r);
    for (unsigned i = 0; i < n; ++i) {
        if (rxWanted[i] && x[i].len <= 16) {
            printf(" rx");
            for (uint32_t k = 0; k < x[i].len; ++k) {
                printf(" %02x", rxData[i][k]);
            }
        }
    }
    printf("\n");
}

static void readValue(const char* step, unsigned long request, int wide)
{
    uint8_t narrow = 0xAA;
    uint32_t value = 0xAAAAAAAAu;
    int r = ioctl(fd, request, wide ? (void*)&value : (void*)&narrow);
    if (r < 0) {
        printf("%s %s\n", step, errName(errno));
    } else {
        printf("%s %lu\n", step, wide ? (unsigned long)value : (unsigned long)narrow);
    }
}

static void writeValue(const char* step, unsigned long request, int wide, const char* text)
{
    uint8_t narrow = (uint8_t)strtoul(text, NULL, 0);
    uint32_t value = (uint32_t)strtoul(text, NULL, 0);
    result(step, ioctl(fd, request, wide ? (void*)&value : (void*)&narrow));
}

/* One frame on the descriptor, as voltset sends it. */
static int frameOnce(void)
{
    unsigned char out[3] = {0x30, 0x80, 0x00}, in[3];
    struct spi_ioc_transfer x;
    memset(&x, 0, sizeof x);
    x.tx_buf = (uintptr_t)out;
    x.rx_buf = (uintptr_t)in;
    x.len = 3;
    return ioctl(fd, SPI_IOC_MESSAGE(1), &x);
}

/* A message of one byte with room for one descriptor (SCM_RIGHTS). */
struct fdMessage {
    char byte;
    struct iovec io;
    char space[CMSG_SPACE(sizeof(int))];
};

static struct msghdr fdMessageOf(struct fdMessage* fm)
{
    struct msghdr m;
    memset(fm, 0, sizeof *fm);
    fm->io.iov_base = &fm->byte;
    fm->io.iov_len = 1;
    memset(&m, 0, sizeof m);
    m.msg_iov = &fm->io;
    m.msg_iovlen = 1;
    m.msg_control = fm->space;
    m.msg_controllen = sizeof fm->space;
    return m;
}

static volatile int stopSending;

static void* sendUntilStopped(void* unused)
{
    (void)unused;
    while (!stopSending) {
        frameOnce();
    }
    return NULL;
}

/* Waits up to five seconds for `child`, then ends it: 1 when it exited
 * with 0 in time. */
static int reaped(pid_t child)
{
    int status = 0;
    for (int naps = 0; naps < 500; ++naps) {
        if (waitpid(child, &status, WNOHANG) == child) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        struct timespec nap = {0, 10 * 1000 * 1000};
        nanosleep(&nap, NULL);
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return 0;
}

static void forkWhileBusy(const char* step, int children, int idle)
{
    pthread_t sender;
    stopSending = 0;
    pthread_create(&sender, NULL, sendUntilStopped, NULL);
    struct timespec settle = {0, 20 * 1000 * 1000};
    nanosleep(&settle, NULL);
    int good = 0;
    for (int k = 0; k < children; ++k) {
        fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            if (idle) {
                sleep(3);
                _exit(0);
            }
            _exit(frameOnce() == 3 ? 0 : 1);
        }
        if (idle) {
            int sent = 0;
            for (int m = 0; m < 200; ++m) {
                sent += frameOnce() == 3;
            }
            kill(child, SIGKILL);
            waitpid(child, NULL, 0);
            good += sent == 200;
        } else {
            good += reaped(child);
        }
    }
    stopSending = 1;
    pthread_join(sender, NULL);
    printf("%s %d\n", step, good);
}

static const char* kindOf(const struct stat* st)
{
    return S_ISCHR(st->st_mode) ? "chr" : S_ISDIR(st->st_mode) ? "dir" : S_ISREG(st->st_mode) ? "reg" : "other";
}

int main(int argc, char** argv)
{
    static const struct {
        const char* name;
        unsigned long request;
        int wide;
    } reads[] = {{"rd-mode", SPI_IOC_RD_MODE, 0},
                 {"rd-mode32", SPI_IOC_RD_MODE32, 1},
                 {"rd-lsb", SPI_IOC_RD_LSB_FIRST, 0},
                 {"rd-bits", SPI_IOC_RD_BITS_PER_WORD, 0},
                 {"rd-speed", SPI_IOC_RD_MAX_SPEED_HZ, 1}},
      writes[] = {{"wr-mode=", SPI_IOC_WR_MODE, 0},
                  {"wr-mode32=", SPI_IOC_WR_MODE32, 1},
                  {"wr-lsb=", SPI_IOC_WR_LSB_FIRST, 0},
                  {"wr-bits=", SPI_IOC_WR_BITS_PER_WORD, 0},
                  {"wr-speed=", SPI_IOC_WR_MAX_SPEED_HZ, 1}};
    for (int i = 1; i < argc; ++i) {
        const char* step = argv[i];
        int done = 0;
        for (size_t k = 0; k < sizeof reads / sizeof reads[0] && !done; ++k) {
            if (strcmp(step, reads[k].name) == 0) {
                readValue(step, reads[k].request, reads[k].wide);
                done = 1;
            }
        }
        for (size_t k = 0; k < sizeof writes / sizeof writes[0] && !done; ++k) {
            size_t len = strlen(writes[k].name);
            if (strncmp(step, writes[k].name, len) == 0) {
                writeValue(step, writes[k].request, writes[k].wide, step + len);
                done = 1;
            }
        }
        if (done) {
            continue;
        }
        if (strncmp(step, "open=", 5) == 0) {
            fd = open(step + 5, O_RDWR | O_CLOEXEC);
            result(step, fd);
        } else if (strncmp(step, "openf=", 6) == 0) {
            const char* path = strchr(step, ',');
            int flags = O_CLOEXEC, access = O_RDWR;
            for (const char* f = step + 6; path != NULL && f < path; ++f) {
                access = *f == 'r' ? O_RDONLY : *f == 'w' ? O_WRONLY : *f == 'p' ? O_PATH : access;
                flags |= *f == 'd' ? O_DIRECTORY : *f == 'x' ? O_CREAT | O_EXCL : 0;
            }
            fd = path != NULL ? open(path + 1, flags | access, 0600) : -1;
            result(step, fd);
        } else if (strncmp(step, "fd=", 3) == 0) {
            fd = atoi(step + 3);
            result(step, fcntl(fd, F_SETFD, FD_CLOEXEC));
        } else if (strcmp(step, "getfl") == 0) {
            const int flags = fcntl(fd, F_GETFL);
            if (flags < 0) {
                result(step, flags);
            } else {
                const int access = flags & O_ACCMODE;
                printf("%s %s%s\n", step, (flags & O_PATH) ? "path" : access == O_RDONLY ? "r" : access == O_WRONLY ? "w" : "rw",
                       (flags & O_DIRECTORY) ? " directory" : "");
            }
        } else if (strcmp(step, "seek") == 0) {
            result(step, (int)lseek(fd, 0, SEEK_SET));
        } else if (strcmp(step, "fclose") == 0) {
            FILE* f = fdopen(fd, "r");
            result(step, f != NULL ? fclose(f) : -1);
        } else if (strcmp(step, "closerange") == 0) {
            result(step, (int)syscall(SYS_close_range, fd, fd, 0));
        } else if (strcmp(step, "devnull") == 0) {
            int other = open("/dev/null", O_RDWR | O_CLOEXEC);
            printf("%s %s\n", step, other == fd ? "same" : "other");
            fd = other;
        } else if (strcmp(step, "exec") == 0) {
            char number[32];
            snprintf(number, sizeof number, "fd=%d", fd);
            char** rest = calloc((size_t)(argc - i + 2), sizeof(char*));
            rest[0] = argv[0];
            rest[1] = number;
            for (int k = i + 1; k < argc; ++k) {
                rest[k - i + 1] = argv[k];
            }
            fcntl(fd, F_SETFD, 0);
            printf("%s ok\n", step);
            fflush(stdout);
            execv("/proc/self/exe", rest);
            printf("%s %s\n", step, errName(errno));
            return 1;
        } else if (strncmp(step, "recv=", 5) == 0) {
            struct fdMessage fm;
            struct msghdr m = fdMessageOf(&fm);
            const ssize_t got = recvmsg(atoi(step + 5), &m, 0);
            struct cmsghdr* c = got == 1 ? CMSG_FIRSTHDR(&m) : NULL;
            if (c != NULL && c->cmsg_type == SCM_RIGHTS) {
                memcpy(&fd, CMSG_DATA(c), sizeof fd);
            }
            printf("recv %s\n", c != NULL ? "ok" : "none");
        } else if (strncmp(step, "sub=", 4) == 0 || strncmp(step, "passed=", 7) == 0) {
            const int passed = step[0] == 'p';
            char copy[512];
            char* rest[64] = {argv[0]};
            int k = 1;
            int pair[2] = {-1, -1};
            char receive[32];
            if (passed) {
                if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
                    printf("%s %s\n", step, errName(errno));
                    continue;
                }
                fcntl(pair[0], F_SETFD, FD_CLOEXEC);
                fcntl(fd, F_SETFD, FD_CLOEXEC); /* reaches the child only through the socket */
                snprintf(receive, sizeof receive, "recv=%d", pair[1]);
                rest[k++] = receive;
            }
            snprintf(copy, sizeof copy, "%s", step + (passed ? 7 : 4));
            for (char* t = strtok(copy, "+"); t != NULL && k < 63; t = strtok(NULL, "+")) {
                rest[k++] = t;
            }
            fflush(stdout);
            pid_t child = fork();
            if (child == 0) {
                execv("/proc/self/exe", rest);
                _exit(127);
            }
            if (passed) {
                struct fdMessage fm;
                struct msghdr m = fdMessageOf(&fm);
                struct cmsghdr* c = CMSG_FIRSTHDR(&m);
                c->cmsg_level = SOL_SOCKET;
                c->cmsg_type = SCM_RIGHTS;
                c->cmsg_len = CMSG_LEN(sizeof(int));
                memcpy(CMSG_DATA(c), &fd, sizeof fd);
                close(pair[1]);
                sendmsg(pair[0], &m, 0);
                close(pair[0]);
            }
            int status = 0;
            waitpid(child, &status, 0);
        } else if (strncmp(step, "flock=", 6) == 0) {
            const char* how = step + 6;
            int op = strcmp(how, "ex") == 0 ? LOCK_EX : strcmp(how, "sh-nb") == 0 ? LOCK_SH | LOCK_NB : LOCK_UN;
            result(step, flock(fd, op));
        } else if (strncmp(step, "write=", 6) == 0) {
            unsigned char bytes[MAX_BYTES];
            size_t len = strlen(step + 6) / 2;
            for (size_t k = 0; k < len && k < MAX_BYTES; ++k) {
                char byte[3] = {step[6 + 2 * k], step[7 + 2 * k], 0};
                bytes[k] = (unsigned char)strtoul(byte, NULL, 16);
            }
            ssize_t r = write(fd, bytes, len);
            if (r < 0) {
                printf("%s %s\n", step, errName(errno));
            } else {
                printf("%s %zd\n", step, r);
            }
        } else if (strncmp(step, "read=", 5) == 0) {
            static unsigned char bytes[MAX_BYTES];
            size_t len = strtoul(step + 5, NULL, 10);
            ssize_t r = read(fd, bytes, len < sizeof bytes ? len : sizeof bytes);
            if (r < 0) {
                printf("%s %s\n", step, errName(errno));
                continue;
            }
            printf("%s %zd", step, r);
            for (ssize_t k = 0; k < r && k < 16; ++k) {
                printf(" %02x", bytes[k]);
            }
            printf("\n");
        } else if (strncmp(step, "stat=", 5) == 0 || strncmp(step, "lstat=", 6) == 0) {
            struct stat st;
            const char* path = strchr(step, '=') + 1;
            int r = step[0] == 'l' ? lstat(path, &st) : stat(path, &st);
            if (r < 0) {
                printf("%s %s\n", step, errName(errno));
            } else {
                printf("%s %s\n", step, kindOf(&st));
            }
        } else if (strncmp(step, "statx=", 6) == 0 || strcmp(step, "fstat=statx") == 0) {
            struct statx x;
            const int own = step[0] == 'f';
            if (statx(own ? fd : AT_FDCWD, own ? "" : step + 6, own ? AT_EMPTY_PATH : 0, STATX_BASIC_STATS, &x) < 0) {
                printf("%s %s\n", step, errName(errno));
            } else {
                struct stat st;
                st.st_mode = x.stx_mode;
                printf("%s %s %u,%u\n", step, kindOf(&st), x.stx_rdev_major, x.stx_rdev_minor);
            }
        } else if (strcmp(step, "fstat=fstat") == 0 || strcmp(step, "fstat=fstatat") == 0) {
            struct stat st;
            const int r = step[7] == 'a' ? fstatat(fd, "", &st, AT_EMPTY_PATH) : fstat(fd, &st);
            if (r < 0) {
                printf("%s %s\n", step, errName(errno));
            } else {
                printf("%s %s %u,%u\n", step, kindOf(&st), major(st.st_rdev), minor(st.st_rdev));
            }
        } else if (strncmp(step, "access=", 7) == 0) {
            result(step, access(step + 7, R_OK | W_OK));
        } else if (strncmp(step, "fork-busy=", 10) == 0 || strncmp(step, "fork-idle=", 10) == 0) {
            forkWhileBusy(step, atoi(step + 10), step[5] == 'i');
        } else if (strcmp(step, "fork-held") == 0) {
            fflush(stdout);
            pid_t child = fork();
            if (child == 0) {
                unsigned char out[3] = {0x30, 0x80, 0x00};
                struct spi_ioc_transfer x;
                memset(&x, 0, sizeof x);
                x.tx_buf = (uintptr_t)out;
                x.len = 3;
                x.speed_hz = 1000000;
                x.cs_change = 1;
                exit(ioctl(fd, SPI_IOC_MESSAGE(1), &x) == 3 ? 0 : 1);
            }
            int status = 0;
            waitpid(child, &status, 0);
            result(step, WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1);
        } else if (strncmp(step, "fork-count=", 11) == 0) {
            int count = atoi(step + 11);
            fflush(stdout);
            pid_t child = fork();
            if (child == 0) {
                for (int k = 0; k < count; ++k) {
                    int r = frameOnce();
                    printf("%s child %s\n", step, r == 3 ? "3" : errName(errno));
                }
                fflush(stdout);
                _exit(0);
            }
            reaped(child);
        } else if (strncmp(step, "repeat=", 7) == 0) {
            const char* one = strchr(step, ',');
            int count = atoi(step + 7), good = 0;
            struct spi_ioc_transfer x[MAX_XFERS];
            int rxWanted[MAX_XFERS];
            unsigned n = 0;
            for (int k = 0; one != NULL && k < count; ++k) {
                good += transact(one + 1, x, rxWanted, &n) >= 0;
            }
            printf("%s %d\n", step, good);
        } else if (strncmp(step, "openat=", 7) == 0) {
            char folder[256];
            snprintf(folder, sizeof folder, "%s", step + 7);
            char* name = strchr(folder, ',');
            if (name == NULL) {
                printf("%s ?\n", step);
                continue;
            }
            *name++ = '\0';
            int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            fd = openat(dir, name, O_RDWR | O_CLOEXEC);
            result(step, fd);
            if (dir >= 0) {
                close(dir);
            }
        } else if (strcmp(step, "close") == 0) {
            result(step, close(fd));
        } else if (strcmp(step, "dup") == 0) {
            int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (copy >= 0) {
                close(fd);
                fd = copy;
            }
            result(step, copy);
        } else if (strncmp(step, "dt=", 3) == 0) {
            FILE* f = fopen(step + 3, "re");
            if (f == NULL) {
                printf("%s %s\n", step, errName(errno));
                continue;
            }
            printf("%s ", step);
            for (int c; (c = fgetc(f)) != EOF;) {
                putchar(c == 0 ? '|' : c);
            }
            printf("\n");
            fclose(f);
        } else if (strncmp(step, "dup2=", 5) == 0 || strncmp(step, "dup3=", 5) == 0) {
            int to = atoi(step + 5);
            int copy = step[3] == '2' ? dup2(fd, to) : dup3(fd, to, O_CLOEXEC);
            if (copy >= 0) {
                close(fd);
                fd = copy;
            }
            result(step, copy);
        } else if (strncmp(step, "msg=", 4) == 0) {
            message(step, step + 4);
        } else if (strcmp(step, "badtx") == 0 || strcmp(step, "badrx") == 0) {
            static unsigned char frame[3] = {0x30, 0x80, 0x00}, back[3];
            struct spi_ioc_transfer x;
            memset(&x, 0, sizeof x);
            x.len = 3;
            x.tx_buf = step[3] == 't' ? 16 : (uintptr_t)frame;
            x.rx_buf = step[3] == 'r' ? 16 : (uintptr_t)back;
            int r = ioctl(fd, SPI_IOC_MESSAGE(1), &x);
            if (r < 0) {
                printf("%s %s\n", step, errName(errno));
            } else {
                printf("%s %d\n", step, r);
            }
        } else if (strncmp(step, "raw=", 4) == 0 || strncmp(step, "null=", 5) == 0) {
            unsigned char buffer[4096];
            memset(buffer, 0, sizeof buffer);
            unsigned long request = strtoul(strchr(step, '=') + 1, NULL, 16);
            int r = ioctl(fd, request, step[0] == 'r' ? (void*)buffer : NULL);
            if (r < 0) {
                printf("%s %s\n", step, errName(errno));
            } else {
                printf("%s %d\n", step, r);
            }
        } else {
            printf("%s ?\n", step);
        }
    }
    return 0;
}
