// SPDX-License-Identifier: GPL-3.0-or-later
/* timeit: runs several commands in alternation and prints, for each, the
 * median wall time of one whole run and its peak resident set.
 *
 *   timeit [-r RUNS] [-w WARMUP] LABEL CMD [ARG...] [:: LABEL CMD [ARG...]]...
 *
 * Each round runs every command once, starting from a different one each
 * round, so that slow drifts of the machine hit them all alike. Commands get
 * /dev/null as standard input and output and keep standard error. A command
 * that fails (non-zero status or a signal) stops the measurement.
 *
 * One line per command on standard output, tab-separated:
 *   LABEL  MEDIAN_US  Q1_US  Q3_US  MIN_US  MAXRSS_KB
 * MAXRSS_KB is the largest ru_maxrss seen; it covers the process and the
 * children it waited for.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "stats.h"

extern char** environ;

struct command {
    const char* label;
    char** argv;
    double* us;
    long maxrss;
};

static double now_us(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}


static double run_once(struct command* c, posix_spawn_file_actions_t* fa)
{
    pid_t pid;
    struct rusage ru;
    int status;
    const double t0 = now_us();
    const int err = posix_spawnp(&pid, c->argv[0], fa, NULL, c->argv, environ);
    if (err != 0) {
        fprintf(stderr, "timeit: %s: %s\n", c->argv[0], strerror(err));
        exit(2);
    }
    while (wait4(pid, &status, 0, &ru) < 0) {
        if (errno != EINTR) {
            perror("timeit: wait4");
            exit(2);
        }
    }
    const double t1 = now_us();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "timeit: %s (%s) failed: status 0x%x\n", c->label, c->argv[0], status);
        exit(2);
    }
    if (ru.ru_maxrss > c->maxrss) {
        c->maxrss = ru.ru_maxrss;
    }
    return t1 - t0;
}

int main(int argc, char** argv)
{
    int runs = 101, warmup = 10, opt;
    while ((opt = getopt(argc, argv, "+r:w:")) != -1) {
        switch (opt) {
        case 'r':
            runs = atoi(optarg);
            break;
        case 'w':
            warmup = atoi(optarg);
            break;
        default:
            fprintf(stderr, "usage: timeit [-r RUNS] [-w WARMUP] LABEL CMD [ARG...] [:: LABEL CMD...]...\n");
            return 2;
        }
    }
    if (runs < 1 || warmup < 0 || optind + 2 > argc) {
        fprintf(stderr, "timeit: need RUNS >= 1 and at least one LABEL CMD\n");
        return 2;
    }

    struct command cmds[16];
    int n = 0;
    for (int i = optind; i < argc;) {
        if (n == 16 || i + 1 >= argc || strcmp(argv[i + 1], "::") == 0) {
            fprintf(stderr, "timeit: bad command list\n");
            return 2;
        }
        cmds[n].label = argv[i];
        cmds[n].argv = &argv[i + 1];
        cmds[n].us = calloc((size_t)runs, sizeof(double));
        cmds[n].maxrss = 0;
        int j = i + 1;
        while (j < argc && strcmp(argv[j], "::") != 0) {
            ++j;
        }
        if (j < argc) {
            argv[j] = NULL; /* ends this command's argv */
        }
        i = j + 1;
        ++n;
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);

    double round_us[16];
    for (int r = -warmup; r < runs; ++r) {
        const int start = (r + warmup) % n;
        for (int k = 0; k < n; ++k) {
            const int c = (start + k) % n;
            round_us[c] = run_once(&cmds[c], &fa);
        }
        if (r >= 0) {
            for (int c = 0; c < n; ++c) {
                cmds[c].us[r] = round_us[c];
            }
        }
    }

    for (int c = 0; c < n; ++c) {
        qsort(cmds[c].us, (size_t)runs, sizeof(double), by_value);
        printf("%s\t%.1f\t%.1f\t%.1f\t%.1f\t%ld\n", cmds[c].label,
               quantile(cmds[c].us, runs, 0.5), quantile(cmds[c].us, runs, 0.25),
               quantile(cmds[c].us, runs, 0.75), cmds[c].us[0], cmds[c].maxrss);
    }
    return 0;
}
