// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a process is a simulator that frames may go to: one of the given
// real user whose frame signal is caught, or blocked in every thread, so
// that the signal cannot end it. Read from /proc.
#pragma once

#include <sys/types.h>

namespace simlink {

/// The fields of one /proc status file (a process's or one of its
/// threads') that the checks read.
struct ProcStatus {
    bool live = true;
    bool haveUid = false, haveBlocked = false, haveCaught = false;
    unsigned long long realUid = 0, blocked = 0, caught = 0;
};

/// Reads the status file at `path` into `s`; false when it cannot be opened.
bool readProcStatus(const char* path, ProcStatus& s);

/// True for a live process of real uid `uid` whose signal `sig` is caught,
/// or blocked in every thread, so that the signal cannot end it. Both sets
/// count: while a process waits for a signal in sigwaitinfo, /proc shows
/// that signal as unblocked.
bool expectsFrames(pid_t pid, uid_t uid, int sig);

/// True for a live process of real uid `uid` that has a handler for `sig`.
bool catchesSignal(pid_t pid, uid_t uid, int sig);

} // namespace simlink
