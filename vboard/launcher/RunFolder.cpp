// SPDX-License-Identifier: GPL-3.0-or-later
// Makes and removes the run's private folder.
#include "RunFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vboard {

namespace {

const char* const kSpidevStandIns[] = {"spidev0.0", "spidev0.1"};

} // namespace

bool RunFolder::create(std::string& error)
{
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/vboard-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "dossier temporaire " + pattern + " : " + std::strerror(errno);
        return false;
    }
    path_ = pattern;
    for (const char* name : kSpidevStandIns) {
        if (mkdir((path_ + "/" + name).c_str(), 0700) != 0) {
            error = "dossier temporaire " + path_ + " : " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool RunFolder::writeFailed() const
{
    struct stat st;
    return !path_.empty() && lstat(failedMark().c_str(), &st) == 0;
}

RunFolder::~RunFolder()
{
    if (path_.empty()) {
        return;
    }
    unlink(statePath().c_str());
    // The state's lock, which the emulation makes beside it as a hidden
    // sibling named after it.
    unlink((path_ + "/.state.json.lock").c_str());
    unlink(failedMark().c_str());
    for (const char* name : kSpidevStandIns) {
        rmdir((path_ + "/" + name).c_str());
    }
    rmdir(path_.c_str());
}

} // namespace vboard
