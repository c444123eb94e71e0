#include "Instances.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace simdac {
namespace {

bool readFile(const std::string& path, std::string& out)
{
    FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr) {
        return false;
    }
    char buf[4096];
    size_t n;
    out.clear();
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out.append(buf, n);
    }
    std::fclose(f);
    return true;
}

// The state letter of /proc/<pid>/stat follows the last ')' of the name.
bool isZombie(const std::string& stat)
{
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// First field of the "Uid:" line of /proc/<pid>/status: the real uid.
bool realUid(const std::string& status, uid_t& uid)
{
    const size_t at = status.find("\nUid:");
    if (at == std::string::npos) {
        return false;
    }
    char* end = nullptr;
    const unsigned long long v = std::strtoull(status.c_str() + at + 5, &end, 10);
    if (end == status.c_str() + at + 5) {
        return false;
    }
    uid = static_cast<uid_t>(v);
    return true;
}

} // namespace

pid_t findOtherInstance(const char* name, uid_t uid, pid_t self)
{
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return 0;
    }
    pid_t found = 0;
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long long pid = std::strtoll(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || pid <= 0 || pid == self) {
            continue;
        }
        const std::string dir = std::string("/proc/") + e->d_name;
        std::string comm, stat, status;
        if (!readFile(dir + "/comm", comm)) {
            continue;
        }
        if (!comm.empty() && comm.back() == '\n') {
            comm.pop_back();
        }
        if (comm != name || !readFile(dir + "/stat", stat) || isZombie(stat)
            || !readFile(dir + "/status", status)) {
            continue;
        }
        uid_t owner = 0;
        if (realUid(status, owner) && owner == uid) {
            found = static_cast<pid_t>(pid);
            break;
        }
    }
    closedir(proc);
    return found;
}

} // namespace simdac
