/*
 * Collects the level changes of a wire in memory and turns them into dump text in one go. The
 * constructor captures the start time and levels, onChange appends to the list, and writeTo builds
 * the complete text before writeAll sends it to the descriptor.
 */
#include "Vcd.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>

namespace vboard {

namespace {

// One printable identifier per signal.
char code(Signal s) { return static_cast<char>('!' + s); }

// write may accept only part of the text, so the loop goes on from where it stopped; a call
// interrupted by a signal is repeated.
bool writeAll(int fd, const std::string& text)
{
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

VcdWriter::VcdWriter(const Wire& wire, bool continuing)
    : start_(wire.now()), continuing_(continuing)
{
    // These levels are the base for the recorded changes, so changes made before construction show
    // up only here.
    for (unsigned s = 0; s < kSignalCount; ++s) {
        initial_[s] = wire.level(static_cast<Signal>(s));
    }
}

void VcdWriter::onChange(uint64_t timeNs, Signal signal, bool level)
{
    changes_.push_back(Change{timeNs, signal, level});
}

bool VcdWriter::writeTo(int fd) const
{
    std::string out;
    char stamp[32];
    if (!continuing_) {
        out = std::string(kVcdHeaderStart) + "\n$timescale 1ns $end\n$scope module spi0 $end\n";
        for (unsigned s = 0; s < kSignalCount; ++s) {
            out += std::string("$var wire 1 ") + code(static_cast<Signal>(s)) + " "
                + signalName(static_cast<Signal>(s)) + " $end\n";
        }
        out += "$upscope $end\n$enddefinitions $end\n";
    }
    std::snprintf(stamp, sizeof stamp, "#%" PRIu64 "\n", start_);
    out += stamp;
    out += continuing_ ? "" : "$dumpvars\n";
    for (unsigned s = 0; s < kSignalCount; ++s) {
        out += std::string(initial_[s] ? "1" : "0") + code(static_cast<Signal>(s)) + "\n";
    }
    out += continuing_ ? "" : "$end\n";
    // Starting from `start_` lets changes at that very time share the stamp already written. With
    // start 0 and changes at 0, 50 and 50, a single #50 is added. Only a differing time is
    // noticed, so the order of the onChange calls is the order in the file.
    uint64_t last = start_;
    for (const Change& c : changes_) {
        if (c.timeNs != last) {
            std::snprintf(stamp, sizeof stamp, "#%" PRIu64 "\n", c.timeNs);
            out += stamp;
            last = c.timeNs;
        }
        out += std::string(c.level ? "1" : "0") + code(c.signal) + "\n";
    }
    // A last time stamp, so that viewers show the final levels for a while.
    std::snprintf(stamp, sizeof stamp, "#%" PRIu64 "\n", last + 1000);
    // After a last change at 50 this is #1050, the time vcdEnd reports for the next run to
    // continue from.
    out += stamp;
    return writeAll(fd, out);
}

} // namespace vboard
