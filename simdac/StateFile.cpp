/*
 * Formats the counters and channels as JSON, and replaces a file's content in one step.
 * replaceFile writes a temporary file beside the target and renames it over the target, so a
 * reader opening the path finds the old text or the new one, whole. When a reported step fails,
 * the target keeps its old content and error names the step and the file.
 */
#include "StateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace simdac {

std::string formatState(pid_t pid, const Tally& tally, const DacModel& model)
{
    char buf[192];
    std::string out;
    // At most 166 characters: 75 fixed, 11 for a 32-bit pid and 20 for each of four counters. A
    // longer text would be cut and break the JSON.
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

bool replaceFile(const std::string& path, const std::string& content, std::string& error)
{
    const size_t slash = path.rfind('/');
    // The slash stays in dir: "/run/x/s.json" gives "/run/x/" and "s.json". The temporary file
    // must share the target's folder, because rename can't cross file systems.
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A fresh, unpredictable name, created exclusively: nothing planted in
    // the folder beforehand can be written through.
    std::string pattern = dir + "." + base + ".XXXXXX";
    const int fd = mkostemp(&pattern[0], O_CLOEXEC);
    // mkostemp has replaced the X's in place, so this is the real name to rename or unlink.
    const std::string tmp = pattern;
    if (fd < 0) {
        error = describe("création de", tmp, errno);
        return false;
    }
    // mkostemp creates the file 0600; give it the usual mode under umask.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once. With 022, the file gets
    // 0644.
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
            error = describe("écriture de", tmp, errno);
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        // write may take only part of the data; go on from where it stopped.
        p += n;
        left -= static_cast<size_t>(n);
    }
    // Some file systems report a failed write only here, so this is checked before the old file is
    // given up.
    if (close(fd) != 0) {
        error = describe("fermeture de", tmp, errno);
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

} // namespace simdac
