// SPDX-License-Identifier: GPL-3.0-or-later
// A FrameSink for tests and the fuzzer: it records every frame it lets
// through and follows them in a converter model of its own, to compare
// with the engine's; it can refuse chosen frames, as a driver that fails.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <dacmodel/DacModel.h>
#include "Engine.h"

struct SentFrame {
    int command;
    int channel;
    uint16_t value;

    bool operator==(const SentFrame& o) const
    {
        return command == o.command && channel == o.channel && value == o.value;
    }
};

class RecordingSink : public scpi::FrameSink {
public:
    /// Frames refused, by their rank among every send (0 for the first).
    std::set<unsigned> failing;
    std::string failure = "no simulator";

    std::vector<SentFrame> frames; // what went through, in order
    dacmodel::DacModel converter;   // those frames applied
    unsigned attempts = 0;

    bool send(int command, int channel, uint16_t value, std::string& why) override
    {
        if (failing.count(attempts++) != 0) {
            why = failure;
            return false;
        }
        frames.push_back({command, channel, value});
        converter.apply(dacmodel::encodeFrame(static_cast<uint8_t>(command), static_cast<uint8_t>(channel), value));
        return true;
    }
};
