// SPDX-License-Identifier: GPL-3.0-or-later
// The front panel's rules for a request, apart from any socket or HTTP
// library: which Host names it answers (against DNS rebinding), which
// Origin may POST (against cross-site requests), which body is one SCPI
// line.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voltsetd::http {

/// The longest SCPI line a POST /scpi body may carry, as on the sockets
/// (a CR counts; one final LF, or CR LF, is allowed beyond it).
constexpr size_t kMaxLineBytes = 4096;

/// Whether a Host header value ("127.0.0.1:8080", "[::1]:80",
/// "localhost") names the address the request came in on (`local`),
/// `localhost`, or one of `names` (--http-host, compared without case).
/// The port is not compared: a rebinding attack changes the name, not the
/// port. A missing header names nothing.
bool hostAllowed(const char* host, const sockaddr_storage& local,
                 const std::vector<std::string>& names);

/// Whether a POST may go on: no Origin header (curl, scripts), or the
/// page's own origin, "http://" followed by the Host header.
bool originAllowed(const char* origin, const char* host);

/// Whether a Content-Type header is text/plain, with or without
/// parameters (a browser's fetch adds ";charset=UTF-8").
bool isTextPlain(const char* contentType);

/// The SCPI line a body holds: the body without one final LF. Empty when
/// the body holds an LF anywhere else (more than one line).
std::optional<std::string_view> scpiLine(std::string_view body);

} // namespace voltsetd::http
