/*
 * Makes, queries and removes the folder of one run; an empty path_ means that none was made.
 */
#include "RunFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vboard {

bool RunFolder::create(std::string& error)
{
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/vboard-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "dossier temporaire " + pattern + " : " + std::strerror(errno);
        return false;
    }
    path_ = pattern;
    return true;
}

bool RunFolder::writeFailed() const
{
    struct stat st;
    return !path_.empty() && lstat(failedMark().c_str(), &st) == 0;
}

RunFolder::~RunFolder()
{
    // Without this test the paths below would be /state.json and /write-failed, in the root
    // folder.
    if (path_.empty()) {
        return;
    }
    // rmdir removes only an empty folder, so the files go first.
    unlink(statePath().c_str());
    unlink(failedMark().c_str());
    rmdir(path_.c_str());
}

} // namespace vboard
