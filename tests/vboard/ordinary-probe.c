// SPDX-License-Identifier: GPL-3.0-or-later
/* A program that does to its signals, threads and memory what ordinary
 * programs do, around SPI0 driven through the bcm2835 library. The mode:
 *   none         nothing else
 *   block        blocks every signal first
 *   thread       one more thread reads GPLEV all the time
 *   segv         its own SIGSEGV handler, installed after bcm2835_init
 *   trap         SIGTRAP ignored
 *   handler      the transfers made in a SIGUSR1 handler whose mask is full
 *   blockthread  the transfers made in a thread started with all blocked
 *   fault        its own SIGSEGV handler, then a real fault (exits 99)
 *   wide         CS and FIFO written by one 64-bit store ("MOSI 30")
 *   copy         the six SPI0 registers copied with memcpy, inline and
 *                through the C library; prints DC twice
 *   narrow       DC read byte by byte and half by half, CLK written by a
 *                byte and a half-word store; prints them
 * It prints "done" at the end. */
#include <bcm2835.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static void ownHandler(int s)
{
    printf("own handler %d\n", s);
    fflush(stdout);
    _exit(99);
}

static void* readLevels(void* unused)
{
    (void)unused;
    for (;;) {
        bcm2835_gpio_lev(17);
    }
    return NULL;
}

static void transfers(void)
{
    char tx[3] = {0x30, (char)0x80, 0}, rx[3];
    for (int i = 0; i < 100; ++i) {
        bcm2835_spi_transfernb(tx, rx, 3);
    }
}

static void onUsr1(int s)
{
    (void)s;
    transfers();
}

static void* transfersThread(void* unused)
{
    (void)unused;
    transfers();
    return NULL;
}

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "none";
    if (!bcm2835_init()) {
        return 2;
    }
    bcm2835_spi_begin();
    if (!strcmp(mode, "block")) {
        sigset_t s;
        sigfillset(&s);
        sigprocmask(SIG_BLOCK, &s, 0);
    } else if (!strcmp(mode, "segv") || !strcmp(mode, "fault")) {
        signal(SIGSEGV, ownHandler);
    } else if (!strcmp(mode, "trap")) {
        signal(SIGTRAP, SIG_IGN);
    } else if (!strcmp(mode, "thread")) {
        pthread_t t;
        pthread_create(&t, 0, readLevels, 0);
    } else if (!strcmp(mode, "handler")) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = onUsr1;
        sigfillset(&sa.sa_mask);
        sigaction(SIGUSR1, &sa, 0);
        raise(SIGUSR1);
    } else if (!strcmp(mode, "blockthread")) {
        sigset_t s;
        pthread_t t;
        sigfillset(&s);
        pthread_sigmask(SIG_BLOCK, &s, 0);
        pthread_create(&t, 0, transfersThread, 0);
        pthread_join(t, 0);
    } else if (!strcmp(mode, "wide")) {
        volatile uint64_t* csAndFifo = (volatile uint64_t*)bcm2835_spi0;
        *csAndFifo = ((uint64_t)0x30 << 32) | BCM2835_SPI0_CS_TA;
        while (!(bcm2835_spi0[0] & BCM2835_SPI0_CS_DONE)) {
        }
        (void)bcm2835_spi0[1];
        bcm2835_spi0[0] = 0;
        puts("done");
        return 0;
    } else if (!strcmp(mode, "copy")) {
        uint32_t inlined[6], called[6];
        void* (*volatile libraryCopy)(void*, const void*, size_t) = memcpy;
        memcpy(inlined, (const void*)bcm2835_spi0, sizeof inlined);
        libraryCopy(called, (const void*)bcm2835_spi0, sizeof called);
        printf("DC %08x %08x\n", inlined[5], called[5]);
        puts("done");
        return 0;
    } else if (!strcmp(mode, "narrow")) {
        volatile uint8_t* bytes = (volatile uint8_t*)bcm2835_spi0;
        volatile uint16_t* halves = (volatile uint16_t*)bcm2835_spi0;
        printf("DC %02x %02x %02x %02x %04x %04x\n", bytes[20], bytes[21], bytes[22], bytes[23],
               halves[10], halves[11]);
        bytes[8] = 0x40;
        halves[5] = 0x0002; /* CLK's reserved upper half: ignored */
        printf("CLK %08x\n", (unsigned)bcm2835_spi0[2]);
        puts("done");
        return 0;
    }
    if (!strcmp(mode, "fault")) {
        volatile uintptr_t nowhere = 8;
        *(volatile int*)nowhere = 1;
    }
    if (strcmp(mode, "handler") && strcmp(mode, "blockthread")) {
        transfers();
    }
    puts("done");
    return 0;
}
