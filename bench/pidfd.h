/* SPDX-License-Identifier: GPL-3.0-or-later */
/* What the floors need to queue a signal through a pidfd: the system call
 * numbers, shared by every architecture (older C libraries have neither
 * these names nor wrappers), and the signal information sigqueue passes. */
#ifndef BENCH_PIDFD_H
#define BENCH_PIDFD_H

#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

/* SIG queued as sigqueue would: SI_QUEUE and the sender's ids, the value
 * still to be set. */
static siginfo_t queued_info(int sig)
{
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = sig;
    info.si_code = SI_QUEUE;
    info.si_pid = getpid();
    info.si_uid = getuid();
    return info;
}

#endif
