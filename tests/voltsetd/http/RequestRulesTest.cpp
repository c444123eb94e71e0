// SPDX-License-Identifier: GPL-3.0-or-later
// The front panel's request rules as tables: the Host names each local
// address answers, the Origins that may POST, the body's type and line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstring>

#include <gtest/gtest.h>

#include "RequestRules.h"

using voltsetd::http::hostAllowed;
using voltsetd::http::isTextPlain;
using voltsetd::http::originAllowed;
using voltsetd::http::scpiLine;

namespace {

sockaddr_storage ip(const char* text)
{
    // Zeroed, so the port stays 0. Rows with ports 8080, 80 and 1 are all expected to pass against
    // it: the port in Host takes no part in the decision.
    sockaddr_storage s{};
    if (strchr(text, ':') == nullptr) {
        auto& a = reinterpret_cast<sockaddr_in&>(s);
        a.sin_family = AF_INET;
        inet_pton(AF_INET, text, &a.sin_addr);
    } else {
        auto& a = reinterpret_cast<sockaddr_in6&>(s);
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &a.sin6_addr);
    }
    return s;
}

sockaddr_storage unixSocket()
{
    sockaddr_storage s{};
    s.ss_family = AF_UNIX;
    return s;
}

struct HostCase {
    const char* host; // nullptr: no header
    sockaddr_storage local;
    bool allowed;
};

} // namespace

TEST(RequestRules, HostNamesTheAddressLocalhostOrAGivenName)
{
    const std::vector<std::string> names = {"panel.lab", "Bench-7"};
    const HostCase cases[] = {
        {"127.0.0.1:8080", ip("127.0.0.1"), true},
        {"127.0.0.1", ip("127.0.0.1"), true},
        {"127.0.0.1:1", ip("127.0.0.1"), true},
        {"localhost:8080", ip("127.0.0.1"), true},
        {"LocalHost", ip("192.168.1.7"), true},
        {"panel.lab:80", ip("192.168.1.7"), true},
        {"PANEL.LAB", ip("192.168.1.7"), true},
        {"bench-7", ip("10.0.0.1"), true},
        {"192.168.1.7:8080", ip("192.168.1.7"), true},
        {"[::1]:8080", ip("::1"), true},
        {"[0:0::1]", ip("::1"), true},
        {"[fd00::7]:80", ip("fd00::7"), true},
        // A dual-stack socket: an IPv4 client comes in on a mapped address.
        {"127.0.0.1:8080", ip("::ffff:127.0.0.1"), true},
        {"[::ffff:127.0.0.1]:8080", ip("127.0.0.1"), true},
        {"localhost", unixSocket(), true},
        // Everything else: another name, another address, malformed.
        {nullptr, ip("127.0.0.1"), false},
        {"", ip("127.0.0.1"), false},
        {":8080", ip("127.0.0.1"), false},
        {"evil.example:8080", ip("127.0.0.1"), false},
        {"localhost.evil.example", ip("127.0.0.1"), false},
        {"panel.lab.evil.example", ip("127.0.0.1"), false},
        {"127.0.0.1.evil.example", ip("127.0.0.1"), false},
        {"127.0.0.2:8080", ip("127.0.0.1"), false},
        {"192.168.1.7", ip("127.0.0.1"), false},
        {"[::1]:8080", ip("127.0.0.1"), false},
        {"::1", ip("::1"), false},
        {"[::1", ip("::1"), false},
        {"[::1]x", ip("::1"), false},
        {"[localhost]", ip("127.0.0.1"), false},
        {"[panel.lab]", ip("127.0.0.1"), false},
        {"127.0.0.1", unixSocket(), false},
        {"0x7f.0.0.1", ip("127.0.0.1"), false},
        {"2130706433", ip("127.0.0.1"), false},
    };
    for (const HostCase& c : cases) {
        // A null host must not be streamed as a C string, hence the substitute text.
        EXPECT_EQ(hostAllowed(c.host, c.local, names), c.allowed) << (c.host ? c.host : "(none)");
    }
    // With an empty list the same name is refused, so it is the list that lets it in.
    EXPECT_FALSE(hostAllowed("panel.lab", ip("127.0.0.1"), {}));
}

TEST(RequestRules, OriginIsAbsentOrThePagesOwn)
{
    const struct {
        const char* origin;
        const char* host;
        bool allowed;
    } cases[] = {
        {nullptr, "127.0.0.1:8080", true},
        {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
        {"http://LOCALHOST:8080", "localhost:8080", true},
        {"http://[::1]:8080", "[::1]:8080", true},
        {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
        {"https://127.0.0.1:8080", "127.0.0.1:8080", false},
        {"http://127.0.0.1", "127.0.0.1:8080", false},
        {"http://evil.example", "127.0.0.1:8080", false},
        {"null", "127.0.0.1:8080", false},
        {"", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080/", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080", nullptr, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(originAllowed(c.origin, c.host), c.allowed)
            << (c.origin ? c.origin : "(none)") << " on " << (c.host ? c.host : "(none)");
    }
}

TEST(RequestRules, BodyIsOneLineOfTextPlain)
{
    // The type is compared whole, without case or surrounding spaces, and what follows the
    // semicolon is ignored.
    EXPECT_TRUE(isTextPlain("text/plain"));
    EXPECT_TRUE(isTextPlain("Text/Plain;charset=UTF-8"));
    EXPECT_TRUE(isTextPlain(" text/plain ; charset=utf-8"));
    EXPECT_FALSE(isTextPlain(nullptr));
    EXPECT_FALSE(isTextPlain("application/x-www-form-urlencoded"));
    EXPECT_FALSE(isTextPlain("text/plainx"));
    EXPECT_FALSE(isTextPlain("multipart/form-data; boundary=text/plain"));

    // One final newline is dropped and nothing else, so a carriage return stays in the line. An
    // empty body is still a valid, empty line, distinct from a refusal.
    EXPECT_EQ(scpiLine("*IDN?"), std::string_view("*IDN?"));
    EXPECT_EQ(scpiLine("*IDN?\n"), std::string_view("*IDN?"));
    EXPECT_EQ(scpiLine("*IDN?\r\n"), std::string_view("*IDN?\r"));
    EXPECT_EQ(scpiLine(""), std::string_view(""));
    EXPECT_EQ(scpiLine("\n"), std::string_view(""));
    // A newline that remains after the final one is dropped refuses the body: "*IDN?\n\n" still
    // holds one.
    EXPECT_FALSE(scpiLine("*RST\n*IDN?"));
    EXPECT_FALSE(scpiLine("*IDN?\n\n"));
}
