// SPDX-License-Identifier: GPL-3.0-or-later
// Simulator driver: lookup of the simulator by process name, delivery of
// each frame word as a queued real-time signal.
#include <dacdrive/SimDac.h>

#include <dacmodel/Frame.h>
#include <simlink/FrameSignal.h>
#include <simlink/ProcessChecks.h>
#include <simlink/SimulatorList.h>

#include "TraceLine.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

// System call numbers shared by every architecture; older C libraries
// have neither these names nor wrappers.
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace {

// The sender's ids that each frame's signal information carries, read once
// rather than by two system calls per frame: the process id again in a
// forked child, the real user id at each lookup, since the simulator was
// checked against that one.
std::atomic<pid_t> senderPid{0};
std::atomic<uid_t> senderUid{0};

void forgetSenderPid()
{
    senderPid.store(0, std::memory_order_relaxed);
}

pid_t currentPid()
{
    static const bool watched = pthread_atfork(nullptr, nullptr, forgetSenderPid) == 0;
    pid_t pid = senderPid.load(std::memory_order_relaxed);
    if (pid == 0 || !watched) {
        pid = getpid();
        senderPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// Whether a pinned simulator has ended. A pidfd turns readable once its
// process has ended; an epoll instance watching it answers that from its
// ready list, cheaper than a poll of the pidfd, which goes through the
// kernel's task list lock at each frame. One instance per pidfd, made at
// its first frame and dropped with it; where none can be made, poll.
class EndWatch {
public:
    static bool ended(int pidfd)
    {
        // The last answer of this thread's lookup, good until a pidfd is
        // forgotten: no lock at each frame.
        thread_local int lastPidfd = -1, lastWatch = -1;
        thread_local unsigned lastGeneration = 0;
        EndWatch& w = instance();
        const unsigned generation = w.generation_.load(std::memory_order_acquire);
        if (pidfd != lastPidfd || generation != lastGeneration || lastWatch == kFirstFrame) {
            lastWatch = w.watchOf(pidfd);
            lastPidfd = pidfd;
            lastGeneration = generation;
        }
        const int watch = lastWatch;
        if (watch >= 0) {
            epoll_event event{};
            const int n = epoll_wait(watch, &event, 1, 0);
            if (n >= 0) {
                return n == 1;
            }
        }
        pollfd end = {pidfd, POLLIN, 0};
        return poll(&end, 1, 0) == 1 && (end.revents & POLLIN) != 0;
    }

    // Before `pidfd` is closed.
    static void forget(int pidfd)
    {
        EndWatch& w = instance();
        const std::lock_guard<std::mutex> lock(w.mutex_);
        for (size_t i = 0; i < w.count_; ++i) {
            if (w.entries_[i].pidfd == pidfd) {
                if (w.entries_[i].watch >= 0) {
                    close(w.entries_[i].watch);
                }
                w.entries_[i] = w.entries_[--w.count_];
                w.generation_.fetch_add(1, std::memory_order_release);
                return;
            }
        }
    }

private:
    static EndWatch& instance()
    {
        static EndWatch* w = new EndWatch(); // never destroyed: drivers outlive exit
        return *w;
    }

    // The first frame of a pidfd is checked with poll: a program that sends
    // one frame only does not pay for an instance. The instance is made at
    // its second frame.
    int watchOf(int pidfd)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < count_; ++i) {
            if (entries_[i].pidfd == pidfd) {
                if (entries_[i].watch == kFirstFrame) {
                    entries_[i].watch = makeWatch(pidfd);
                }
                return entries_[i].watch;
            }
        }
        if (count_ == kMaxWatches) {
            return -1; // that many simulators pinned at once: poll the others
        }
        entries_[count_++] = Entry{pidfd, kFirstFrame};
        return kFirstFrame;
    }

    static int makeWatch(int pidfd)
    {
        int watch = epoll_create1(EPOLL_CLOEXEC);
        if (watch >= 0) {
            epoll_event event{};
            event.events = EPOLLIN;
            if (epoll_ctl(watch, EPOLL_CTL_ADD, pidfd, &event) != 0) {
                close(watch);
                watch = -1;
            }
        }
        return watch;
    }

    // A plain table rather than a standard container, whose code the
    // library would otherwise export.
    static constexpr size_t kMaxWatches = 16;
    static constexpr int kFirstFrame = -2; // no instance yet, one frame seen
    struct Entry {
        int pidfd;
        int watch; // its epoll instance, -1 for none, or kFirstFrame
    };
    std::mutex mutex_;
    Entry entries_[kMaxWatches] = {};
    size_t count_ = 0;
    std::atomic<unsigned> generation_{1}; // moves on at each forget
};

int pidfdOpen(int pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int pidfdSendSignal(int pidfd, int sig, siginfo_t* info)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, info, 0));
}

