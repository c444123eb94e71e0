// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and showing the addresses the daemon listens on.
#include "ListenAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>

#include <common/BoundedDecimal.h>

namespace voltsetd {

bool parseListenAddress(const std::string& text, ListenAddress& out, std::string& error)
{
    const std::string quoted = "« " + text + " »";
    if (text.compare(0, 5, "unix:") == 0) {
        const std::string path = text.substr(5);
        // The test is >= because sun_path must also hold the ending NUL. unixAddress in
        // ListenSockets.cpp copies the path without checking its length and relies on this limit.
        if (path.empty() || path.size() >= sizeof(sockaddr_un{}.sun_path)) {
            error = "chemin de socket Unix vide ou trop long : " + quoted + " (au plus "
                + std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " octets)";
            return false;
        }
        out = ListenAddress();
        out.unixSocket = true;
        out.path = path;
        return true;
    }
    // The last colon separates the port, so "[::1]:5025" gives the host "[::1]" and the port
    // "5025".
    const size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? std::string() : text.substr(0, colon);
    uint32_t portNumber = 0;
    // The missing colon is tested first because the other two conditions compute from its
    // position. The length test refuses zero-padded ports: "005025" is within range but has six
    // characters.
    if (colon == std::string::npos
        || !dacdrive_common::readBoundedDecimal(std::string_view(text).substr(colon + 1), 65535, portNumber)
        || text.size() - colon - 1 > 5) {
        error = "adresse d'écoute invalide : " + quoted
            + " (HÔTE:PORT, [IPv6]:PORT ou unix:CHEMIN ; port de 0 à 65535)";
        return false;
    }
    bool bracketed = false;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        bracketed = true;
    }
    // Without brackets "::1:5025" would split into "::1" and 5025 although it also reads as one
    // whole address, so it is refused. ":5025" is refused too: listening on every IPv4 address
    // takes an explicit 0.0.0.0.
    if (host.empty() || (!bracketed && host.find(':') != std::string::npos)) {
        error = "adresse d'écoute invalide : " + quoted
            + " (HÔTE:PORT, [IPv6]:PORT ou unix:CHEMIN ; IPv6 entre crochets)";
        return false;
    }
    addrinfo hints{};
    // Brackets limit the lookup to IPv6; a bare name may resolve to either family.
    hints.ai_family = bracketed ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(portNumber).c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
        error = "adresse d'écoute introuvable : " + quoted + " (" + gai_strerror(rc) + ")";
        return false;
    }
    out = ListenAddress();
    // The first result is copied into out, so nothing refers to the list once it is freed.
    std::memcpy(&out.ip, found->ai_addr, found->ai_addrlen);
    out.ipLength = found->ai_addrlen;
    freeaddrinfo(found);
    return true;
}

std::string formatAddress(const sockaddr_storage& address, socklen_t length)
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
    }
    if (address.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        return std::string("[") + text + "]:" + std::to_string(ntohs(a.sin6_port));
    }
    if (address.ss_family == AF_UNIX) {
        const auto& a = reinterpret_cast<const sockaddr_un&>(address);
        // The path may lack an ending NUL, so the length given with the address bounds the scan.
        // An unnamed socket has no path bytes: max is 0 and the text is just "unix:".
        const size_t max = length > offsetof(sockaddr_un, sun_path)
            ? length - offsetof(sockaddr_un, sun_path) : 0;
        return "unix:" + std::string(a.sun_path, strnlen(a.sun_path, max));
    }
    return "?";
}

} // namespace voltsetd
