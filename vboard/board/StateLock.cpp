// SPDX-License-Identifier: GPL-3.0-or-later
// The lock beside a state file: made, taken while the stop requests stay
// deliverable, and who holds it.
#include "StateLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <board/Board.h>

namespace vboard {

namespace {

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The pid the lock's holder wrote, or 0.
long lockHolder(int fd)
{
    char b[24] = {};
    const ssize_t n = pread(fd, b, sizeof b - 1, 0);
    return n > 0 ? std::strtol(b, nullptr, 10) : 0;
}

// The turnstile before the lock: a lock of the open file description
// (fcntl's, apart from flock's) on the first byte of the same file. A
// descriptor open for reading only (another user's file, the folder)
// takes it shared, which still stops those that write; where it cannot be
// had at all (a file system without these locks) there is none.
struct flock turnstile(short type)
{
    struct flock t = {};
    t.l_type = type;
    t.l_whence = SEEK_SET;
    t.l_start = 0;
    t.l_len = 1;
    return t;
}

bool passTurnstile(int fd)
{
    const int access = fcntl(fd, F_GETFL) & O_ACCMODE;
    struct flock t = turnstile(access == O_RDONLY ? F_RDLCK : F_WRLCK);
    return fcntl(fd, F_OFD_SETLK, &t) == 0 || (errno != EAGAIN && errno != EACCES && errno != EINTR);
}

void leaveTurnstile(int fd)
{
    struct flock t = turnstile(F_UNLCK);
    fcntl(fd, F_OFD_SETLK, &t);
}

} // namespace

// The lock beside a state file, one per state file: a hidden sibling
// named after it. Its owner's pid is written in it. When it cannot be
// made (a folder one cannot write), the folder itself is locked.
int openStateLock(Host& host, const std::string& statePath, bool& holdsPid)
{
    const size_t slash = statePath.rfind('/');
    const std::string name = slash == std::string::npos ? statePath : statePath.substr(slash + 1);
    const std::string lockPath = folderOf(statePath) + "/." + name + ".lock";
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | flags, 0666);
    if (fd < 0 && errno == EACCES) {
        fd = ::open(lockPath.c_str(), O_RDONLY | flags); // another user's: locked all the same
    }
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        holdsPid = true;
        return fd;
    }
    if (fd >= 0) {
        host.closeOwn(fd);
    }
    holdsPid = false;
    return ::open(folderOf(statePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Takes the lock, waiting in short naps with the stop requests (interrupt,
// termination, hang-up) deliverable meanwhile: the board's accesses run
// with every signal blocked, and a process waiting for another that holds
// the converter stays stoppable. After a second, says once who holds it.
// A waiter first passes the turnstile and keeps it until it has the lock:
// the holder, which gives the lock back and asks for it again at once (a
// thread that keeps sending), waits at the turnstile and the waiter has
// the lock next, as a message queued for the kernel's spidev would.
void waitForLock(int fd, bool holdsPid)
{
    sigset_t stops, old;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    bool passed = false;
    for (int naps = 0;; ++naps) {
        passed = passed || passTurnstile(fd);
        if (passed && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            break;
        }
        if (passed && errno != EWOULDBLOCK && errno != EINTR) {
            leaveTurnstile(fd);
            return;
        }
        if (naps == 100) {
            const long holder = holdsPid ? lockHolder(fd) : 0;
            Board::message(holder > 0 ? "le convertisseur est tenu par un autre processus (pid "
                                            + std::to_string(holder) + ") ; en attente"
                                      : std::string("le convertisseur est tenu par un autre processus ; en attente"));
        }
        // Not through the C library: the emulation takes sigprocmask over.
        syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &stops, &old, _NSIG / 8);
        const struct timespec nap = {0, 10 * 1000 * 1000};
        nanosleep(&nap, nullptr);
        syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old, nullptr, _NSIG / 8);
    }
    leaveTurnstile(fd);
    if (holdsPid) {
        // Written over the last holder's, then cut to length: a waiter
        // reading meanwhile finds a pid, never an empty file.
        const std::string pid = std::to_string(getpid()) + "\n";
        if (pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size())) {
            int ignored = ftruncate(fd, static_cast<off_t>(pid.size()));
            (void)ignored;
        }
    }
}

} // namespace vboard
