// SPDX-License-Identifier: GPL-3.0-or-later
// --background: the fork, the wait for the simulator's readiness and the
// detached simulator's standard streams.
#include "Background.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace simdac {

namespace {

// Waits for the simulator's one byte (ready) or end of file (ended).
int awaitSimulator(int fd, pid_t child)
{
    char byte = 0;
    ssize_t n;
    do {
        n = read(fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n == 1) {
        return 0;
    }
    // It has ended, and said why on standard error.
    int status = 0;
    pid_t r;
    do {
        r = waitpid(child, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == child && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        return WEXITSTATUS(status);
    }
    if (r == child && WIFSIGNALED(status)) {
        std::fprintf(stderr, "simdac : le simulateur s'est arrêté au démarrage : %s\n",
            strsignal(WTERMSIG(status)));
    } else {
        std::fputs("simdac : le simulateur s'est arrêté au démarrage\n", stderr);
    }
    return 1;
}

void toDevNull(int target, int flags)
{
    const int fd = open("/dev/null", flags | O_CLOEXEC);
    if (fd >= 0 && fd != target) {
        dup2(fd, target);
        close(fd);
    }
}

} // namespace

int Background::detach(const sigset_t& callerMask)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "simdac : démarrage en arrière-plan impossible : %s\n", std::strerror(errno));
        return 1;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "simdac : démarrage en arrière-plan impossible : %s\n", std::strerror(errno));
        close(fds[0]);
        close(fds[1]);
        return 1;
    }
    if (child > 0) {
        // The command that waits is no simulator: interrupted as before.
        sigprocmask(SIG_SETMASK, &callerMask, nullptr);
        close(fds[1]);
        return awaitSimulator(fds[0], child);
    }

    // The simulator: out of the caller's session (no terminal hangup, no
    // job control), reading nothing, holding nothing of the caller's but
    // its output until it is ready.
    close(fds[0]);
    setsid();
    toDevNull(STDIN_FILENO, O_RDONLY);
    int keep = fds[1];
    if (keep != 3) {
        keep = dup3(fds[1], 3, O_CLOEXEC) == 3 ? 3 : fds[1];
        if (keep == 3) {
            close(fds[1]);
        }
    }
    if (keep == 3) {
        // Fails only on kernels without it: the descriptors then stay.
        close_range(4, UINT_MAX, 0);
    }
    readyFd_ = keep;
    return -1;
}

void Background::ready(bool silent)
{
    if (readyFd_ < 0) {
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    if (silent) {
        toDevNull(STDOUT_FILENO, O_WRONLY);
        toDevNull(STDERR_FILENO, O_WRONLY);
    }
    const char byte = 1;
    ssize_t n;
    do {
        n = write(readyFd_, &byte, 1);
    } while (n < 0 && errno == EINTR);
    close(readyFd_);
    readyFd_ = -1;
}

} // namespace simdac
