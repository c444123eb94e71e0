// SPDX-License-Identifier: GPL-3.0-or-later
/* burst: frames per second of a burst of SIGRTMIN frames, into simdac and
 * into the floor, a minimal sigqueue to sigwaitinfo pair of processes.
 *
 *   burst [-d] STATE_FILE FRAMES ROUNDS [WARMUP]
 *
 * STATE_FILE is the --state file of a running `simdac --quiet`; its pid is
 * read from it. Each round times one burst into each receiver, alternating
 * which goes first. A burst is FRAMES valid frames (write and update, the
 * channels and values cycling) sent with sigqueue, each retried while the
 * queue is full. The receivers:
 *   - pair: forked beforehand with SIGRTMIN blocked, it counts with
 *     sigwaitinfo and writes one byte on a pipe once it has taken FRAMES;
 *   - simdac: done when its state file shows `accepted` grown by FRAMES
 *     (the file is replaced after each batch; a watch on its folder wakes
 *     us, and the file is read again).
 *
 * Stream (the default): timed from the first send until the receiver has
 * taken the last frame, sender and receiver running together.
 * Drain (-d): the receiver is held (the pair's child waits for a byte on a
 * pipe, simdac is stopped with SIGSTOP) while the whole burst is queued,
 * then timed from its release until it has taken the last frame: the
 * receiver's own rate. FRAMES must then fit under RLIMIT_SIGPENDING.
 *
 * When two CPUs or more are allowed, both receivers run on the last of them
 * and the sender on the first, so that where the scheduler puts them does
 * not vary from one burst to the next; simdac is moved there for the run.
 *
 * One line per receiver on standard output, tab-separated:
 *   LABEL  MEDIAN_US  Q1_US  Q3_US  FRAMES_PER_S
 * FRAMES_PER_S comes from the median time of a burst. A last line gives the
 * number of sends that found the queue full:  eagain  PAIR  SIMDAC
 * and one the CPUs used:  cpus  SENDER  RECEIVERS  (-1 when not pinned)
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "stats.h"

static double now_us(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static void die(const char* what)
{
    perror(what);
    exit(2);
}

static int frame_word(long i)
{
    const unsigned channel = (unsigned)(i % 8), value = (unsigned)(i * 7919) & 0xFFFFu;
    return (int)(3u << 20 | channel << 16 | value);
}

/* Sends the burst to `pid`; returns the number of sends that met EAGAIN. */
static long send_burst(pid_t pid, long frames)
{
    long eagain = 0;
    for (long i = 0; i < frames; ++i) {
        union sigval v;
        memset(&v, 0, sizeof v); /* all of it, as the driver does */
        v.sival_int = frame_word(i);
        while (sigqueue(pid, SIGRTMIN, v) != 0) {
            if (errno != EAGAIN) {
                die("burst: sigqueue");
            }
            ++eagain;
            sched_yield();
        }
    }
    return eagain;
}

/* --- the floor: a forked receiver ------------------------------------- */

static int drain = 0;
static int receiver_cpu = -1;

static void pin(pid_t pid, int cpu)
{
    if (cpu < 0) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(pid, sizeof set, &set) != 0) {
        die("burst: sched_setaffinity");
    }
}

static double pair_burst(long frames, long* eagain)
{
    int ready[2], done[2], go[2];
    if (pipe(ready) != 0 || pipe(done) != 0 || pipe(go) != 0) {
        die("burst: pipe");
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGRTMIN);
    sigprocmask(SIG_BLOCK, &set, NULL);
    const pid_t child = fork();
    if (child < 0) {
        die("burst: fork");
    }
    if (child == 0) {
        close(ready[0]);
        close(done[0]);
        close(go[1]);
        pin(0, receiver_cpu);
        char g;
        if (write(ready[1], "r", 1) != 1 || (drain && read(go[0], &g, 1) != 1)) {
            _exit(3);
        }
        siginfo_t info;
        for (long n = 0; n < frames;) {
            if (sigwaitinfo(&set, &info) == SIGRTMIN) {
                ++n;
            }
        }
        _exit(write(done[1], "d", 1) == 1 ? 0 : 3);
    }
    close(ready[1]);
    close(done[1]);
    close(go[0]);
    char c;
    if (read(ready[0], &c, 1) != 1) {
        die("burst: receiver not ready");
    }
    double t0 = now_us();
    *eagain += send_burst(child, frames);
    if (drain) {
        t0 = now_us();
        if (write(go[1], "g", 1) != 1) {
            die("burst: release");
        }
    }
    if (read(done[0], &c, 1) != 1) {
        die("burst: receiver did not finish");
    }
    const double t1 = now_us();
    int status;
    waitpid(child, &status, 0);
    close(ready[0]);
    close(done[0]);
    close(go[1]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "burst: receiver failed\n");
        exit(2);
    }
    return t1 - t0;
}

/* --- simdac ------------------------------------------------------------ */

/* Reads `"key": N` from the state file; -1 when the file or key is missing. */
static long state_field(const char* path, const char* key)
{
    char buf[4096];
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) {
        return -1;
    }
    buf[n] = '\0';
    char pattern[64];
    snprintf(pattern, sizeof pattern, "\"%s\":", key);
    const char* at = strstr(buf, pattern);
    return at == NULL ? -1 : strtol(at + strlen(pattern), NULL, 10);
}

