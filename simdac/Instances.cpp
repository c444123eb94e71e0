// SPDX-License-Identifier: GPL-3.0-or-later
// One simdac per user: the lock file and the search for another simulator.
#include "Instances.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <simlink/ProcessChecks.h>
#include <simlink/SimulatorList.h>

namespace simdac {
namespace {

// "pid:[4026531836]" gives 4026531836; 0 where /proc does not say.
std::string pidNamespace()
{
    char link[64];
    const ssize_t n = readlink("/proc/self/ns/pid", link, sizeof link - 1);
    if (n <= 0) {
        return "0";
    }
    link[n] = '\0';
    std::string digits;
    for (const char* p = link; *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9') {
            digits += *p;
        }
    }
    return digits.empty() ? "0" : digits;
}

// A folder that only user `uid` can change: a folder of that user,
// writable by no one else; with `privateOnly`, of mode 0700 exactly. Only a
// home may be reached through a link.
bool ownFolder(const std::string& path, uid_t uid, bool privateOnly, bool isHome = false)
{
    struct stat st;
    return !path.empty() && path[0] == '/' && (isHome ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) == 0
        && S_ISDIR(st.st_mode) && st.st_uid == uid
        && (privateOnly ? (st.st_mode & 0777) == 0700 : (st.st_mode & 022) == 0);
}

// The cache folder in the home of user `uid`, made (0700) when missing.
std::string cacheOf(uid_t uid)
{
    const passwd* user = getpwuid(uid);
    if (user == nullptr || user->pw_dir == nullptr || !ownFolder(user->pw_dir, uid, false, true)) {
        return "";
    }
    const std::string cache = std::string(user->pw_dir) + "/.cache";
    if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
        return "";
    }
    return ownFolder(cache, uid, false) ? cache : "";
}

// Where the lock goes: somewhere no other user can write, so that no one
// else can take its name first. Chosen from the uid alone, never from the
// environment, so that every simdac of the user agrees on it: the user's
// runtime folder when there is one, else the cache folder in the user's
// home, and /tmp only when neither will do.
std::string lockFolder(uid_t uid)
{
    const std::string runtime = "/run/user/" + std::to_string(uid);
    if (ownFolder(runtime, uid, true)) {
        return runtime;
    }
    const std::string cache = cacheOf(uid);
    return cache.empty() ? "/tmp" : cache;
}

} // namespace

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0) {
        // Removed while still held: whoever opened the old file finds, once
        // it has the lock, that the name has moved on, and tries again.
        unlink(path_.c_str());
        close(fd_);
    }
}

InstanceLock::Result InstanceLock::take(uid_t uid, pid_t& holder, std::string& error)
{
    path_ = lockFolder(uid) + "/simdac-" + std::to_string(uid) + "-" + pidNamespace() + ".lock";
    for (int tries = 0; tries < 1000; ++tries) {
        const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = "verrou " + path_ + " : " + std::strerror(errno);
            return Result::Failed;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            close(fd);
            error = "verrou " + path_ + " : ce n'est pas un fichier ordinaire de cet utilisateur";
            return Result::Failed;
        }
        struct flock lock;
        std::memset(&lock, 0, sizeof lock);
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fcntl(fd, F_SETLK, &lock) != 0) {
            const int err = errno;
            if (err != EACCES && err != EAGAIN) {
                close(fd);
                error = "verrou " + path_ + " : " + std::strerror(err);
                return Result::Failed;
            }
            struct flock owner;
            std::memset(&owner, 0, sizeof owner);
            owner.l_type = F_WRLCK;
            owner.l_whence = SEEK_SET;
            if (fcntl(fd, F_GETLK, &owner) == 0 && owner.l_type != F_UNLCK) {
                // Left open until this process ends: while it lasts, /proc
                // shows the winner that this one asked for the lock (and so
                // does any helper that shares its descriptors, such as a
                // sanitizer's tracer), and the winner does not count it.
                holder = owner.l_pid;
                return Result::Held;
            }
            close(fd);
            continue; // released meanwhile
        }
        // The name must still lead to the file we locked: a simdac that
        // ends removes it first.
        struct stat now;
        if (stat(path_.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
            close(fd);
            continue;
        }
        fd_ = fd;
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        return Result::Taken;
    }
    error = "verrou " + path_ + " : impossible à prendre";
    return Result::Failed;
}

bool InstanceLock::openedBy(pid_t pid) const
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(dir.c_str());
    if (fds == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* e = readdir(fds)) {
        struct stat st;
        if (e->d_name[0] != '.' && stat((dir + "/" + e->d_name).c_str(), &st) == 0 && st.st_dev == dev_
            && st.st_ino == ino_) {
            found = true;
            break;
        }
    }
    closedir(fds);
    return found;
}

pid_t findOtherSimulator(uid_t uid, pid_t self, int frameSignal, const InstanceLock& lock)
{
    // Nothing installed yet, and still the signal shows caught: an emulator
    // that catches every signal, where /proc cannot tell simulators. (A
    // mask inherited from the parent may block it; that proves nothing.)
    if (simlink::catchesSignal(self, uid, frameSignal)) {
        return 0;
    }
    // Read as the driver reads it, so that both agree on the candidates.
    std::string listed;
    if (!simlink::listSimulators(listed)) {
        return 0;
    }
    // A running simdac always has its handler for the frame signal. The
    // signal merely blocked is not enough here: helpers that block every
    // signal for a moment (a child between fork and exec, a sanitizer's
    // tracer) would otherwise count.
    return simlink::firstListedId(listed.c_str(), [&](int32_t id) {
        return id != self && simlink::catchesSignal(id, uid, frameSignal) && !lock.openedBy(id);
    });
}

} // namespace simdac
