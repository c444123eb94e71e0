// SPDX-License-Identifier: GPL-3.0-or-later
// The daemon's one event loop (sd-event): it accepts clients on the
// listening sockets, cuts what each sends into lines, runs each whole line
// through the engine before any other, holds the replies a client has not
// read yet, and stops cleanly on SIGTERM, SIGINT or SIGHUP.
#pragma once

#include <systemd/sd-event.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Access.h"
#include "ListenSockets.h"
#include "scpi/Engine.h"

namespace voltsetd {

class StateKeeper;

struct ServerLimits {
    unsigned maxClients = 16;
    size_t maxHeldReply = 64 * 1024; // replies held for a client before it is no longer read
    size_t readChunk = 4096;         // bytes read from one client per turn
};

class Server {
public:
    /// `state` may be null (no --state).
    Server(scpi::Engine& engine, const StateKeeper* state, std::vector<Cidr> allowed,
           ServerLimits limits);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /// Watches the stop signals (blocked from here on) and the listening
    /// sockets. False, with `error` set, when the loop cannot be set up.
    bool start(const ListenSockets& listeners, std::string& error);

    /// Serves until a stop signal; then closes every client (releasing
    /// its lock) and saves the state. Returns 0, or 1 when the loop
    /// failed.
    int run();

    /// The loop, once started: the front panel's sources join it.
    sd_event* loop() const { return event_; }
    /// Called after every line a client ran and every client that went,
    /// which may have changed the model or the lock (the front panel).
    void onLine(std::function<void()> observer) { lineObserver_ = std::move(observer); }
    /// Writes the state file, if there is one.
    void save();
    /// The address of the client whose connection this is (the front
    /// panel names the lock's holder with it).
    std::string peerOf(const scpi::Connection& connection) const;

    struct Client;

private:
    static int onListener(sd_event_source* s, int fd, uint32_t revents, void* self);
    static int onClient(sd_event_source* s, int fd, uint32_t revents, void* client);
    static int onStop(sd_event_source* s, const struct signalfd_siginfo* si, void* self);

    void accept(int listenFd, const std::string& listenShown);
    void serve(Client& c, uint32_t revents);
    /// Runs the complete lines buffered; false when it stopped at the
    /// bound of held replies with lines left.
    bool runLines(Client& c);
    size_t pending(const Client& c) const;
    bool flush(Client& c);
    void watch(Client& c);
    void drop(Client& c);

    scpi::Engine& engine_;
    const StateKeeper* state_;
    std::vector<Cidr> allowed_;
    ServerLimits limits_;
    sd_event* event_ = nullptr;
    std::vector<sd_event_source*> sources_;
    std::vector<std::unique_ptr<Client>> clients_;
    bool saveFailing_ = false; // the last save of the state failed
    std::function<void()> lineObserver_;
};

} // namespace voltsetd
