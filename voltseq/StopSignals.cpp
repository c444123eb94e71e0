// SPDX-License-Identifier: GPL-3.0-or-later
// The stop signals and the sleeps they interrupt.
#include "StopSignals.h"

#include <poll.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace voltseq {

namespace {

volatile sig_atomic_t caught = 0;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void noteStop(int sig)
{
    if (caught == 0) {
        caught = sig;
    }
}

sigset_t stopSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kStopSignals) {
        sigaddset(&set, sig);
    }
    return set;
}

} // namespace

void catchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = noteStop;
    action.sa_flags = SA_RESTART;
    action.sa_mask = stopSet();
    for (const int sig : kStopSignals) {
        // One ignored from the start (nohup, a background job) stays so.
        struct sigaction before {};
        if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(sig, &action, nullptr);
    }
    const sigset_t set = stopSet();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

int stopSignal()
{
    return caught;
}

const char* stopSignalName(int sig)
{
    switch (sig) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "SIGHUP";
    }
}

int64_t monotonicNowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool sleepUntil(int64_t deadlineNs)
{
    const sigset_t set = stopSet();
    sigset_t open;
    sigprocmask(SIG_BLOCK, &set, &open);
    // ppoll unblocks the signals only while it sleeps; its timeout is
    // relative, so it is taken again from the absolute deadline after
    // each return.
    for (;;) {
        if (caught != 0) {
            break;
        }
        const int64_t left = deadlineNs - monotonicNowNs();
        if (left <= 0) {
            break;
        }
        const timespec timeout = {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        ppoll(nullptr, 0, &timeout, &open);
    }
    sigprocmask(SIG_SETMASK, &open, nullptr);
    return caught == 0;
}

bool waitReadable(int fd)
{
    const sigset_t set = stopSet();
    sigset_t open;
    sigprocmask(SIG_BLOCK, &set, &open);
    pollfd ready = {fd, POLLIN, 0};
    while (caught == 0 && ppoll(&ready, 1, nullptr, &open) < 0 && errno == EINTR) {
    }
    sigprocmask(SIG_SETMASK, &open, nullptr);
    return caught == 0;
}

} // namespace voltseq
