// SPDX-License-Identifier: GPL-3.0-or-later
// What the simulator link knows about the processes that "pidof simdac"
// lists: the ids of its whole line, each read as the driver reads the
// first one, and whether a process is a simulator that frames may go to:
// one of the given real user whose frame signal is caught, or blocked in
// every thread, so that the signal cannot end it.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <common/Int32Conv.h>

namespace dacdrive_common {

// Next id of a pidof line, read with the board's atoi rules (blanks, a
// sign, digits, saturation at 32 bits); `at` moves past it. Returns 0 at
// the end of the line or at text that does not begin with a number.
inline int32_t nextListedId(const char*& at)
{
    const char* p = at;
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    const char* start = p;
    if (*p == '+' || *p == '-') {
        ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
        at = p;
        return 0;
    }
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        ++p;
    }
    at = p;
    return atoi32(start);
}

// The first line of the lookup's output ("" when there is none), read as
// the driver has always read it: one fgets of at most 4094 characters. When
// that read cut the line, the rest is read on, so that an id listed past
// the first 4094 characters is seen, and the id the cut fell in is read
// whole. Should the output end in a read error before its line feed, its
// last id may be cut: that one is dropped.
inline std::string readListedLine(FILE* lookup)
{
    // The size limit of 4095 is deliberate.
    char line[4096] = {0};
    if (std::fgets(line, 4095, lookup) == nullptr) {
        line[0] = '\0';
    }
    std::string text(line);
    char more[4096];
    while (!text.empty() && text.back() != '\n') {
        if (std::fgets(more, sizeof more, lookup) == nullptr) {
            if (std::ferror(lookup) != 0) {
                const size_t blank = text.find_last_of(" \t");
                text.erase(blank == std::string::npos ? 0 : blank);
            }
            break;
        }
        text += more;
    }
    return text;
}

// Walks the ids of a pidof line in the order listed and returns the first
// for which `take(id)` holds, or 0; it stops at text that is not an id.
template <typename Take>
int32_t firstListedId(const char* line, Take take)
{
    const char* at = line;
    for (int32_t id; (id = nextListedId(at)) != 0;) {
        if (take(id)) {
            return id;
        }
    }
    return 0;
}

// The fields of one /proc status file (a process's or one of its threads')
// that the checks read.
struct ProcStatus {
    bool live = true;
    bool haveUid = false, haveBlocked = false, haveCaught = false;
    unsigned long long realUid = 0, blocked = 0, caught = 0;
};

inline bool readProcStatus(const char* path, ProcStatus& s)
{
    FILE* f = std::fopen(path, "re");
    if (f == nullptr) {
        return false;
    }
    char line[256];
    bool lineStart = true; // long lines come in pieces: parse only their starts
    while (std::fgets(line, sizeof line, f) != nullptr) {
        const bool start = lineStart;
        lineStart = std::strchr(line, '\n') != nullptr;
        if (!start) {
            continue;
        }
        char* end = nullptr;
        if (std::strncmp(line, "State:", 6) == 0) {
            const char* p = line + 6;
            while (*p == ' ' || *p == '\t') {
                ++p;
            }
            s.live = *p != 'Z' && *p != 'X';
        } else if (std::strncmp(line, "Uid:", 4) == 0) {
            // Real, effective, saved and file-system uid: the first counts.
            s.realUid = std::strtoull(line + 4, &end, 10);
            s.haveUid = end != line + 4;
        } else if (std::strncmp(line, "SigBlk:", 7) == 0) {
            s.blocked = std::strtoull(line + 7, &end, 16);
            s.haveBlocked = end != line + 7;
        } else if (std::strncmp(line, "SigCgt:", 7) == 0) {
            s.caught = std::strtoull(line + 7, &end, 16);
            s.haveCaught = end != line + 7;
        }
    }
    std::fclose(f);
    return true;
}

// True when every thread of `pid` blocks signal `sig`. A signal sent to the
// process goes to any thread that does not block it: one is enough for its
// default action to end the whole process.
inline bool blockedInEveryThread(pid_t pid, int sig)
{
    char dir[48];
    std::snprintf(dir, sizeof dir, "/proc/%ld/task", static_cast<long>(pid));
    DIR* tasks = opendir(dir);
    if (tasks == nullptr) {
        return false;
    }
    bool any = false, all = true;
    while (const dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        char path[sizeof dir + sizeof e->d_name + 8];
        std::snprintf(path, sizeof path, "%s/%s/status", dir, e->d_name);
        ProcStatus t;
        if (!readProcStatus(path, t)) {
            continue; // that thread has ended meanwhile
        }
        any = true;
        if (!t.haveBlocked || ((t.blocked >> (sig - 1)) & 1u) == 0) {
            all = false;
            break;
        }
    }
    closedir(tasks);
    return any && all;
}

// Reads /proc/<pid>/status: true for a live process (not a zombie) whose
// real uid is `uid`; `blocked` then tells whether signal `sig` is blocked
// in every thread of it, and `caught` whether it has a handler for it.
inline bool signalState(pid_t pid, uid_t uid, int sig, bool& blockedOut, bool& caughtOut)
{
    if (pid <= 0 || sig < 1 || sig > 64) {
        return false;
    }
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%ld/status", static_cast<long>(pid));
    ProcStatus s;
    if (!readProcStatus(path, s) || !s.live || !s.haveUid || !s.haveBlocked || !s.haveCaught
        || s.realUid != static_cast<unsigned long long>(uid)) {
        return false;
    }
    caughtOut = ((s.caught >> (sig - 1)) & 1u) != 0;
    // Handlers are shared by the threads; blocked sets are not.
    blockedOut = ((s.blocked >> (sig - 1)) & 1u) != 0 && blockedInEveryThread(pid, sig);
    return true;
}

// True for a live process of real uid `uid` whose signal `sig` is caught,
// or blocked in every thread, so that the signal cannot end it. Both sets count: while a
// process waits for a signal in sigwaitinfo, /proc shows that signal as
// unblocked.
inline bool expectsFrames(pid_t pid, uid_t uid, int sig)
{
    bool blocked = false, caught = false;
    return signalState(pid, uid, sig, blocked, caught) && (blocked || caught);
}

// True for a live process of real uid `uid` that has a handler for `sig`.
inline bool catchesSignal(pid_t pid, uid_t uid, int sig)
{
    bool blocked = false, caught = false;
    return signalState(pid, uid, sig, blocked, caught) && caught;
}

} // namespace dacdrive_common
