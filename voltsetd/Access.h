// SPDX-License-Identifier: GPL-3.0-or-later
// Who may talk to the daemon: loopback and Unix-socket peers always, any
// other address only inside one of the --allow networks.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace voltsetd {

/// One network, IPv4 or IPv6, as ADDRESS/LENGTH.
struct Cidr {
    bool v6 = false;
    std::array<uint8_t, 16> address{}; // the first 4 bytes for IPv4
    uint32_t prefix = 0;
};

/// Reads "192.168.1.0/24" or "fd00::/8" (a bare address is its own /32 or
/// /128). Host bits that are set are ignored.
bool parseCidr(const std::string& text, Cidr& out);

/// Whether the peer at `peer` may be served: always for AF_UNIX and
/// loopback (127.0.0.0/8, ::1 and their IPv4-mapped form), otherwise
/// when inside one of `allowed`. An IPv4-mapped IPv6 peer is checked as
/// the IPv4 address it is.
bool peerAllowed(const sockaddr_storage& peer, const std::vector<Cidr>& allowed);

} // namespace voltsetd
