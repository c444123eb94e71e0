// SPDX-License-Identifier: GPL-3.0-or-later
// One simdac per user: the driver sends to the first simulator of its user
// that "pidof simdac" lists, so two of them would split the frames.
//
// An exclusive lock decides, so that of two simdacs started at the same
// moment exactly one keeps running: the first to take it. The lock is a
// file named after the user and the PID namespace (the processes that
// pidof can see), held from start to exit, in a folder that no other user
// can write, chosen from the uid alone so that every simdac of the user
// agrees: /run/user/UID when it is the user's own (mode 0700), else .cache
// in the home that the user database gives (made 0700 when missing), and
// /tmp only when neither will do. Besides, the holder makes
// sure that no other process listed by pidof, of this user and with a
// handler for the frame signal, is running (a simdac of another build,
// say): the driver could pick it.
#pragma once

#include <sys/types.h>

#include <string>

namespace simdac {

class InstanceLock {
public:
    enum class Result { Taken, Held, Failed };

    InstanceLock() = default;
    /// Removes the lock file and releases the lock, when taken.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    /// Takes the lock of user `uid`. Held: another process has it, and
    /// `holder` is its pid. Failed: the lock file is unusable, `error` says
    /// why.
    Result take(uid_t uid, pid_t& holder, std::string& error);

    /// True when process `pid` has the lock file open: a simdac that asked
    /// for the lock too.
    bool openedBy(pid_t pid) const;

private:
    int fd_ = -1;
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

/// Pid of another process that the driver would take for a simulator of
/// user `uid`: listed by "pidof simdac", of that real uid, with a handler
/// for `frameSignal` (as every running simdac has). Processes with the lock
/// file open are left out (they lost the lock). 0 when there is none, or when this
/// process already shows the signal caught before installing anything (an
/// emulator that catches every signal: /proc then cannot tell).
pid_t findOtherSimulator(uid_t uid, pid_t self, int frameSignal, const InstanceLock& lock);

} // namespace simdac
