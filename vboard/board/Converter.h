// SPDX-License-Identifier: GPL-3.0-or-later
// The converter behind CE0, modelled at its pins (CS/LD, SCK, SDI, SDO):
// a 32-bit shift register loaded from SDI on rising SCK edges while CS/LD
// is low, SDO presenting the register's last bit (updated on falling SCK
// edges, so it echoes what was shifted in 32 clocks earlier), and on the
// rising edge of CS/LD the last 24 bits executed as one command word by
// the same channel model that simdac uses.
#pragma once

#include <cstdint>

#include <dacmodel/DacModel.h>
#include "Wire.h"

namespace vboard {

/// What the converter did at the end of one CS/LD assertion.
struct ConverterEvent {
    bool executed = false;  // a CS/LD rising edge happened
    unsigned clocks = 0;    // rising SCK edges while CS/LD was low
    uint32_t word = 0;      // the 24 bits executed
    dacmodel::ApplyResult result;
};

class Converter : public WireListener {
public:
    Converter(dacmodel::DacModel& model, dacmodel::Tally& tally, Signal chipSelect = CE0)
        : model_(model), tally_(tally), cs_(chipSelect) {}

    void onChange(uint64_t timeNs, Signal signal, bool level) override;

    /// The level on SDO; driven only while CS/LD is low.
    bool sdo() const { return sdo_; }
    bool selected() const { return selected_; }

    uint32_t shiftRegister() const { return shift_; }
    void setShiftRegister(uint32_t value);

    /// The event of the last CS/LD rising edge, then forgets it.
    ConverterEvent takeEvent();

private:
    dacmodel::DacModel& model_;
    dacmodel::Tally& tally_;
    Signal cs_;
    uint32_t shift_ = 0; // 0 after power-up
    bool sdo_ = false;
    bool sdi_ = false;
    bool selected_ = false;
    unsigned clocks_ = 0;
    ConverterEvent event_;
};

} // namespace vboard
