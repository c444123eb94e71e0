// What the simulator link knows about the processes that "pidof simdac"
// lists: the ids of its line, read as the driver reads the first one, and
// whether a process is a simulator that frames may go to: one of the given
// real user whose frame signal is blocked or caught, so that the signal
// cannot end it.
#pragma once

#include <sys/types.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Walks the ids of a line that fgets read with the lookup's limit of 4095
// (at most 4094 characters) in the order listed, and returns the first for
// which `take(id)` holds, or 0. A line cut by the limit may end in a cut
// id: that one is not offered.
template <typename Take>
int32_t firstListedId(const char* line, Take take)
{
    const bool cut = std::strchr(line, '\n') == nullptr && std::strlen(line) == 4094;
    const char* at = line;
    for (int32_t id; (id = nextListedId(at)) != 0;) {
        if (cut && *at == '\0') {
            break;
        }
        if (take(id)) {
            return id;
        }
    }
    return 0;
}

// Reads /proc/<pid>/status: true for a live process (not a zombie) whose
// real uid is `uid`; `blocked` and `caught` then tell whether signal `sig`
// is in its blocked and caught sets.
inline bool signalState(pid_t pid, uid_t uid, int sig, bool& blockedOut, bool& caughtOut)
{
    if (pid <= 0 || sig < 1 || sig > 64) {
        return false;
    }
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%ld/status", static_cast<long>(pid));
    FILE* f = std::fopen(path, "re");
    if (f == nullptr) {
        return false;
    }
    bool live = true;
    bool haveUid = false, haveBlocked = false, haveCaught = false;
    unsigned long long realUid = 0, blocked = 0, caught = 0;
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
            const char* s = line + 6;
            while (*s == ' ' || *s == '\t') {
                ++s;
            }
            live = *s != 'Z' && *s != 'X';
        } else if (std::strncmp(line, "Uid:", 4) == 0) {
            // Real, effective, saved and file-system uid: the first counts.
            realUid = std::strtoull(line + 4, &end, 10);
            haveUid = end != line + 4;
        } else if (std::strncmp(line, "SigBlk:", 7) == 0) {
            blocked = std::strtoull(line + 7, &end, 16);
            haveBlocked = end != line + 7;
        } else if (std::strncmp(line, "SigCgt:", 7) == 0) {
            caught = std::strtoull(line + 7, &end, 16);
            haveCaught = end != line + 7;
        }
    }
    std::fclose(f);
    if (!live || !haveUid || !haveBlocked || !haveCaught || realUid != static_cast<unsigned long long>(uid)) {
        return false;
    }
    blockedOut = ((blocked >> (sig - 1)) & 1u) != 0;
    caughtOut = ((caught >> (sig - 1)) & 1u) != 0;
    return true;
}

// True for a live process of real uid `uid` whose signal `sig` is blocked
// or caught, so that the signal cannot end it. Both sets count: while a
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
