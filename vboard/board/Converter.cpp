// SPDX-License-Identifier: GPL-3.0-or-later
// The converter's shift register, clocked from its pins, and the command
// word it executes when CS/LD rises.
#include "Converter.h"

namespace vboard {

void Converter::setShiftRegister(uint32_t value)
{
    shift_ = value;
    sdo_ = (shift_ >> 31) != 0;
}

void Converter::onChange(uint64_t, Signal signal, bool level)
{
    if (signal == MOSI) {
        sdi_ = level;
    } else if (signal == cs_) {
        if (!level) {
            selected_ = true;
            clocks_ = 0;
        } else if (selected_) {
            selected_ = false;
            event_.executed = true;
            event_.clocks = clocks_;
            event_.word = shift_ & 0xFFFFFFu;
            event_.result = model_.apply(event_.word);
            tally_.record(event_.result.outcome);
        }
    } else if (signal == SCLK && selected_) {
        if (level) {
            shift_ = (shift_ << 1) | (sdi_ ? 1u : 0u);
            ++clocks_;
        } else {
            sdo_ = (shift_ >> 31) != 0;
        }
    }
}

ConverterEvent Converter::takeEvent()
{
    ConverterEvent e = event_;
    event_ = ConverterEvent{};
    return e;
}

} // namespace vboard
