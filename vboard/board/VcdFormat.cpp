// SPDX-License-Identifier: GPL-3.0-or-later
// Tells an empty, intact, cut or foreign VCD file apart from its first
// line and its last bytes.
#include <board/VcdFormat.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Wire.h"

namespace vboard {

VcdState vcdFileState(int fd, uint64_t& endNs)
{
    const std::string header = kVcdHeaderStart;
    char head[32];
    const ssize_t n = pread(fd, head, header.size(), 0);
    if (n == 0) {
        return VcdState::Empty;
    }
    if (n < 0) {
        return VcdState::Damaged;
    }
    if (std::string(head, static_cast<size_t>(n)) != header) {
        return VcdState::Foreign;
    }
    const off_t size = lseek(fd, 0, SEEK_END);
    char tail[4096];
    const off_t from = size > off_t(sizeof tail) ? size - off_t(sizeof tail) : 0;
    const ssize_t t = size > 0 ? pread(fd, tail, static_cast<size_t>(size - from), from) : -1;
    if (t <= 1 || tail[t - 1] != '\n') {
        return VcdState::Damaged;
    }
    // The last line whole: a time stamp ("#" and digits), one change (a
    // level and a signal's identifier) or the end of the initial levels.
    const std::string text(tail, static_cast<size_t>(t - 1));
    const size_t lineStart = text.rfind('\n');
    if (lineStart == std::string::npos) {
        return VcdState::Damaged;
    }
    const std::string line = text.substr(lineStart + 1);
    const bool stampLine = line.size() >= 2 && line[0] == '#'
        && line.find_first_not_of("0123456789", 1) == std::string::npos;
    const bool changeLine = line.size() == 2 && (line[0] == '0' || line[0] == '1')
        && line[1] >= '!' && line[1] < '!' + int(kSignalCount);
    const size_t lastStamp = ("\n" + text).rfind("\n#");
    if (!(stampLine || changeLine || line == "$end") || lastStamp == std::string::npos) {
        return VcdState::Damaged;
    }
    endNs = std::strtoull(text.c_str() + lastStamp + 1, nullptr, 10);
    return VcdState::Intact;
}

} // namespace vboard
