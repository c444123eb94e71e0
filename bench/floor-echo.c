// SPDX-License-Identifier: GPL-3.0-or-later
/* floor-echo: the floor of an SCPI round trip on loopback, a minimal TCP
 * line-echo server. It listens on 127.0.0.1 (port 0: a free one), prints
 * "floor-echo : prêt (pid N) : 127.0.0.1:PORT" once, then serves one
 * connection at a time: every complete line it reads goes back as it came.
 * No event loop, no parsing, no state: what any server must do to answer a
 * line, and nothing else. Stops on SIGTERM.
 *
 *   floor-echo
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int write_all(int fd, const char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w <= 0) {
            return -1;
        }
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

static void serve(int fd)
{
    char buf[65536];
    size_t have = 0;
    for (;;) {
        const ssize_t r = read(fd, buf + have, sizeof buf - have);
        if (r <= 0) {
            return;
        }
        have += (size_t)r;
        /* Echo the complete lines, keep the partial one. */
        const char* end = memrchr(buf, '\n', have);
        if (end != NULL) {
            const size_t whole = (size_t)(end - buf) + 1;
            if (write_all(fd, buf, whole) != 0) {
                return;
            }
            memmove(buf, buf + whole, have - whole);
            have -= whole;
        } else if (have == sizeof buf) {
            have = 0;
        }
    }
}

int main(void)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = 0};
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, (struct sockaddr*)&a, sizeof a) != 0 || listen(s, 16) != 0
        || getsockname(s, (struct sockaddr*)&a, &len) != 0) {
        perror("floor-echo");
        return 1;
    }
    printf("floor-echo : prêt (pid %d) : 127.0.0.1:%d\n", (int)getpid(), ntohs(a.sin_port));
    fflush(stdout);
    for (;;) {
        const int c = accept4(s, NULL, NULL, SOCK_CLOEXEC);
        if (c < 0) {
            continue;
        }
        const int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        serve(c);
        close(c);
    }
}
