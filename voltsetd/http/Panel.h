// SPDX-License-Identifier: GPL-3.0-or-later
// The front panel: HTTP on the daemon's own sd-event loop, through
// libmicrohttpd in its external-loop mode (one epoll descriptor and one
// timer per listening socket), so that no second thread ever touches the
// engine. It serves the page, the model as JSON, an event stream of the
// model's changes, and one SCPI line per POST, run by the same engine as
// the sockets' lines.
#pragma once

#include <sys/socket.h>
#include <systemd/sd-event.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Engine.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace voltsetd::http {

struct PanelSettings {
    /// Whether a peer may connect: the daemon's access rule (loopback
    /// always, other addresses inside --allow). Unset: loopback only.
    std::function<bool(const sockaddr_storage& peer)> admit;
    /// HTTP connections open at once (--max-clients).
    unsigned maxClients = 16;
    /// Called after every line of POST /scpi that sent a frame, so that
    /// the daemon saves its state.
    std::function<void()> frameSent;
    /// Names the Host header may give besides the address and localhost
    /// (--http-host).
    std::vector<std::string> hosts;
    /// How the page names the lock's holder; unset: "SCPI client".
    std::function<std::string(const scpi::Connection& holder)> lockHolder;
};

class Panel {
public:
    Panel(sd_event* loop, scpi::Engine& engine, PanelSettings settings);
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    /// Serves HTTP on `fd`, a bound, listening, non-blocking stream socket
    /// that stays the caller's (the panel works on a duplicate). `shown`
    /// is the address as the ready line gives it ("127.0.0.1:8080").
    /// False, with `error` set, when it cannot.
    bool addListener(int fd, const std::string& shown, std::string& error);

    /// The addresses served, for the ready line: "http://127.0.0.1:8080".
    const std::vector<std::string>& addresses() const { return addresses_; }

    /// To be called after every line that may have changed the model or
    /// the lock, from any client: each event stream gets the new state,
    /// once, when it differs from the last one sent.
    void modelChanged();

    struct Listener;
    struct Request;
    struct Stream;

private:
    void run(Listener& l);
    void rearm(Listener& l);
    void runSoon();
    int handle(MHD_Connection* c, const char* url, const char* method, const char* upload,
               size_t* uploadSize, void** requestState);
    int route(MHD_Connection* c, const char* url, const char* method, Request& r, bool complete);
    int answerScpi(MHD_Connection* c, Request& r);
    int openStream(MHD_Connection* c);
    std::optional<std::string> lockHolder() const;
    std::string currentState() const;
    void heartbeat();

    static int onEpoll(sd_event_source*, int, uint32_t, void* listener);
    static int onTimer(sd_event_source*, uint64_t, void* listener);
    static int onHeartbeat(sd_event_source*, uint64_t, void* panel);
    static int onHangup(sd_event_source*, int, uint32_t, void* stream);

    friend struct PanelCallbacks;

    sd_event* loop_;
    scpi::Engine& engine_;
    PanelSettings settings_;
    std::string idn_;
    std::vector<std::unique_ptr<Listener>> listeners_;
    std::vector<std::string> addresses_;
    std::vector<Stream*> streams_;
    sd_event_source* heartbeat_ = nullptr;
    unsigned connections_ = 0;
    // The last state the streams were given.
    uint64_t sentChanges_ = 0;
    std::optional<std::string> sentLock_;
    bool closing_ = false;
};

} // namespace voltsetd::http
