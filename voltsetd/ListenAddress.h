// SPDX-License-Identifier: GPL-3.0-or-later
// The addresses of --listen: HOST:PORT, [IPv6]:PORT or unix:PATH.
#pragma once

#include <sys/socket.h>

#include <string>

namespace voltsetd {

struct ListenAddress {
    bool unixSocket = false;
    std::string path;      // unix:PATH
    sockaddr_storage ip{}; // HOST:PORT, resolved
    socklen_t ipLength = 0;
};

/// Reads one --listen argument. HOST is an IPv4 address, an IPv6 address
/// in brackets or a name (its first address); PORT 0 to 65535. False, with
/// `error` set, otherwise.
bool parseListenAddress(const std::string& text, ListenAddress& out, std::string& error);

/// How the ready line shows a bound address: "127.0.0.1:5025",
/// "[::1]:5025", "unix:PATH".
std::string formatAddress(const sockaddr_storage& address, socklen_t length);

} // namespace voltsetd