// Pins `pid` when it is a simulator of the caller. Returns true with the
// pidfd in `pinned`, or -1 there when the kernel has no pidfds (the id
// itself is then kept and checked again at each send).
bool pinSimulator(int pid, int& pinned)
{
    const int sig = simlink::frameSignal();
    const uid_t uid = getuid();
    senderUid.store(uid, std::memory_order_relaxed);
    pinned = -1;
    const int fd = pidfdOpen(pid);
    if (fd < 0) {
        // ESRCH: no such process. Anything else (no pidfds before Linux
        // 5.3, a filter that forbids them, no free descriptor): fall back
        // on the id, checked now.
        return errno != ESRCH && simlink::expectsFrames(pid, uid, sig);
    }
    // Pinned first, then checked: the id may have changed hands since the
    // lookup, so the status read must be the pinned process's own, which
    // it is when that process has not been reaped by the end of the read.
    // A zombie shows as one in its status; a process reaped meanwhile
    // makes the signal 0 below fail with ESRCH.
    if (!simlink::expectsFrames(pid, uid, sig)) {
        close(fd);
        return false;
    }
    if (pidfdSendSignal(fd, 0, nullptr) != 0) {
        const int err = errno;
        close(fd);
        // A pidfd that cannot carry signals here (ENOSYS, or EINVAL from a
        // layer in between, such as a user-mode emulator), or a filter that
        // forbids the call (EPERM: the check above found a process of this
        // user, which the kernel itself would let us signal): fall back on
        // the id, as without pidfds.
        return err == ENOSYS || err == EINVAL || err == EPERM;
    }
    pinned = fd;
    return true;
}

} // namespace

SimDac::SimDac()
    : ILtc2600()
{
    FILE* lookup = simlink::startLookup();
    if (lookup == nullptr) {
        puts("Echec d'exécution de la commande : 'pidof'");
        exit(1);
    }
    _pidfd = -1;

    // An empty output reads as 0. The ids in the order listed, each read as
    // atoi reads the first, on the whole line however long; the first
    // simulator of this user among them is the one. They are checked before
    // the pipe is closed: the checks then overlap with the end of the
    // lookup, which pclose waits for, and a failed lookup ends the process
    // without waiting for it.
    const std::string listed = simlink::readListedLine(lookup);
    pid = simlink::firstListedId(listed.c_str(), [this](int32_t id) { return pinSimulator(id, _pidfd); });
    if (pid == 0) {
        puts("!! Le simulateur de DAC n'est pas en cours d'exécution !!");
        exit(1);
    }
    pclose(lookup);
}

SimDac::SimDac(const SimDac& other)
    : ILtc2600(other)
    , _spiFrame(other._spiFrame)
    , pid(other.pid)
    , _pidfd(other._pidfd < 0 ? -1 : fcntl(other._pidfd, F_DUPFD_CLOEXEC, 0))
{
}

SimDac& SimDac::operator=(const SimDac& other)
{
    if (this != &other) {
        const int fd = other._pidfd < 0 ? -1 : fcntl(other._pidfd, F_DUPFD_CLOEXEC, 0);
        if (_pidfd >= 0) {
            EndWatch::forget(_pidfd);
            close(_pidfd);
        }
        _spiFrame = other._spiFrame;
        pid = other.pid;
        _pidfd = fd;
    }
    return *this;
}

SimDac::~SimDac()
{
    if (_pidfd >= 0) {
        EndWatch::forget(_pidfd);
        close(_pidfd);
    }
}

int SimDac::sendFrame(u_int8_t* theData)
{
    _spiFrame = simlink::frameValue(dacmodel::frameWord(theData));

    // Formatted privately so that the caller's stream keeps its own state.
    dacdrive_trace::Line()
        .text("Envoi de la trame [0x")
        .hexByte(theData[0])
        .text("][0x")
        .hexByte(theData[1])
        .text("][0x")
        .hexByte(theData[2])
        .text("] au simulateur de DAC (pid : ")
        .decimal(pid)
        .text(")")
        .print();

    // A frame sent leaves errno as it was: the pinned send may fail on the
    // way to the fallback, and callers read errno after a failed write to
    // standard output.
    const int callerErrno = errno;
    if (queueFrame() != 0) {
        perror("sigqueue");
        return -1;
    }
    errno = callerErrno;
    return 0;
}

int SimDac::queueFrame()
{
    const int sig = simlink::frameSignal();
    if (_pidfd >= 0) {
        // A pidfd turns readable once its process has ended. Until its
        // parent reaps it, the kernel still accepts signals for it and
        // drops them: that frame would be lost without a word.
        if (EndWatch::ended(_pidfd)) {
            errno = ESRCH;
            return -1;
        }
        // What sigqueue would pass: the frame word, SI_QUEUE, the sender.
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        info.si_signo = sig;
        info.si_code = SI_QUEUE;
        info.si_pid = currentPid();
        info.si_uid = senderUid.load(std::memory_order_relaxed);
        info.si_value = _spiFrame;
        if (pidfdSendSignal(_pidfd, sig, &info) == 0) {
            return 0;
        }
        // Valid arguments give EINVAL only where a layer in between (a
        // user-mode emulator) cannot pass the signal's information on.
        if (errno != ENOSYS && errno != EINVAL) {
            return -1;
        }
    }
    // No pidfds: the id may have changed hands since the lookup.
    if (!simlink::expectsFrames(pid, getuid(), sig)) {
        errno = ESRCH;
        return -1;
    }
    return sigqueue(pid, sig, _spiFrame);
}
