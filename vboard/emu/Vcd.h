// The wire as a Value Change Dump (IEEE 1364): the five SPI0 lines in one
// scope, time in nanoseconds, written to an already open file descriptor
// when the run ends. GTKWave, PulseView and sigrok-cli read it. A run may
// continue the file of an earlier one: no header then, the levels at its
// start restated at the time the earlier run ended.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Wire.h"

namespace vboard {

/// How a VCD file of the virtual board begins.
constexpr const char* kVcdHeaderStart = "$version vboard $end";

/// True when `text` is a VCD of the virtual board; `endNs` is then the
/// time its last stamp holds, where the next run goes on.
inline bool vcdEnd(const std::string& text, uint64_t& endNs)
{
    const size_t header = std::char_traits<char>::length(kVcdHeaderStart);
    const size_t last = text.rfind("\n#");
    if (text.compare(0, header, kVcdHeaderStart) != 0 || last == std::string::npos) {
        return false;
    }
    endNs = std::strtoull(text.c_str() + last + 2, nullptr, 10);
    return true;
}

/// vcdEnd of the whole file open on `fd`, read from its start without
/// moving its offset; false also when it cannot be read.
inline bool vcdFileEnd(int fd, uint64_t& endNs)
{
    std::string text;
    char buf[65536];
    ssize_t n;
    off_t at = 0;
    while ((n = pread(fd, buf, sizeof buf, at)) > 0) {
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return n == 0 && vcdEnd(text, endNs);
}

class VcdWriter : public WireListener {
public:
    /// `continuing`: append to a file that has the header already.
    VcdWriter(const Wire& wire, bool continuing);

    void onChange(uint64_t timeNs, Signal signal, bool level) override;
    /// Writes the header, the initial levels and every change; false when
    /// the file could not be written.
    bool writeTo(int fd) const;

private:
    struct Change {
        uint64_t timeNs;
        Signal signal;
        bool level;
    };
    bool initial_[kSignalCount];
    uint64_t start_;
    bool continuing_;
    std::vector<Change> changes_;
};

} // namespace vboard
