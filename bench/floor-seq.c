// SPDX-License-Identifier: GPL-3.0-or-later
/* Floor of `voltseq -s FILE` (and of `voltseq -s --rate HZ FILE`): the work
 * a sequence sender must do per command and nothing else. It finds the
 * simulator once with popen("pidof simdac"), pins it with a pidfd, reads the
 * sequence file (lines "COMMAND DAC [DATA]", no checks), and for each
 * command prints the same four lines as voltseq, each flushed, and queues the
 * frame word as one SIGRTMIN signal through the pidfd.
 *
 *   floor-seq [-r HZ] [-R] FILE
 *
 * -r HZ  one command every 1/HZ s, sleeping to absolute deadlines counted
 *        from the first command; prints on standard error
 *        "floor: COUNT commands, lateness median MEDIAN_US p99 P99_US max MAX_US"
 * -R     SCHED_FIFO at priority 49 and mlockall first, as voltseq --realtime;
 *        exits 3 when the system refuses either.
 */
#define _GNU_SOURCE
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "pidfd.h"
#include "stats.h"

static const char* const names[5] = {"WRITE_TO_INPUT_REGISTER_N", "UPDATE_DAC_REGISTER_N",
                                     "WRITE_TO_INPUT_REGISTER_N_UPDATE_ALL_N",
                                     "WRITE_TO_AND_UPDATE_N", "POWER_DOWN_N"};

struct command {
    unsigned code, channel, value;
};

static long long now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int send_one(const struct command* c, int pidfd, int pid, const siginfo_t* base)
{
    const unsigned value = (c->code == 1 || c->code == 4) ? 0 : c->value;
    printf("cmd : %s\n", names[c->code]);
    fflush(stdout);
    if (c->channel == 15) {
        printf("%sAll DACs (pins : 2, 3, 4, 5, 12, 13, 14, 15)\n", c->code == 4 ? "ch  : " : " ch : ");
    } else {
        printf("%sDAC %c (pin %u)\n", c->code == 4 ? "ch  : " : " ch : ", 'A' + c->channel,
               (c->channel / 4) * 10 + c->channel % 4 + 2);
    }
    fflush(stdout);
    if (c->code == 1 || c->code == 4) {
        printf("val : DON'T CARE\n");
    } else {
        printf("val : %u (%#x) -> %-8.6gV\n", value, value, value * 5.0 / 65535.0);
    }
    fflush(stdout);
    const unsigned frame[3] = {c->code << 4 | c->channel, value >> 8, value & 0xFF};
    printf("Envoi de la trame [0x%02x][0x%02x][0x%02x] au simulateur de DAC (pid : %d)\n",
           frame[0], frame[1], frame[2], pid);
    fflush(stdout);
    siginfo_t info = *base;
    info.si_value.sival_int = (int)(frame[0] << 16 | frame[1] << 8 | frame[2]);
    return (int)syscall(SYS_pidfd_send_signal, pidfd, SIGRTMIN, &info, 0);
}

int main(int argc, char** argv)
{
    double hz = 0;
    int realtime = 0, opt;
    while ((opt = getopt(argc, argv, "r:R")) != -1) {
        if (opt == 'r') {
            hz = atof(optarg);
        } else if (opt == 'R') {
            realtime = 1;
        } else {
            return 2;
        }
    }
    if (optind + 1 != argc) {
        fprintf(stderr, "usage: floor-seq [-r HZ] [-R] FILE\n");
        return 2;
    }
    FILE* in = fopen(argv[optind], "re");
    if (in == NULL) {
        perror(argv[optind]);
        return 2;
    }
    size_t n = 0, cap = 1024;
    struct command* cmds = malloc(cap * sizeof *cmds);
    char text[256];
    while (fgets(text, sizeof text, in) != NULL) {
        struct command c = {0, 0, 0};
        char* end;
        c.code = (unsigned)strtoul(text, &end, 10);
        c.channel = (unsigned)strtoul(end, &end, 10);
        c.value = (unsigned)strtoul(end, &end, 0);
        if (n == cap) {
            cap *= 2;
            cmds = realloc(cmds, cap * sizeof *cmds);
        }
        cmds[n++] = c;
    }
    fclose(in);

    if (realtime) {
        struct sched_param p = {.sched_priority = 49};
        if (sched_setscheduler(0, SCHED_FIFO, &p) != 0 || mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
            perror("floor-seq: real-time");
            return 3;
        }
    }

    FILE* lookup = popen("pidof simdac", "r");
    char line[4096] = {0};
    if (lookup == NULL || fgets(line, 4095, lookup) == NULL) {
        line[0] = '\0';
    }
    const int pid = atoi(line);
    if (lookup != NULL) {
        pclose(lookup);
    }
    const int pidfd = pid > 0 ? (int)syscall(SYS_pidfd_open, pid, 0) : -1;
    if (pidfd < 0) {
        puts("!! Le simulateur de DAC n'est pas en cours d'exécution !!");
        return 1;
    }
    const siginfo_t base = queued_info(SIGRTMIN);

    double* late = hz > 0 ? malloc((n + 1) * sizeof *late) : NULL;
    const long long period = hz > 0 ? (long long)(1e9 / hz) : 0;
    long long start = 0;
    for (size_t i = 0; i < n; ++i) {
        if (hz > 0) {
            if (i == 0) {
                start = now_ns();
                late[0] = 0;
            } else {
                const long long deadline = start + (long long)i * period;
                struct timespec at = {(time_t)(deadline / 1000000000LL), (long)(deadline % 1000000000LL)};
                if (now_ns() < deadline) {
                    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL) != 0) {
                    }
                }
                const long long l = now_ns() - deadline;
                late[i] = l > 0 ? (double)l / 1e3 : 0;
            }
        }
        if (send_one(&cmds[i], pidfd, pid, &base) != 0) {
            perror("floor-seq: pidfd_send_signal");
            return 1;
        }
    }
    if (hz > 0 && n > 0) {
        qsort(late, n, sizeof *late, by_value);
        fprintf(stderr, "floor: %zu commands, lateness median %.1f p99 %.1f max %.1f\n", n,
                quantile(late, (int)n, 0.5), quantile(late, (int)n, 0.99), late[n - 1]);
    }
    return 0;
}
