// SPDX-License-Identifier: GPL-3.0-or-later
// The listening sockets: those systemd passes (LISTEN_FDS), or those of
// --listen, opened non-blocking, and the Unix socket files removed at the
// end.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "ListenAddress.h"

namespace voltsetd {

struct ListenSocket {
    int fd = -1;
    std::string shown; // as the ready line shows it, with its actual port
};

class ListenSockets {
public:
    ListenSockets() = default;
    ~ListenSockets();
    ListenSockets(const ListenSockets&) = delete;
    ListenSockets& operator=(const ListenSockets&) = delete;

    /// Takes the sockets systemd passed to this process, if any: true with
    /// `taken` set to their count (0 when none were passed). False, with
    /// `error` set, when one is not a listening stream socket.
    bool takePassed(size_t& taken, std::string& error);

    /// Opens and listens on each address, in order. False, with `error`
    /// set, at the first that fails (those already made are closed and
    /// their socket files removed).
    bool open(const std::vector<ListenAddress>& addresses, std::string& error);

    const std::vector<ListenSocket>& sockets() const { return sockets_; }

    /// Closes every socket and removes the Unix socket files this process
    /// made, when they are still the ones it made.
    void closeAll();

private:
    bool openOne(const ListenAddress& address, std::string& error);
    bool openUnix(const std::string& path, std::string& error);

    struct MadeFile {
        std::string path;
        dev_t dev;
        ino_t ino;
    };
    std::vector<ListenSocket> sockets_;
    std::vector<MadeFile> made_;
};

} // namespace voltsetd
