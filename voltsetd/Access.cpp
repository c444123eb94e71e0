// SPDX-License-Identifier: GPL-3.0-or-later
// Network membership of a peer, and its address as text.
#include "Access.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include <common/BoundedDecimal.h>

namespace voltsetd {

namespace {

// Whether the first `prefix` bits of `a` and `b` agree.
bool samePrefix(const uint8_t* a, const uint8_t* b, unsigned prefix)
{
    const unsigned whole = prefix / 8;
    if (std::memcmp(a, b, whole) != 0) {
        return false;
    }
    // For a prefix of 20, two whole bytes are compared by memcmp, then rest is 4 and the mask
    // 0xF0, so only the top four bits of the third byte count.
    const unsigned rest = prefix % 8;
    // This return also keeps the code below inside the arrays: with a prefix of 128, whole is 16
    // and a[16] would lie past the last byte.
    if (rest == 0) {
        return true;
    }
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

bool isMappedV4(const in6_addr& a)
{
    return IN6_IS_ADDR_V4MAPPED(&a);
}

} // namespace

bool parseCidr(const std::string& text, Cidr& out)
{
    const size_t slash = text.find('/');
    const std::string host = text.substr(0, slash);
    Cidr c;
    if (inet_pton(AF_INET, host.c_str(), c.address.data()) == 1) {
        c.prefix = 32;
    } else if (inet_pton(AF_INET6, host.c_str(), c.address.data()) == 1) {
        c.v6 = true;
        c.prefix = 128;
    } else {
        return false;
    }
    // The full width set above, 32 or 128, serves as the upper bound of the length, which then
    // replaces it. Without a slash it stays as it is.
    if (slash != std::string::npos
        && !dacdrive_common::readBoundedDecimal(std::string_view(text).substr(slash + 1), c.prefix, c.prefix)) {
        return false;
    }
    out = c;
    return true;
}

bool peerAllowed(const sockaddr_storage& peer, const std::vector<Cidr>& allowed)
{
    uint8_t bytes[16] = {};
    bool v6 = false;
    if (peer.ss_family == AF_UNIX) {
        return true;
    }
    if (peer.ss_family == AF_INET) {
        std::memcpy(bytes, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, 4);
    } else if (peer.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
        if (isMappedV4(a)) {
            std::memcpy(bytes, a.s6_addr + 12, 4);
        } else {
            if (IN6_IS_ADDR_LOOPBACK(&a)) {
                return true;
            }
            std::memcpy(bytes, a.s6_addr, 16);
            v6 = true;
        }
    } else {
        return false;
    }
    if (!v6 && bytes[0] == 127) {
        return true;
    }
    for (const Cidr& c : allowed) {
        if (c.v6 == v6 && samePrefix(bytes, c.address.data(), c.prefix)) {
            return true;
        }
    }
    return false;
}

} // namespace voltsetd
