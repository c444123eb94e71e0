// SPDX-License-Identifier: GPL-3.0-or-later
// The lock beside a state file between processes: one that keeps taking it
// again does not keep out another that waits for it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "BoardBench.h"
#include "StateLock.h"

namespace {

// A lock taken as the board takes it: -1 when it cannot be opened.
int takeLock(vboard::Host& host, const std::string& statePath)
{
    bool holdsPid = false;
    const int fd = vboard::openStateLock(host, statePath, holdsPid);
    if (fd >= 0) {
        vboard::waitForLock(fd, holdsPid);
    }
    return fd;
}

// What `fd` gives until `text` is in it, the pipe closed or a minute gone
// by, whichever comes first: the waiter's word comes after a second of
// naps, long after that under an emulator on a loaded machine.
std::string readUntil(int fd, const std::string& text)
{
    std::string got;
    for (int waits = 0; got.find(text) == std::string::npos && waits < 600; ++waits) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) == 1) {
            char b[256];
            const ssize_t n = read(fd, b, sizeof b);
            if (n <= 0) {
                break;
            }
            got.append(b, static_cast<size_t>(n));
        }
    }
    return got;
}

} // namespace

// A process that waits for the lock gets it before its holder, which
// gives it back and takes it again at once (a program whose thread keeps
// sending), has it again: the waiter is not kept out for as long as the
// holder keeps sending.
TEST(StateLock, AWaiterGetsItBeforeItsHolderHasItAgain)
{
    char folder[] = "/tmp/statelock-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string statePath = std::string(folder) + "/state.json";
    boardtest::FakeHost host;
    int held = takeLock(host, statePath);
    ASSERT_GE(held, 0);

    int said[2], took[2];
    ASSERT_EQ(pipe(said), 0);
    ASSERT_EQ(pipe(took), 0);
    const pid_t waiter = fork();
    ASSERT_GE(waiter, 0);
    if (waiter == 0) {
        close(held); // the parent's, which the board's child gives up too
        dup2(said[1], STDERR_FILENO);
        close(said[0]);
        close(took[0]);
        const int fd = takeLock(host, statePath);
        const bool marked = write(took[1], "W", 1) == 1; // under the lock
        close(fd);
        _exit(fd >= 0 && marked ? 0 : 1);
    }
    close(said[1]);
    close(took[1]);

    // The waiter's own word that it waits (after a second).
    const std::string expected = "vboard: le convertisseur est tenu par un autre processus (pid "
                                 + std::to_string(getpid()) + ") ; en attente\n";
    EXPECT_EQ(readUntil(said[0], expected), expected);
    close(held);
    held = takeLock(host, statePath);
    EXPECT_GE(held, 0);
    char mark = 0;
    const int flags = fcntl(took[0], F_GETFL);
    fcntl(took[0], F_SETFL, flags | O_NONBLOCK);
    EXPECT_EQ(read(took[0], &mark, 1), 1) << "the holder had the lock again before its waiter";
    EXPECT_EQ(mark, 'W');

    close(held);
    int status = 0;
    for (int naps = 0; naps < 500 && waitpid(waiter, &status, WNOHANG) == 0; ++naps) {
        usleep(10 * 1000);
    }
    if (waitpid(waiter, &status, WNOHANG) == 0) {
        kill(waiter, SIGKILL);
        waitpid(waiter, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(said[0]);
    close(took[0]);
    unlink((std::string(folder) + "/.state.json.lock").c_str());
    rmdir(folder);
}
