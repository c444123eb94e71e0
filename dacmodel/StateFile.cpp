// SPDX-License-Identifier: GPL-3.0-or-later
// The state file: its text, the check of its path and its atomic
// replacement.
#include <dacmodel/StateFile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dacmodel {

std::string formatState(pid_t pid, const Tally& tally, const DacModel& model)
{
    char buf[192];
    std::string out;
    std::snprintf(buf, sizeof buf,
        "{\"pid\": %jd, \"accepted\": %" PRIu64 ", \"rejected\": %" PRIu64
        ", \"noop\": %" PRIu64 ", \"outside\": %" PRIu64 ", \"channels\": [\n",
        static_cast<intmax_t>(pid), tally.accepted, tally.rejected, tally.noop, tally.outside);
    out += buf;
    for (unsigned i = 0; i < kChannelCount; ++i) {
        const Channel& c = model.channel(i);
        std::snprintf(buf, sizeof buf,
            "  {\"name\": \"%c\", \"input\": %u, \"dac\": %u, \"powered\": %s, \"volts\": %.9g}%s\n",
            channelName(i), static_cast<unsigned>(c.input), static_cast<unsigned>(c.dac),
            c.powered ? "true" : "false", model.volts(i), i + 1 < kChannelCount ? "," : "");
        out += buf;
    }
    out += "]}\n";
    return out;
}

namespace {

std::string describe(const char* what, const std::string& path, int err)
{
    return std::string(what) + " " + path + " : " + std::strerror(err);
}

} // namespace

bool resolveStatePath(const std::string& path, std::string& target, std::string& error)
{
    target = path;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return true; // created by the first write, or reported by it
    }
    if (S_ISLNK(st.st_mode)) {
        char* real = realpath(path.c_str(), nullptr);
        if (real == nullptr) {
            error = describe("lien", path, errno);
            return false;
        }
        target = real;
        std::free(real);
        if (stat(target.c_str(), &st) != 0) {
            error = describe("lien", path, errno);
            return false;
        }
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + " n'est pas un fichier ordinaire";
        return false;
    }
    return true;
}

bool replaceFile(const std::string& path, const std::string& content, std::string& error)
{
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // A short fresh name in the same folder, created exclusively: it fits
    // wherever the file's own name fits, and nothing planted in the folder
    // beforehand can be written through. The messages name the state file,
    // not this name, so that one failure gives one message.
    std::string tmp = dir + ".simdac-XXXXXX";
    const int fd = mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0) {
        error = describe("création du fichier temporaire de", path, errno);
        return false;
    }
    // mkostemp creates the file 0600; give it the usual mode under umask.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = describe("écriture de", path, errno);
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (close(fd) != 0) {
        error = describe("écriture de", path, errno);
        unlink(tmp.c_str());
        return false;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        error = describe("remplacement de", path, errno);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace dacmodel
