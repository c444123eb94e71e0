// SPDX-License-Identifier: GPL-3.0-or-later
// What one frame word does to the converter's channels: see DacModel.h.
#include <dacmodel/DacModel.h>

namespace dacmodel {

// Rejected words and no-ops return before any channel is touched, with `selected` and `changed`
// still 0; the decoded frame is filled in even then.
ApplyResult DacModel::apply(uint32_t word)
{
    ApplyResult r;
    r.frame = decodeFrame(word);
    if (!highByteClear(word)) {
        r.outcome = Outcome::Rejected;
        return r;
    }

    const uint8_t mask = addressMask(r.frame.address);
    if (mask == 0 || !isKnownCommand(r.frame.command)) {
        r.outcome = Outcome::NoOp;
        return r;
    }

    // Copied before the command runs, since `changed` comes from comparing states, not from the
    // command.
    const std::array<Channel, kChannelCount> before = channels_;
    const uint16_t value = r.frame.value;
    const auto each = [&](auto&& fn) {
        for (unsigned i = 0; i < kChannelCount; ++i) {
            if (mask & (1u << i)) {
                fn(channels_[i]);
            }
        }
    };

    switch (static_cast<Command>(r.frame.command)) {
    case Command::WriteInput:
        each([&](Channel& c) { c.input = value; });
        r.selected = mask;
        break;
    case Command::UpdateDac:
        // The value bits play no part here.
        each([](Channel& c) {
            c.dac = c.input;
            c.powered = true;
        });
        r.selected = mask;
        break;
    // Only the addressed channels get the value, but all eight then load their own input register
    // and power up. Word 0x00218000 writes 0x8000 to channel B and also puts out values left
    // waiting in the others, so `selected` covers every channel.
    case Command::WriteInputUpdateAll:
        each([&](Channel& c) { c.input = value; });
        for (Channel& c : channels_) {
            c.dac = c.input;
            c.powered = true;
        }
        r.selected = kAllChannelsMask;
        break;
    case Command::WriteAndUpdate:
        each([&](Channel& c) {
            c.input = value;
            c.dac = value;
            c.powered = true;
        });
        r.selected = mask;
        break;
    case Command::PowerDown:
        // Registers are kept; the output goes to high impedance.
        each([](Channel& c) { c.powered = false; });
        r.selected = mask;
        break;
    }

    // Rewriting a value already held, or powering down a channel already off, leaves its bit clear
    // here though `selected` has it.
    for (unsigned i = 0; i < kChannelCount; ++i) {
        if (channels_[i] != before[i]) {
            r.changed = static_cast<uint8_t>(r.changed | (1u << i));
        }
    }
    r.outcome = Outcome::Applied;
    return r;
}

double DacModel::volts(unsigned index) const
{
    const Channel& c = channel(index);
    // A powered-down channel reads 0 V while its code stays in `dac`. `channel()` wraps the index,
    // so 8 reads channel 0.
    return c.powered ? codeToVolts(c.dac) : 0.0;
}

} // namespace dacmodel
