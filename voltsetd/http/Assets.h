// SPDX-License-Identifier: GPL-3.0-or-later
// The page's files, built into the program from voltsetd/http/assets/
// (see embed-assets.cmake), so that the panel needs nothing installed
// beside the binary and its page always matches the daemon it comes with.
#pragma once

#include <cstddef>
#include <string_view>

namespace voltsetd::http {

struct Asset {
    const char* path;         // "/", "/panel.js", ...
    const char* contentType;  // with its charset
    const unsigned char* data;
    size_t size;
};

/// The asset served at `path`, or nullptr.
const Asset* findAsset(std::string_view path);

} // namespace voltsetd::http
