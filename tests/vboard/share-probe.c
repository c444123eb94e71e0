// SPDX-License-Identifier: GPL-3.0-or-later
/* A program that shares the converter with other processes:
 *   fork      maps the peripherals, and its child sends 31 22 22
 *   exec      sends 30 80 00, then becomes voltset -c 0 -n 0 -d 0
 *   spawn     sends 30 80 00, runs voltset -c 3 -n 1 -d 2222 and waits
 *             for it, then sends 32 33 33
 *   closefds  closes every descriptor from 3 on and opens its own file
 *             "own.txt" (descriptor 3), then sends 30 80 00
 *   holdta    sets TA and keeps it while a voltset it starts waits for the
 *             converter: once voltset says who holds it, stops it with
 *             SIGTERM and prints whether it named this process and how it
 *             ended
 * Each frame goes out with bcm2835_spi_transfernb. */
#include <bcm2835.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

static void sendFrame(unsigned char a, unsigned char b, unsigned char c)
{
    char tx[3] = {(char)a, (char)b, (char)c}, rx[3];
    bcm2835_spi_transfernb(tx, rx, 3);
}

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (!strcmp(mode, "closefds")) {
        for (int fd = 3; fd < 1024; ++fd) {
            close(fd);
        }
        if (open("own.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644) != 3) {
            return 3;
        }
    }
    if (!bcm2835_init()) {
        return 2;
    }
    bcm2835_spi_begin();
    if (!strcmp(mode, "fork")) {
        const pid_t child = fork();
        if (child == 0) {
            sendFrame(0x31, 0x22, 0x22);
            exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    if (!strcmp(mode, "holdta")) {
        volatile uint32_t* cs = bcm2835_spi0 + BCM2835_SPI0_CS / 4;
        bcm2835_peri_set_bits(cs, BCM2835_SPI0_CS_TA, BCM2835_SPI0_CS_TA);
        int err[2];
        if (pipe(err) != 0) {
            return 5;
        }
        const pid_t child = fork();
        if (child == 0) {
            dup2(err[1], 2);
            close(err[0]);
            close(err[1]);
            execlp("voltset", "voltset", "-c", "3", "-n", "1", "-d", "2222", (char*)NULL);
            _exit(127);
        }
        close(err[1]);
        char said[512] = "";
        size_t got = 0;
        ssize_t n;
        while (got < sizeof said - 1 && !strstr(said, "en attente")
               && (n = read(err[0], said + got, sizeof said - 1 - got)) > 0) {
            got += (size_t)n;
            said[got] = '\0';
        }
        kill(child, SIGTERM);
        int status = 0;
        waitpid(child, &status, 0);
        char mine[32];
        snprintf(mine, sizeof mine, "(pid %d)", (int)getpid());
        printf("%s, %s %d\n", strstr(said, mine) ? "holder named" : said,
               WIFSIGNALED(status) ? "stopped by signal" : "ended with", WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
        bcm2835_peri_set_bits(cs, 0, BCM2835_SPI0_CS_TA);
        return 0;
    }
    sendFrame(0x30, 0x80, 0x00);
    if (!strcmp(mode, "exec")) {
        execlp("voltset", "voltset", "-c", "0", "-n", "0", "-d", "0", (char*)NULL);
        return 127;
    }
    if (!strcmp(mode, "spawn")) {
        if (system("voltset -c 3 -n 1 -d 2222 >/dev/null") != 0) {
            return 4;
        }
        sendFrame(0x32, 0x33, 0x33);
    }
    return 0;
}
