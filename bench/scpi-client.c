// SPDX-License-Identifier: GPL-3.0-or-later
/* scpi-client: the client side of the voltsetd benchmarks, on loopback.
 *
 *   scpi-client PORT pipe FILE
 *       Sends FILE's lines on one connection as fast as the socket takes
 *       them, then "*OPC?;:SYST:ERR?", and waits for its reply, which must be
 *       '1;0,"No error"': every line was executed, none failed. Status 1
 *       otherwise. Timed from outside, as a whole process (bench/timeit).
 *   scpi-client PORT rtt COUNT WARMUP
 *       WARMUP then COUNT round trips of "*OPC?": one line out, one line
 *       back, each timed; prints "MEDIAN_US P99_US" of the COUNT. Any reply
 *       will do, so that a line-echo server (floor-echo) is measured alike.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "stats.h"

static int connect_to(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, (struct sockaddr*)&a, sizeof a) != 0) {
        perror("scpi-client: connect");
        exit(1);
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

static void write_all(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w <= 0) {
            perror("scpi-client: write");
            exit(1);
        }
        p += w;
        n -= (size_t)w;
    }
}

/* Reads one reply line into buf (without its LF); exits on end of file. */
static void read_line(int fd, char* buf, size_t size)
{
    size_t have = 0;
    for (;;) {
        const ssize_t r = read(fd, buf + have, size - 1 - have);
        if (r <= 0) {
            fprintf(stderr, "scpi-client: the server closed the connection\n");
            exit(1);
        }
        have += (size_t)r;
        if (buf[have - 1] == '\n') {
            buf[have - 1] = '\0';
            return;
        }
        if (have == size - 1) {
            fprintf(stderr, "scpi-client: reply too long\n");
            exit(1);
        }
    }
}

static double now_us(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static int pipe_file(int fd, const char* path)
{
    const int in = open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        perror(path);
        return 1;
    }
    char chunk[65536];
    ssize_t r;
    while ((r = read(in, chunk, sizeof chunk)) > 0) {
        write_all(fd, chunk, (size_t)r);
    }
    if (r < 0) {
        perror(path);
        return 1;
    }
    close(in);
    static const char last[] = "*OPC?;:SYST:ERR?\n";
    write_all(fd, last, sizeof last - 1);
    char reply[4096];
    read_line(fd, reply, sizeof reply);
    if (strcmp(reply, "1;0,\"No error\"") != 0) {
        fprintf(stderr, "scpi-client: reply [%s]\n", reply);
        return 1;
    }
    return 0;
}

static int round_trips(int fd, int count, int warmup)
{
    double* us = malloc(sizeof(double) * (size_t)count);
    if (us == NULL) {
        return 1;
    }
    char reply[256];
    static const char ask[] = "*OPC?\n";
    for (int i = -warmup; i < count; ++i) {
        const double t0 = now_us();
        write_all(fd, ask, sizeof ask - 1);
        read_line(fd, reply, sizeof reply);
        if (i >= 0) {
            us[i] = now_us() - t0;
        }
    }
    qsort(us, (size_t)count, sizeof *us, by_value);
    printf("%.3f %.3f\n", quantile(us, count, 0.5), quantile(us, count, 0.99));
    free(us);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[2], "pipe") == 0) {
        return pipe_file(connect_to(atoi(argv[1])), argv[3]);
    }
    if (argc == 5 && strcmp(argv[2], "rtt") == 0 && atoi(argv[3]) > 0 && atoi(argv[4]) >= 0) {
        return round_trips(connect_to(atoi(argv[1])), atoi(argv[3]), atoi(argv[4]));
    }
    fprintf(stderr, "usage: scpi-client PORT pipe FILE | scpi-client PORT rtt COUNT WARMUP\n");
    return 2;
}
