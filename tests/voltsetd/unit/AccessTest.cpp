// SPDX-License-Identifier: GPL-3.0-or-later
// The --allow networks and the peers they admit, as a table; loopback and
// Unix peers always pass.
#include "Access.h"
#include "ListenAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using voltsetd::Cidr;

// Checks which peers may connect: a peer given as text becomes a socket address, the networks go
// through parseCidr, and peerAllowed decides on the pair. Further tests feed parseCidr texts it
// must refuse, and take listen addresses through parsing and back to text. No socket is opened.
// The two helpers build the inputs and record a test failure when a text can't be read.
sockaddr_storage peer(const std::string& address, uint16_t port = 4000)
{
    sockaddr_storage s{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&s);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&s);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
    } else {
        ADD_FAILURE() << address;
    }
    return s;
}

std::vector<Cidr> networks(const std::vector<std::string>& texts)
{
    std::vector<Cidr> out;
    for (const std::string& t : texts) {
        Cidr c;
        EXPECT_TRUE(voltsetd::parseCidr(t, c)) << t;
        out.push_back(c);
    }
    return out;
}

struct Row {
    std::vector<std::string> allow;
    std::string peer;
    bool allowed;
};

TEST(Access, PeersAgainstNetworks)
{
    // Prefixes that end inside a byte are tried on both sides: under /9, 10.127 has the top bit of
    // its second byte clear like 10.0, while 10.128 has it set. A network without a prefix stands
    // for one address, and /0 stays within its own family, so ::/0 refuses 10.0.0.1.
    const std::vector<Row> rows = {
        {{}, "127.0.0.1", true},
        {{}, "127.200.3.4", true},
        {{}, "::1", true},
        {{}, "::ffff:127.0.0.1", true},
        {{}, "192.168.1.7", false},
        {{}, "fd00::2", false},
        {{}, "::ffff:192.168.1.7", false},
        {{"192.168.1.0/24"}, "192.168.1.7", true},
        {{"192.168.1.0/24"}, "::ffff:192.168.1.7", true},
        {{"192.168.1.0/24"}, "192.168.2.7", false},
        {{"192.168.1.77/24"}, "192.168.1.7", true}, // host bits ignored
        {{"10.0.0.0/9"}, "10.127.255.255", true},
        {{"10.0.0.0/9"}, "10.128.0.0", false},
        {{"10.1.2.3"}, "10.1.2.3", true},
        {{"10.1.2.3"}, "10.1.2.4", false},
        {{"0.0.0.0/0"}, "8.8.8.8", true},
        {{"0.0.0.0/0"}, "fd00::1", false},
        {{"fd00::/8"}, "fd12:3456::1", true},
        {{"fd00::/8"}, "fe80::1", false},
        {{"fd00::/8"}, "10.0.0.1", false},
        {{"::/0"}, "2001:db8::1", true},
        {{"::/0"}, "10.0.0.1", false},
        {{"2001:db8::/33"}, "2001:db8:7fff::1", true},
        {{"2001:db8::/33"}, "2001:db8:8000::1", false},
        {{"172.16.0.0/12", "fd00::/8"}, "fd00::5", true},
        {{"172.16.0.0/12", "fd00::/8"}, "172.31.0.1", true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(voltsetd::peerAllowed(peer(r.peer), networks(r.allow)), r.allowed)
            << r.peer << " with " << (r.allow.empty() ? "nothing" : r.allow[0]);
    }
    sockaddr_storage local{};
    // The family alone is set: a Unix peer must pass without a path and with no network allowed.
    local.ss_family = AF_UNIX;
    EXPECT_TRUE(voltsetd::peerAllowed(local, {}));
}

TEST(Access, NetworksThatAreNot)
{
    // Prefixes end at 32 for IPv4 and 128 for IPv6, and the address must be complete and numeric,
    // so neither 10.0.0/8 nor host/8 will do.
    for (const char* bad : {"", "/8", "10.0.0.0/", "10.0.0.0/33", "10.0.0.0/-1", "10.0.0.0/8/8",
                            "fd00::/129", "fd00::/1234", "10.0.0/8", "host/8", "10.0.0.0/ 8"}) {
        Cidr c;
        EXPECT_FALSE(voltsetd::parseCidr(bad, c)) << bad;
    }
}

TEST(ListenAddress, ReadAndShown)
{
    std::string error;
    voltsetd::ListenAddress a;
    ASSERT_TRUE(voltsetd::parseListenAddress("127.0.0.1:5025", a, error)) << error;
    EXPECT_EQ(voltsetd::formatAddress(a.ip, a.ipLength), "127.0.0.1:5025");
    // Port 0 is accepted, and the brackets come back in the output, where they keep the port apart
    // from the address's own colons.
    ASSERT_TRUE(voltsetd::parseListenAddress("[::1]:0", a, error)) << error;
    EXPECT_EQ(voltsetd::formatAddress(a.ip, a.ipLength), "[::1]:0");
    ASSERT_TRUE(voltsetd::parseListenAddress("0.0.0.0:65535", a, error)) << error;
    EXPECT_EQ(voltsetd::formatAddress(a.ip, a.ipLength), "0.0.0.0:65535");
    ASSERT_TRUE(voltsetd::parseListenAddress("unix:/run/voltsetd.sock", a, error)) << error;
    EXPECT_TRUE(a.unixSocket);
    EXPECT_EQ(a.path, "/run/voltsetd.sock");
}

} // namespace
