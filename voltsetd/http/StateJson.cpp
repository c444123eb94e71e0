// SPDX-License-Identifier: GPL-3.0-or-later
// The model and SCPI answers as JSON, numbers in the classic locale.
#include "StateJson.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace voltsetd::http {

std::string jsonString(const std::string& text)
{
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string stateJson(const StateView& state)
{
    std::string out = "{\"idn\":" + jsonString(state.idn) + ",\"lock\":"
                      + (state.lock ? jsonString(*state.lock) : std::string("null"))
                      + ",\"changes\":" + std::to_string(state.changes) + ",\"channels\":[";
    for (size_t i = 0; i < state.channels.size(); ++i) {
        const dacmodel::Channel& c = state.channels[i];
        // The digits of SCPI's NR3 replies; the daemon never leaves the C
        // locale, so the decimal point is a point.
        char volts[32];
        snprintf(volts, sizeof volts, "%.8E", dacmodel::codeToVolts(c.dac));
        out += i == 0 ? "" : ",";
        out += "{\"name\":\"";
        out += static_cast<char>('A' + i);
        out += "\",\"input\":" + std::to_string(c.input) + ",\"dac\":" + std::to_string(c.dac)
               + ",\"powered\":" + (c.powered ? "true" : "false") + ",\"volts\":" + volts + "}";
    }
    out += "]}";
    return out;
}

std::string scpiReplyJson(const scpi::LineResult& result, const scpi::Connection& connection)
{
    std::string out = "{\"reply\":" + (result.reply ? jsonString(*result.reply) : std::string("null"))
                      + ",\"errors\":[";
    bool first = true;
    for (const scpi::Connection::Error& e : connection.errors) {
        out += first ? "[" : ",[";
        out += std::to_string(e.code) + "," + jsonString(e.text) + "]";
        first = false;
    }
    out += "]}";
    return out;
}

} // namespace voltsetd::http
