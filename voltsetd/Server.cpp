// SPDX-License-Identifier: GPL-3.0-or-later
// The event loop: listeners, clients, stop signals.
#include "Server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <common/Escape.h>

#include "LineAssembler.h"
#include "ListenAddress.h"
#include "StateKeeper.h"

namespace voltsetd {

struct Server::Client {
    Server* server = nullptr;
    int fd = -1;
    sd_event_source* source = nullptr;
    scpi::Connection connection;
    LineAssembler input;
    std::string output;    // replies not sent yet, from `sent` on
    size_t sent = 0;
    bool readClosed = false; // the peer sent its end: serve what came, then close
    bool peerGone = false;   // the peer can no longer read: replies are dropped
    bool linesLeft = false;  // complete lines wait for room for their replies
    std::string who;         // the peer's address, or the Unix socket's
};

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

void complain(const std::string& text)
{
    const std::string shown = dacdrive_common::escapeControls(text);
    fprintf(stderr, "voltsetd : %s\n", shown.c_str());
}

// Dead peers are found within about a minute and a half, and their lock
// then goes: probes after 30 s of silence, every 10 s, 3 unanswered;
// replies left unacknowledged for 90 s end the connection too.
void tuneTcp(int fd)
{
    const int on = 1;
    const int idle = 30;
    const int interval = 10;
    const int count = 3;
    const unsigned userTimeoutMs = 90000;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
    // Replies go out at once rather than waiting for more.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

Server::Server(scpi::Engine& engine, const StateKeeper* state, std::vector<Cidr> allowed,
               ServerLimits limits)
    : engine_(engine), state_(state), allowed_(std::move(allowed)), limits_(limits)
{
}

Server::~Server()
{
    for (auto& c : clients_) {
        sd_event_source_disable_unref(c->source);
        close(c->fd);
    }
    for (sd_event_source* s : sources_) {
        sd_event_source_disable_unref(s);
    }
    sd_event_unref(event_);
}

bool Server::start(const ListenSockets& listeners, std::string& error)
{
    int rc = sd_event_new(&event_);
    if (rc < 0) {
        error = std::string("boucle d'événements impossible : ") + strerror(-rc);
        return false;
    }
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : kStopSignals) {
        sigaddset(&stops, sig);
    }
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    for (int sig : kStopSignals) {
        sd_event_source* s = nullptr;
        rc = sd_event_add_signal(event_, &s, sig, onStop, this);
        if (rc < 0) {
            error = std::string("signaux d'arrêt impossibles à surveiller : ") + strerror(-rc);
            return false;
        }
        sources_.push_back(s);
    }
    for (const ListenSocket& l : listeners.sockets()) {
        sd_event_source* s = nullptr;
        rc = sd_event_add_io(event_, &s, l.fd, EPOLLIN, onListener, this);
        if (rc < 0) {
            error = "écoute impossible sur " + l.shown + " : " + strerror(-rc);
            return false;
        }
        // The shown address names the refusals' socket.
        sd_event_source_set_description(s, l.shown.c_str());
        sources_.push_back(s);
    }
    return true;
}

int Server::run()
{
    const int rc = sd_event_loop(event_);
    while (!clients_.empty()) {
        drop(*clients_.back());
    }
    save();
    if (rc < 0) {
        complain(std::string("boucle d'événements en échec : ") + strerror(-rc));
        return 1;
    }
    return 0;
}

int Server::onStop(sd_event_source* s, const struct signalfd_siginfo*, void*)
{
    // Between two lines: the one being executed, if any, has finished.
    return sd_event_exit(sd_event_source_get_event(s), 0);
}

int Server::onListener(sd_event_source* s, int fd, uint32_t, void* self)
{
    const char* shown = nullptr;
    sd_event_source_get_description(s, &shown);
    static_cast<Server*>(self)->accept(fd, shown != nullptr ? shown : "?");
    return 0;
}

void Server::accept(int listenFd, const std::string& listenShown)
{
    // A bounded number per turn, so that a flood of connections does not
    // keep the clients' lines waiting.
    for (int i = 0; i < 16; ++i) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
                complain("accept sur " + listenShown + " : " + strerror(errno));
            }
            return;
        }
        const bool ip = peer.ss_family == AF_INET || peer.ss_family == AF_INET6;
        const std::string who = ip ? formatAddress(peer, length) : listenShown;
        if (!peerAllowed(peer, allowed_)) {
            complain("connexion de " + who + " refusée : adresse hors de la boucle locale et des --allow");
            close(fd);
            continue;
        }
        if (clients_.size() >= limits_.maxClients) {
            complain("connexion de " + who + " refusée : déjà " + std::to_string(clients_.size())
                     + " clients (--max-clients)");
            close(fd);
            continue;
        }
        if (ip) {
            tuneTcp(fd);
        }
        auto c = std::make_unique<Client>();
        c->server = this;
        c->fd = fd;
        c->who = who;
        const int rc = sd_event_add_io(event_, &c->source, fd, EPOLLIN | EPOLLRDHUP, onClient, c.get());
        if (rc < 0) {
            complain("connexion de " + who + " abandonnée : " + strerror(-rc));
            close(fd);
            continue;
        }
        clients_.push_back(std::move(c));
    }
}

