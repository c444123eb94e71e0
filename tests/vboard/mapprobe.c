// SPDX-License-Identifier: GPL-3.0-or-later
/* What a program may do with the peripheral block beyond what the bcm2835
 * library does, each answered as the kernel answers for /dev/mem:
 *   mapprobe init5     bcm2835_init five times without bcm2835_close
 *   mapprobe offset    mmap at an offset off a page boundary (EINVAL)
 *   mapprobe page      a 24-byte mapping, then a register further in its page
 *   mapprobe dup       mmap through a dup of the descriptor
 *   mapprobe mremap    the mapping moved, then grown (EFAULT)
 *   mapprobe mremap_part  the second page of a two-page mapping moved
 *                      (EFAULT), the mapping moved leaving its old place
 *                      mapped (EINVAL), then the first page used
 *   mapprobe write     write(2) from a register pointer
 *   mapprobe straddle  an or reaching from one mapped page into the next,
 *                      then a register of the first page (bits 31-30 kept 0)
 * It runs on the virtual board only: it stops before mapping anything when
 * /dev/mem is not the board's stand-in. */
#define _GNU_SOURCE
#include <bcm2835.h>

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#define GPIO_AT (BCM2835_PERI_BASE + BCM2835_GPIO_BASE)

static void* mapGpio(int fd, size_t size)
{
    return mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, GPIO_AT);
}

static const char* result(void* p)
{
    return p != MAP_FAILED ? "ok" : strerror(errno);
}

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    const int fd = open("/dev/mem", O_RDWR | O_SYNC);
    /* The board's stand-in is a sealed memory file; the real device
     * takes no seals. */
    if (fd < 0 || fcntl(fd, F_GET_SEALS) < 0) {
        puts("not on the virtual board");
        return 2;
    }
    if (strcmp(mode, "init5") == 0) {
        printf("init");
        for (int i = 0; i < 5; ++i) {
            printf(" %d", bcm2835_init());
        }
        printf("\n");
    } else if (strcmp(mode, "offset") == 0) {
        void* p = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, GPIO_AT + 4);
        printf("offset+4 %s\n", result(p));
    } else if (strcmp(mode, "page") == 0) {
        volatile uint32_t* gpio = mapGpio(fd, 24);
        gpio[1] = 0x8;
        printf("fsel1 %x lev0 %x\n", gpio[1], gpio[BCM2835_GPLEV0 / 4]);
    } else if (strcmp(mode, "dup") == 0) {
        const int copy = dup(fd);
        close(fd);
        volatile uint32_t* gpio = mapGpio(copy, 4096);
        printf("dup %s", result((void*)gpio));
        if ((void*)gpio != MAP_FAILED) {
            gpio[1] = 0x8;
            printf(" fsel1 %x", gpio[1]);
        }
        printf("\n");
    } else if (strcmp(mode, "mremap") == 0) {
        volatile uint32_t* gpio = mapGpio(fd, 4096);
        gpio[1] = 0x8;
        void* elsewhere = mmap(NULL, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        volatile uint32_t* moved =
            mremap((void*)gpio, 4096, 4096, MREMAP_MAYMOVE | MREMAP_FIXED, elsewhere);
        printf("moved %s", result((void*)moved));
        if ((void*)moved != MAP_FAILED) {
            printf(" fsel1 %x", moved[1]);
            printf(" grown %s", result(mremap((void*)moved, 4096, 8192, MREMAP_MAYMOVE)));
        }
        printf("\n");
    } else if (strcmp(mode, "mremap_part") == 0) {
        volatile uint32_t* gpio = mapGpio(fd, 8192);
        gpio[1] = 0x8;
        void* elsewhere = mmap(NULL, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        void* part = mremap((void*)(gpio + 1024), 4096, 4096, MREMAP_MAYMOVE | MREMAP_FIXED, elsewhere);
        printf("part %s", result(part));
        printf(" kept %s", result(mremap((void*)gpio, 8192, 8192, MREMAP_MAYMOVE | MREMAP_DONTUNMAP)));
        printf(" fsel1 %x\n", gpio[1]);
    } else if (strcmp(mode, "write") == 0) {
        volatile uint32_t* gpio = mapGpio(fd, 4096);
        gpio[1] = 0x12345;
        int pipeFds[2];
        uint32_t back = 0;
        if (pipe(pipeFds) != 0) {
            return 1;
        }
        const ssize_t n = write(pipeFds[1], (const void*)&gpio[1], 4);
        printf("write %s", n == 4 ? "4" : strerror(errno));
        if (n == 4 && read(pipeFds[0], &back, 4) == 4) {
            printf(" fsel1 %x", back);
        }
        printf("\n");
    } else if (strcmp(mode, "straddle") == 0) {
        volatile uint32_t* gpio = mapGpio(fd, 8192);
#if defined(__x86_64__)
        __asm__ volatile("orl $0, 0xffe(%0)" : : "r"(gpio) : "memory", "cc");
#endif
        gpio[1] = 0xffffffffu;
        printf("straddle fsel1 %x\n", gpio[1]);
    }
    return 0;
}
