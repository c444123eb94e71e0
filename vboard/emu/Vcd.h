// The wire as a Value Change Dump (IEEE 1364): the five SPI0 lines in one
// scope, time in nanoseconds, written to an already open file descriptor
// when the run ends. GTKWave, PulseView and sigrok-cli read it.
#pragma once

#include <cstdint>
#include <vector>

#include "Wire.h"

namespace vboard {

class VcdWriter : public WireListener {
public:
    explicit VcdWriter(const Wire& wire);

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
    std::vector<Change> changes_;
};

} // namespace vboard
