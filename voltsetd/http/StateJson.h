// SPDX-License-Identifier: GPL-3.0-or-later
// The JSON texts of the front panel: the model as GET /state and the
// event stream give it, and the answer to POST /scpi.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <dacmodel/DacModel.h>
#include "Engine.h"

namespace voltsetd::http {

/// What GET /state shows, taken from the engine.
struct StateView {
    std::string idn;                  // the *IDN? reply
    std::optional<std::string> lock;  // who holds the SCPI lock; none when free
    uint64_t changes = 0;             // the engine's change counter
    std::array<dacmodel::Channel, dacmodel::kChannelCount> channels{};
};

/// {"idn":"...","lock":null,"changes":3,"channels":[{"name":"A","input":0,
/// "dac":0,"powered":true,"volts":0.00000000E+00},...]}. "volts" is the
/// DAC register's level, code x 5 / 65535 with nine significant digits,
/// as SCPI shows it; the output holds it while "powered" is true.
std::string stateJson(const StateView& state);

/// {"reply":"..." or null,"errors":[[-222,"Data out of range"],...]}:
/// the line's replies and the errors it queued, oldest first.
std::string scpiReplyJson(const scpi::LineResult& result, const scpi::Connection& connection);

/// `text` as a JSON string, quotes included; bytes that are not UTF-8
/// become U+FFFD.
std::string jsonString(const std::string& text);

} // namespace voltsetd::http
