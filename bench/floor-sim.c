// SPDX-License-Identifier: GPL-3.0-or-later
/* Floor of `voltset -s -c 3 -n 0 -d 0x8000`: the work that command must do
 * and nothing else. It finds the simulator with popen("pidof simdac"), prints
 * the same four lines, each flushed, and queues the frame word as one
 * SIGRTMIN signal.
 *
 *   floor-sim [-t]
 *
 * -t  checks the target as voltset must before it sends: pins the simulator
 *     with a pidfd, reads its status once (its real user is the caller's,
 *     SIGRTMIN caught or blocked), makes sure through the pidfd that it has
 *     not ended meanwhile, and queues the signal through the pidfd.
 *
 * Compiled as C++ with <iostream> included (bench/run.sh does so for a
 * reference), it also sets up the C++ standard streams at start-up, which
 * a program whose trace goes to std::cout cannot do without. */
#ifndef _GNU_SOURCE /* as C++, already defined */
#define _GNU_SOURCE
#endif
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <unistd.h>

#include "pidfd.h"

/* The value of the status field NAME ("Uid:", "SigCgt:"), or 0. */
static unsigned long long field(const char* status, const char* name, int base)
{
    const char* at = strstr(status, name);
    return at == NULL ? 0 : strtoull(at + strlen(name), NULL, base);
}

/* A pidfd of `pid` when it may take frames, -1 otherwise. */
static int pin_simulator(int pid, int sig)
{
    const int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
    if (pidfd < 0) {
        return -1;
    }
    char path[48], status[4096];
    snprintf(path, sizeof path, "/proc/%d/status", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : read(fd, status, sizeof status - 1);
    if (fd >= 0) {
        close(fd);
    }
    if (n <= 0) {
        return -1;
    }
    status[n] = '\0';
    const unsigned long long bit = 1ULL << (sig - 1);
    if (field(status, "Uid:", 10) != getuid()
        || ((field(status, "SigCgt:", 16) | field(status, "SigBlk:", 16)) & bit) == 0) {
        return -1;
    }
    /* Still running now, so the status read was its own. */
    struct pollfd end = {pidfd, POLLIN, 0};
    if (poll(&end, 1, 0) != 0) {
        return -1;
    }
    return pidfd;
}

int main(int argc, char** argv)
{
    const int check = argc > 1 && strcmp(argv[1], "-t") == 0;
    const unsigned cmd = 3, channel = 0, value = 0x8000;

    FILE* lookup = popen("pidof simdac", "r");
    if (lookup == NULL) {
        return 1;
    }
    char line[4096] = {0};
    if (fgets(line, 4095, lookup) == NULL) {
        line[0] = '\0';
    }
    const int pid = atoi(line);
    /* Checked before the pipe is closed, as voltset does: the check then
     * overlaps with the end of the lookup's process, which pclose waits for. */
    const int pidfd = check && pid > 0 ? pin_simulator(pid, SIGRTMIN) : -1;
    if (pid == 0 || (check && pidfd < 0)) {
        puts("!! Le simulateur de DAC n'est pas en cours d'exécution !!");
        return 1;
    }
    pclose(lookup);

    printf("cmd : %s\n", "WRITE_TO_AND_UPDATE_N");
    fflush(stdout);
    printf(" ch : DAC %c (pin %u)\n", 'A' + channel, (channel / 4) * 10 + channel % 4 + 2);
    fflush(stdout);
    printf("val : %u (%#x) -> %-8.6gV\n", value, value, value * 5.0 / 65535.0);
    fflush(stdout);
    const unsigned frame[3] = {cmd << 4 | channel, value >> 8, value & 0xFF};
    printf("Envoi de la trame [0x%02x][0x%02x][0x%02x] au simulateur de DAC (pid : %d)\n",
           frame[0], frame[1], frame[2], pid);
    fflush(stdout);

    union sigval word;
    memset(&word, 0, sizeof word); /* all of it, as the driver does */
    word.sival_int = (int)(frame[0] << 16 | frame[1] << 8 | frame[2]);
    if (!check) {
        return sigqueue(pid, SIGRTMIN, word) == 0 ? 0 : 1;
    }
    siginfo_t info = queued_info(SIGRTMIN);
    info.si_value = word;
    return syscall(SYS_pidfd_send_signal, pidfd, SIGRTMIN, &info, 0) == 0 ? 0 : 1;
}
