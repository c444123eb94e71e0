/* A program that shares the converter with other processes:
 *   fork      maps the peripherals, and its child sends 31 22 22
 *   exec      sends 30 80 00, then becomes voltset -c 0 -n 0 -d 0
 *   spawn     sends 30 80 00, runs voltset -c 3 -n 1 -d 2222 and waits
 *             for it, then sends 32 33 33
 *   closefds  closes every descriptor from 3 on and opens its own file
 *             "own.txt" (descriptor 3), then sends 30 80 00
 * Each frame goes out with bcm2835_spi_transfernb. */
#include <bcm2835.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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
