// SPDX-License-Identifier: GPL-3.0-or-later
// Model of the eight-channel converter: what one frame word does to the
// input registers, DAC registers and power state of the channels. Pure
// state, no I/O, so it can be driven by anything that produces words.
#pragma once

#include <array>
#include <cstdint>

#include <dacmodel/Frame.h>
#include <dacmodel/Volts.h>

namespace dacmodel {

struct Channel {
    uint16_t input = 0; // input register
    uint16_t dac = 0;   // DAC register, the code being output
    bool powered = true;

    bool operator==(const Channel& o) const
    {
        return input == o.input && dac == o.dac && powered == o.powered;
    }
    bool operator!=(const Channel& o) const { return !(*this == o); }
};

enum class Outcome : uint8_t {
    Applied,  // a known command on at least one channel
    NoOp,     // valid word that selects no channel or uses an unused code
    Rejected  // bits 31-24 not zero; nothing done
};

struct ApplyResult {
    Outcome outcome = Outcome::Rejected;
    Frame frame;          // decoded fields of the word
    uint8_t selected = 0; // channels the command acted on (bit i = channel i)
    uint8_t changed = 0;  // channels whose input, DAC or power state changed
};

class DacModel {
public:
    static constexpr double kFullScaleVolts = dacmodel::kFullScaleVolts;
    static constexpr uint32_t kMaxCode = dacmodel::kMaxCode;

    /// Applies one frame word and reports what it did.
    ApplyResult apply(uint32_t word);

    const std::array<Channel, kChannelCount>& channels() const { return channels_; }
    const Channel& channel(unsigned index) const { return channels_[index % kChannelCount]; }

    /// Output of a channel: DAC code x 5 V / 65535 when powered, 0 when off.
    double volts(unsigned index) const;
    static double codeToVolts(uint16_t code) { return dacmodel::codeToVolts(code); }

    bool operator==(const DacModel& o) const { return channels_ == o.channels_; }
    bool operator!=(const DacModel& o) const { return !(*this == o); }

private:
    std::array<Channel, kChannelCount> channels_{};
};

/// Frame counters. `accepted` counts every word that passed the checks,
/// no-ops included; `noop` counts those of them that did nothing;
/// `outside` counts the frames dropped unexamined because their sender
/// was outside the simulator's PID namespace (--local).
struct Tally {
    uint64_t accepted = 0;
    uint64_t rejected = 0;
    uint64_t noop = 0;
    uint64_t outside = 0;

    void record(Outcome outcome)
    {
        switch (outcome) {
        case Outcome::Applied:
            ++accepted;
            break;
        case Outcome::NoOp:
            ++accepted;
            ++noop;
            break;
        case Outcome::Rejected:
            ++rejected;
            break;
        }
    }
};

} // namespace dacmodel
