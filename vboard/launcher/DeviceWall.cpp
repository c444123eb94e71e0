// SPDX-License-Identifier: GPL-3.0-or-later
// The private mount namespace whose /dev is a copy without the devices a
// board program could reach the converter by.
#include "DeviceWall.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vboard {

namespace {

std::string failed(const std::string& what)
{
    return what + " : " + std::strerror(errno);
}

bool writeText(const char* path, const std::string& text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// A private mount namespace: root's own, or one in a user namespace where
// this process's user and group are mapped to themselves.
bool enterNamespace(std::string& error)
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0 && unshare(CLONE_NEWNS) == 0) {
        return true;
    }
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        error = failed("espace de noms privé");
        return false;
    }
    // An ordinary user may map its group only once setgroups is denied.
    writeText("/proc/self/setgroups", "deny");
    if (!writeText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n")
        || !writeText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
        error = failed("correspondance des utilisateurs");
        return false;
    }
    return true;
}

struct Entry {
    std::string name;
    mode_t type;
    std::string linkTarget;
};

bool listDev(int dir, std::vector<Entry>& out, std::string& error)
{
    DIR* d = fdopendir(dup(dir));
    if (d == nullptr) {
        error = failed("lecture de /dev");
        return false;
    }
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0
            || hiddenFromProgram(e->d_name)) {
            continue;
        }
        struct stat st;
        if (fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue; // gone meanwhile
        }
        Entry entry{e->d_name, st.st_mode & S_IFMT, ""};
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = readlinkat(dir, e->d_name, target, sizeof target - 1);
            if (n < 0) {
                continue;
            }
            entry.linkTarget.assign(target, static_cast<size_t>(n));
        }
        out.push_back(entry);
    }
    closedir(d);
    return true;
}

// Puts each entry of the real /dev (reached through `old`) in the fresh
// /dev: links copied, folders and every other file bound to the real one.
bool fillDev(int old, const std::vector<Entry>& entries, std::string& error)
{
    const std::string from = "/proc/self/fd/" + std::to_string(old) + "/";
    for (const Entry& e : entries) {
        const std::string to = "/dev/" + e.name;
        if (e.type == S_IFLNK) {
            if (symlink(e.linkTarget.c_str(), to.c_str()) != 0) {
                error = failed("lien " + to);
                return false;
            }
            continue;
        }
        if (e.type == S_IFDIR) {
            if (mkdir(to.c_str(), 0755) != 0) {
                error = failed("dossier " + to);
                return false;
            }
        } else {
            const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                error = failed("fichier " + to);
                return false;
            }
            close(fd);
        }
        if (mount((from + e.name).c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            error = failed("montage de " + to);
            return false;
        }
    }
    return true;
}

// Mounts a fresh /dev over the real one, holding the same entries but
// those hidden from the program, read-only so that nothing can be added to it.
bool copyDev(std::string& error)
{
    const int dir = open("/dev", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        error = failed("/dev");
        return false;
    }
    struct stat st;
    std::vector<Entry> entries;
    bool ok = fstat(dir, &st) == 0 && listDev(dir, entries, error);
    if (ok) {
        char mode[16];
        std::snprintf(mode, sizeof mode, "mode=%o", static_cast<unsigned>(st.st_mode & 07777));
        ok = mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, mode) == 0;
        if (!ok) {
            error = failed("montage d'un /dev sans mem ni gpiomem");
        }
    }
    if (ok && !(ok = fillDev(dir, entries, error))) {
        umount2("/dev", MNT_DETACH);
    }
    if (ok && mount(nullptr, "/dev", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID, nullptr) != 0) {
        error = failed("/dev en lecture seule");
        umount2("/dev", MNT_DETACH);
        ok = false;
    }
    close(dir);
    return ok;
}

} // namespace

// The nodes the copy leaves out: the memory and GPIO memory the bcm2835
// library maps, and every SPI device and GPIO chip of the machine, which a
// board program could open past the emulation (a raw openat, a static
// child, io_uring) and take for the converter's.
bool hiddenFromProgram(const char* name)
{
    return std::strcmp(name, "mem") == 0 || std::strncmp(name, "gpiomem", 7) == 0
        || std::strncmp(name, "spidev", 6) == 0 || std::strncmp(name, "gpiochip", 8) == 0;
}

bool namesCopied(const char* folder, std::vector<std::string>& names, std::string& error)
{
    const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        error = failed(folder);
        return false;
    }
    std::vector<Entry> entries;
    const bool ok = listDev(dir, entries, error);
    close(dir);
    for (const Entry& e : entries) {
        names.push_back(e.name);
    }
    return ok;
}

bool hideDevices(std::string& error)
{
    if (!enterNamespace(error)) {
        return false;
    }
    // Nothing mounted here reaches the rest of the machine; what is
    // mounted there still reaches PROGRAM.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) {
        error = failed("montages privés");
        return false;
    }
    return copyDev(error);
}

} // namespace vboard
