// SPDX-License-Identifier: GPL-3.0-or-later
/* Waits forever in two threads, without a handler for SIGRTMIN: a second
 * thread that leaves it unblocked, then the main one that blocks it. The
 * signal, sent to the process, would end it. */
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

static void* wait_forever(void* arg)
{
    (void)arg;
    for (;;) {
        pause();
    }
    return NULL;
}

int main(void)
{
    pthread_t other;
    sigset_t frame;
    if (pthread_create(&other, NULL, wait_forever, NULL) != 0) {
        return 1;
    }
    sigemptyset(&frame);
    sigaddset(&frame, SIGRTMIN);
    pthread_sigmask(SIG_BLOCK, &frame, NULL);
    wait_forever(NULL);
    return 0;
}
