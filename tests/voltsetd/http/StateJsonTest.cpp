// SPDX-License-Identifier: GPL-3.0-or-later
// The JSON of GET /state and POST /scpi, byte for byte.
#include <gtest/gtest.h>

#include "StateJson.h"

using voltsetd::http::scpiReplyJson;
using voltsetd::http::StateView;
using voltsetd::http::stateJson;

// Compares the output of the two JSON builders with exact text. One test fills a state view by
// hand and renders it; the other renders a line result together with the error list of a
// connection. Plain structs go in and a string comes out, so no engine takes part. Field order,
// spacing and number format are all part of what is compared.
TEST(StateJson, ChannelsLockAndCounter)
{
    StateView v;
    v.idn = "voltset,voltsetd,simulateur,1.0.0";
    v.changes = 7;
    v.channels[2] = {32768, 32768, true};
    v.channels[4] = {13107, 65535, true};
    v.channels[7] = {9830, 1, false};
    const std::string text = stateJson(v);
    const std::string head = "{\"idn\":\"voltset,voltsetd,simulateur,1.0.0\",\"lock\":null,\"changes\":7,\"channels\":[{";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // Channel 0 was never set above, so this also pins the defaults: both registers 0 and powered.
    EXPECT_NE(text.find("{\"name\":\"A\",\"input\":0,\"dac\":0,\"powered\":true,\"volts\":0.00000000E+00},"),
              std::string::npos);
    EXPECT_NE(text.find("{\"name\":\"C\",\"input\":32768,\"dac\":32768,\"powered\":true,\"volts\":2.50003815E+00}"),
              std::string::npos);
    // The registers differ here to show that volts follow dac and not input: 65535 * 5 / 65535 is
    // 5 V, while input 13107 would give 1 V.
    EXPECT_NE(text.find("{\"name\":\"E\",\"input\":13107,\"dac\":65535,\"powered\":true,\"volts\":5.00000000E+00}"),
              std::string::npos);
    const std::string tail = "},{\"name\":\"H\",\"input\":9830,\"dac\":1,\"powered\":false,\"volts\":7.62951095E-05}]}";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    v.lock = "SCPI client \"x\"";
    EXPECT_NE(stateJson(v).find("\"lock\":\"SCPI client \\\"x\\\"\","), std::string::npos);
}

TEST(StateJson, ReplyAndErrorsOldestFirst)
{
    scpi::Connection c;
    scpi::LineResult r;
    EXPECT_EQ(scpiReplyJson(r, c), "{\"reply\":null,\"errors\":[]}");
    r.reply = "+2.50003815E+00;1";
    c.errors.push_back({-113, "Undefined header; FOO"});
    c.errors.push_back({-222, "Data out of range"});
    EXPECT_EQ(scpiReplyJson(r, c),
              "{\"reply\":\"+2.50003815E+00;1\",\"errors\":[[-113,\"Undefined header; FOO\"],"
              "[-222,\"Data out of range\"]]}");
    // A detail that quotes a client's bytes stays valid JSON.
    c.errors.clear();
    c.errors.push_back({-101, std::string("Invalid character; \x01\xff\"")});
    r.reply.reset();
    EXPECT_EQ(scpiReplyJson(r, c),
              "{\"reply\":null,\"errors\":[[-101,\"Invalid character; \\u0001\xef\xbf\xbd\\\"\"]]}");
}
