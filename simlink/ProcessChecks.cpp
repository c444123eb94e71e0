// SPDX-License-Identifier: GPL-3.0-or-later
// The /proc checks of the simulator link: see ProcessChecks.h.
#include <simlink/ProcessChecks.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace simlink {

bool readProcStatus(const char* path, ProcStatus& s)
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

namespace {

// True when every thread of `pid` blocks signal `sig`. A signal sent to the
// process goes to any thread that does not block it: one is enough for its
// default action to end the whole process.
bool blockedInEveryThread(pid_t pid, int sig)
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
bool signalState(pid_t pid, uid_t uid, int sig, bool& blockedOut, bool& caughtOut)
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

} // namespace

bool expectsFrames(pid_t pid, uid_t uid, int sig)
{
    bool blocked = false, caught = false;
    return signalState(pid, uid, sig, blocked, caught) && (blocked || caught);
}

bool catchesSignal(pid_t pid, uid_t uid, int sig)
{
    bool blocked = false, caught = false;
    return signalState(pid, uid, sig, blocked, caught) && caught;
}

} // namespace simlink