int Server::onClient(sd_event_source*, int, uint32_t revents, void* client)
{
    Client& c = *static_cast<Client*>(client);
    c.server->serve(c, revents);
    return 0;
}

void Server::serve(Client& c, uint32_t revents)
{
    if ((revents & EPOLLERR) != 0) {
        drop(c);
        return;
    }
    if ((revents & EPOLLHUP) != 0) {
        // The peer can read nothing more (a Unix peer that closed, a reset
        // connection): its replies go nowhere, but the lines it sent whole
        // before it went are still executed.
        c.peerGone = true;
    }
    if ((revents & EPOLLOUT) != 0 && !flush(c)) {
        drop(c);
        return;
    }
    if (pending(c) < limits_.maxHeldReply && !c.readClosed && !c.linesLeft) {
        // One read per turn: every client gets its share in turn. Nothing
        // more is read while lines already read wait, so that what is held
        // stays bounded.
        char buffer[8192];
        const size_t chunk = std::min(sizeof buffer, limits_.readChunk);
        const ssize_t n = read(c.fd, buffer, chunk);
        if (n > 0) {
            c.input.feed(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            c.readClosed = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            drop(c);
            return;
        }
    }
    // Lines run until none is complete or the replies held reach the
    // bound; replies that went out meanwhile make room for more.
    do {
        c.linesLeft = !runLines(c);
        if (!flush(c)) {
            drop(c);
            return;
        }
    } while (c.linesLeft && pending(c) < limits_.maxHeldReply);
    // At its end a partial line is dropped, never executed; the replies
    // to the lines before it still go out.
    if (c.readClosed && pending(c) == 0) {
        drop(c);
        return;
    }
    watch(c);
}

size_t Server::pending(const Client& c) const
{
    return c.output.size() - c.sent;
}

bool Server::runLines(Client& c)
{
    std::string line;
    while (pending(c) < limits_.maxHeldReply) {
        const LineAssembler::Kind kind = c.input.next(line);
        if (kind == LineAssembler::Kind::None) {
            return true;
        }
        if (kind == LineAssembler::Kind::Overrun) {
            engine_.inputOverrun(c.connection);
            continue;
        }
        const scpi::LineResult r = engine_.execute(c.connection, line);
        if (r.sentFrame) {
            save();
        }
        if (lineObserver_) {
            lineObserver_();
        }
        if (r.reply && !c.peerGone) {
            c.output += *r.reply;
            c.output += '\n';
        }
    }
    return false;
}

bool Server::flush(Client& c)
{
    if (c.peerGone) {
        c.output.clear();
        c.sent = 0;
        return true;
    }
    while (c.sent < c.output.size()) {
        const ssize_t n = send(c.fd, c.output.data() + c.sent, c.output.size() - c.sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            }
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        c.sent += static_cast<size_t>(n);
    }
    if (c.sent == c.output.size()) {
        c.output.clear();
        c.sent = 0;
    } else if (c.sent >= limits_.maxHeldReply) {
        c.output.erase(0, c.sent);
        c.sent = 0;
    }
    return true;
}

void Server::watch(Client& c)
{
    uint32_t events = 0;
    if (!c.readClosed && pending(c) < limits_.maxHeldReply) {
        events |= EPOLLIN | EPOLLRDHUP;
    }
    if (pending(c) > 0) {
        events |= EPOLLOUT;
    }
    sd_event_source_set_io_events(c.source, events);
}

void Server::drop(Client& c)
{
    engine_.disconnect(c.connection);
    sd_event_source_disable_unref(c.source);
    close(c.fd);
    const auto it = std::find_if(clients_.begin(), clients_.end(),
                                 [&c](const std::unique_ptr<Client>& p) { return p.get() == &c; });
    if (it != clients_.end()) {
        clients_.erase(it);
    }
    if (lineObserver_) {
        lineObserver_(); // its lock, if it held it, went with it
    }
}

std::string Server::peerOf(const scpi::Connection& connection) const
{
    for (const auto& c : clients_) {
        if (&c->connection == &connection) {
            return c->who;
        }
    }
    return "?";
}

void Server::save()
{
    if (state_ == nullptr) {
        return;
    }
    // One line when saving starts to fail and one when it works again,
    // not one per line of a client.
    std::string error;
    const bool saved = state_->save(engine_.model(), error);
    if (!saved && !saveFailing_) {
        complain("état non enregistré : " + error + " (nouvel essai après chaque ligne qui envoie une trame)");
    } else if (saved && saveFailing_) {
        complain("état de nouveau enregistré");
    }
    saveFailing_ = !saved;
}

} // namespace voltsetd
