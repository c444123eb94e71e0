// SPDX-License-Identifier: GPL-3.0-or-later
// The Host, Origin, Content-Type and body rules of the front panel.
#include "RequestRules.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace voltsetd::http {

namespace {

// These checks keep no state: each judges one request from the header values or body it is handed.
// hostAllowed cuts the name out of the Host value, tries it as a word against localhost and the
// configured names, and last as an address against the one the connection came in on. The other
// checks compare a whole value after trimming what may vary. scpiLine returns a view into the
// caller's buffer, so that buffer must outlive the result.
bool sameNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// An IP address as 16 bytes, IPv4 addresses in their IPv4-mapped form, so
// that an IPv4 peer of a dual-stack socket compares with its IPv4 name.
struct IpBytes {
    unsigned char b[16];
    bool operator==(const IpBytes& o) const { return memcmp(b, o.b, sizeof b) == 0; }
};

IpBytes mapped(const in_addr& v4)
{
    IpBytes out{};
    out.b[10] = 0xff;
    out.b[11] = 0xff;
    memcpy(out.b + 12, &v4, 4);
    return out;
}

std::optional<IpBytes> ipOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) {
        return mapped(reinterpret_cast<const sockaddr_in&>(address).sin_addr);
    }
    if (address.ss_family == AF_INET6) {
        IpBytes out{};
        memcpy(out.b, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, 16);
        return out;
    }
    return std::nullopt;
}

std::optional<IpBytes> ipOf(const std::string& text, bool bracketed)
{
    in_addr v4{};
    in6_addr v6{};
    if (!bracketed && inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return mapped(v4);
    }
    if (bracketed && inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        IpBytes out{};
        memcpy(out.b, &v6, 16);
        return out;
    }
    return std::nullopt;
}

} // namespace

bool hostAllowed(const char* host, const sockaddr_storage& local,
                 const std::vector<std::string>& names)
{
    if (host == nullptr) {
        return false;
    }
    const std::string_view value(host);
    std::string name;
    bool bracketed = false;
    if (!value.empty() && value[0] == '[') {
        // For "[::1]:80" the bracket closes at index 4, the rest is ":80" and the name is the
        // three characters "::1".
        const size_t close = value.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        const std::string_view rest = value.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') {
            return false;
        }
        name = std::string(value.substr(1, close - 1));
        bracketed = true;
    } else {
        const size_t colon = value.find(':');
        if (colon != std::string_view::npos && value.find(':', colon + 1) != std::string_view::npos) {
            return false; // an IPv6 address must be in brackets
        }
        name = std::string(value.substr(0, colon));
    }
    if (name.empty()) {
        return false;
    }
    if (!bracketed) {
        if (sameNoCase(name, "localhost")) {
            return true;
        }
        for (const std::string& allowed : names) {
            if (sameNoCase(name, allowed)) {
                return true;
            }
        }
    }
    // An unreadable name or a socket of another family leaves one side empty, and the request is
    // refused.
    const std::optional<IpBytes> asked = ipOf(name, bracketed);
    const std::optional<IpBytes> came = ipOf(local);
    return asked && came && *asked == *came;
}

bool originAllowed(const char* origin, const char* host)
{
    if (origin == nullptr) {
        return true;
    }
    if (host == nullptr) {
        return false;
    }
    return sameNoCase(origin, std::string("http://") + host);
}

bool isTextPlain(const char* contentType)
{
    if (contentType == nullptr) {
        return false;
    }
    std::string_view type(contentType);
    // Without a ';' the search gives npos and substr keeps the whole value. Cutting comes before
    // trimming, so the blank in "text/plain ;charset=UTF-8" is removed too.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) {
        type.remove_suffix(1);
    }
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) {
        type.remove_prefix(1);
    }
    return sameNoCase(type, "text/plain");
}

std::optional<std::string_view> scpiLine(std::string_view body)
{
    // Just one LF goes: "\n\n" still holds one and is refused, while an empty body is a valid
    // empty line.
    if (!body.empty() && body.back() == '\n') {
        body.remove_suffix(1);
    }
    if (body.find('\n') != std::string_view::npos) {
        return std::nullopt;
    }
    return body;
}

} // namespace voltsetd::http