/* Waits until the process is stopped (state T in /proc/PID/stat). */
static void wait_stopped(long pid)
{
    char path[64], buf[512];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    for (int tries = 0; tries < 100000; ++tries) {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            die("burst: simdac stat");
        }
        const ssize_t n = read(fd, buf, sizeof buf - 1);
        close(fd);
        buf[n > 0 ? n : 0] = '\0';
        const char* close_paren = strrchr(buf, ')');
        if (close_paren != NULL && close_paren[1] == ' ' && close_paren[2] == 'T') {
            return;
        }
        usleep(100);
    }
    fprintf(stderr, "burst: simdac did not stop\n");
    exit(2);
}

static double simdac_burst(const char* state, int watch, long frames, long* eagain)
{
    const long pid = state_field(state, "pid");
    const long base = state_field(state, "accepted");
    if (pid <= 0 || base < 0) {
        fprintf(stderr, "burst: %s does not name a running simdac\n", state);
        exit(2);
    }
    char events[4096];
    while (read(watch, events, sizeof events) > 0) {
        /* forget the replacements seen so far */
    }
    if (drain) {
        if (kill((pid_t)pid, SIGSTOP) != 0) {
            die("burst: SIGSTOP");
        }
        wait_stopped(pid);
    }
    double t0 = now_us();
    *eagain += send_burst((pid_t)pid, frames);
    if (drain) {
        t0 = now_us();
        if (kill((pid_t)pid, SIGCONT) != 0) {
            die("burst: SIGCONT");
        }
    }
    const double deadline = now_us() + 60e6;
    while (state_field(state, "accepted") < base + frames) {
        struct pollfd p = {.fd = watch, .events = POLLIN};
        if (poll(&p, 1, 10) > 0) {
            while (read(watch, events, sizeof events) > 0) {
            }
        }
        if (now_us() > deadline) {
            fprintf(stderr, "burst: simdac did not accept the burst within 60 s\n");
            exit(2);
        }
    }
    return now_us() - t0;
}


static void report(const char* label, double* us, int rounds, long frames)
{
    qsort(us, (size_t)rounds, sizeof(double), by_value);
    const double median = quantile(us, rounds, 0.5);
    printf("%s\t%.1f\t%.1f\t%.1f\t%.0f\n", label, median, quantile(us, rounds, 0.25),
           quantile(us, rounds, 0.75), frames / (median / 1e6));
}

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "-d") == 0) {
        drain = 1;
        --argc;
        ++argv;
    }
    if (argc < 4 || argc > 5) {
        fprintf(stderr, "usage: burst [-d] STATE_FILE FRAMES ROUNDS [WARMUP]\n");
        return 2;
    }
    const char* state = argv[1];
    const long frames = atol(argv[2]);
    const int rounds = atoi(argv[3]);
    const int warmup = argc == 5 ? atoi(argv[4]) : 1;
    if (frames < 1 || rounds < 1 || warmup < 0) {
        fprintf(stderr, "burst: FRAMES and ROUNDS must be positive\n");
        return 2;
    }
    struct rlimit pending;
    if (drain && getrlimit(RLIMIT_SIGPENDING, &pending) == 0 && pending.rlim_cur != RLIM_INFINITY
        && (rlim_t)frames > pending.rlim_cur / 2) {
        fprintf(stderr, "burst: -d needs FRAMES <= RLIMIT_SIGPENDING / 2 (%ld)\n",
                (long)(pending.rlim_cur / 2));
        return 2;
    }

    /* The watch is on the folder: the file is replaced by a rename. */
    char dir[4096];
    snprintf(dir, sizeof dir, "%s", state);
    char* slash = strrchr(dir, '/');
    if (slash == NULL) {
        snprintf(dir, sizeof dir, ".");
    } else {
        slash[slash == dir ? 1 : 0] = '\0';
    }
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, dir, IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        die("burst: inotify");
    }

    /* The sender on the first allowed CPU, the receivers on the last. */
    int sender_cpu = -1;
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) >= 2) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                if (sender_cpu < 0) {
                    sender_cpu = cpu;
                }
                receiver_cpu = cpu;
            }
        }
        pin(0, sender_cpu);
        const long pid = state_field(state, "pid");
        if (pid <= 0) {
            fprintf(stderr, "burst: %s does not name a running simdac\n", state);
            return 2;
        }
        pin((pid_t)pid, receiver_cpu);
    }

    double* pair_us = calloc((size_t)rounds, sizeof(double));
    double* sim_us = calloc((size_t)rounds, sizeof(double));
    long pair_eagain = 0, sim_eagain = 0, ignored = 0;
    for (int r = -warmup; r < rounds; ++r) {
        double p, s;
        long* pe = r >= 0 ? &pair_eagain : &ignored;
        long* se = r >= 0 ? &sim_eagain : &ignored;
        if ((r + warmup) % 2 == 0) {
            p = pair_burst(frames, pe);
            s = simdac_burst(state, watch, frames, se);
        } else {
            s = simdac_burst(state, watch, frames, se);
            p = pair_burst(frames, pe);
        }
        if (r >= 0) {
            pair_us[r] = p;
            sim_us[r] = s;
        }
    }
    report("pair", pair_us, rounds, frames);
    report("simdac", sim_us, rounds, frames);
    printf("eagain\t%ld\t%ld\n", pair_eagain, sim_eagain);
    printf("cpus\t%d\t%d\n", sender_cpu, receiver_cpu);
    return 0;
}
