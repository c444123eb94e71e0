// SPDX-License-Identifier: GPL-3.0-or-later
// The front panel's HTTP server: libmicrohttpd driven from sd-event, the
// request rules, the routes, and the event streams.
#include "Panel.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <common/Escape.h>

#include "Access.h"
#include "Assets.h"
#include "EventQueue.h"
#include "ListenAddress.h"
#include "RequestRules.h"
#include "StateJson.h"

namespace voltsetd::http {

namespace {

// Bounds of one connection: its headers (beyond them, 431), its idle time
// (a stalled client is closed; a live event stream is not idle, see the
// heartbeat), and how often a quiet event stream gets a comment, which
// also finds readers that went away.
constexpr size_t kConnectionMemory = 16 * 1024;
constexpr unsigned kIdleSeconds = 60;
constexpr uint64_t kHeartbeatUsec = 15 * 1000 * 1000;
// Unacknowledged data this long ends a connection: a peer gone silently.
constexpr unsigned kUserTimeoutMs = 90 * 1000;

void complain(const std::string& text)
{
    fprintf(stderr, "voltsetd : %s\n", dacdrive_common::escapeControls(text).c_str());
}

// The library's messages while a listener starts; once serving, what it
// would say is about a client's fault, which the status it answers tells
// that client, and nobody else's log needs.
bool libraryMayLog = false;

void logFromLibrary(void*, const char* format, va_list args)
{
    if (!libraryMayLog) {
        return;
    }
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    complain("http : " + line);
}

// Headers every answer carries: the page's scripts and styles come from
// the panel only, and no type is guessed from content. No CORS header is
// ever sent, so other sites' scripts cannot read an answer.
void addCommonHeaders(MHD_Response* r)
{
    MHD_add_response_header(r, "Content-Security-Policy", "default-src 'self'");
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
}

int queue(MHD_Connection* c, unsigned status, const std::string& body, const char* type,
          const char* allow = nullptr)
{
    MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                      MHD_RESPMEM_MUST_COPY);
    if (r == nullptr) {
        return MHD_NO;
    }
    addCommonHeaders(r);
    MHD_add_response_header(r, "Content-Type", type);
    MHD_add_response_header(r, "Cache-Control", "no-store");
    if (allow != nullptr) {
        MHD_add_response_header(r, "Allow", allow);
    }
    const MHD_Result ok = MHD_queue_response(c, status, r);
    MHD_destroy_response(r);
    return ok;
}

int refuse(MHD_Connection* c, unsigned status, const std::string& why, const char* allow = nullptr)
{
    return queue(c, status, why + "\n", "text/plain; charset=utf-8", allow);
}

bool isGet(std::string_view method) { return method == "GET" || method == "HEAD"; }

} // namespace

struct Panel::Listener {
    Panel* panel = nullptr;
    MHD_Daemon* daemon = nullptr;
    sd_event_source* io = nullptr;
    sd_event_source* timer = nullptr;
    bool resumed = false; // a stream resumed since the library last ran
};

// One request's state across the calls of the access handler.
struct Panel::Request {
    std::string body;
    bool tooLarge = false;
};

// One client of /events, alive as long as its response.
struct Panel::Stream {
    Panel* panel = nullptr;
    MHD_Connection* connection = nullptr;
    EventQueue queue;
    bool suspended = false;
    // The library sees nothing of a suspended connection: the panel
    // watches for the reader's end itself, and then ends the stream.
    sd_event_source* hangup = nullptr;
    bool ended = false;
};

// The library's C callbacks, which reach the panel's private members.
struct PanelCallbacks {
    static MHD_Result accept(void* panel, const sockaddr* address, socklen_t length)
    {
        Panel& p = *static_cast<Panel*>(panel);
        sockaddr_storage peer{};
        memcpy(&peer, address, std::min<size_t>(length, sizeof peer));
        const std::string who = formatAddress(peer, length);
        const bool allowed = p.settings_.admit ? p.settings_.admit(peer) : peerAllowed(peer, {});
        if (!allowed) {
            complain("connexion HTTP de " + who + " refusée : adresse hors de la boucle locale et des --allow");
            return MHD_NO;
        }
        if (p.connections_ >= p.settings_.maxClients) {
            complain("connexion HTTP de " + who + " refusée : déjà " + std::to_string(p.connections_)
                     + " clients HTTP (--max-clients)");
            return MHD_NO;
        }
        return MHD_YES;
    }

    static void connection(void* panel, MHD_Connection* c, void**, MHD_ConnectionNotificationCode code)
    {
        Panel& p = *static_cast<Panel*>(panel);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            ++p.connections_;
            const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (info != nullptr) {
                setsockopt(info->connect_fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs,
                           sizeof kUserTimeoutMs);
            }
        } else if (p.connections_ > 0) {
            --p.connections_;
        }
    }

    static MHD_Result request(void* panel, MHD_Connection* c, const char* url, const char* method,
                              const char*, const char* upload, size_t* uploadSize, void** state)
    {
        return static_cast<Panel*>(panel)->handle(c, url, method, upload, uploadSize, state) == MHD_YES
                   ? MHD_YES
                   : MHD_NO;
    }

    static void completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode)
    {
        delete static_cast<Panel::Request*>(*state);
        *state = nullptr;
    }

    static ssize_t readStream(void* stream, uint64_t, char* out, size_t max)
    {
        Panel::Stream& s = *static_cast<Panel::Stream*>(stream);
        if (s.panel->closing_ || s.ended) {
            return MHD_CONTENT_READER_END_OF_STREAM;
        }
        if (s.queue.empty()) {
            // Nothing to send: wait, without polling, for modelChanged or
            // the heartbeat to resume it.
            MHD_suspend_connection(s.connection);
            s.suspended = true;
            return 0;
        }
        return static_cast<ssize_t>(s.queue.take(out, max));
    }

    static void streamEnded(void* stream)
    {
        Panel::Stream* s = static_cast<Panel::Stream*>(stream);
        auto& all = s->panel->streams_;
        all.erase(std::remove(all.begin(), all.end(), s), all.end());
        sd_event_source_disable_unref(s->hangup);
        delete s;
    }
};

Panel::Panel(sd_event* loop, scpi::Engine& engine, PanelSettings settings)
    : loop_(sd_event_ref(loop)), engine_(engine), settings_(std::move(settings))
{
    // The page shows *IDN?'s fields; a connection of its own asks once.
    scpi::Connection own;
    idn_ = engine_.execute(own, "*IDN?").reply.value_or("");
    engine_.disconnect(own);
    sentChanges_ = engine_.changes();
    sd_event_add_time_relative(loop_, &heartbeat_, CLOCK_MONOTONIC, kHeartbeatUsec, 0, onHeartbeat, this);
    if (heartbeat_ != nullptr) {
        sd_event_source_set_enabled(heartbeat_, SD_EVENT_ON);
    }
}

Panel::~Panel()
{
    // The library must not be stopped with suspended connections: every
    // stream is resumed and ends.
    closing_ = true;
    for (Stream* s : streams_) {
        if (s->suspended) {
            s->suspended = false;
            MHD_resume_connection(s->connection);
        }
    }
    for (auto& l : listeners_) {
        MHD_run(l->daemon);
        sd_event_source_disable_unref(l->io);
        sd_event_source_disable_unref(l->timer);
        MHD_stop_daemon(l->daemon);
    }
    sd_event_source_disable_unref(heartbeat_);
    sd_event_unref(loop_);
}

bool Panel::addListener(int fd, const std::string& shown, std::string& error)
{
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) {
        error = "HTTP sur " + shown + " : " + strerror(errno);
        return false;
    }
    auto l = std::make_unique<Listener>();
    l->panel = this;
    const unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    libraryMayLog = true;
    l->daemon = MHD_start_daemon(
        flags, 0, PanelCallbacks::accept, this, PanelCallbacks::request, this,
        MHD_OPTION_EXTERNAL_LOGGER, logFromLibrary, nullptr,
        MHD_OPTION_LISTEN_SOCKET, own,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
        MHD_OPTION_NOTIFY_CONNECTION, PanelCallbacks::connection, this,
        MHD_OPTION_NOTIFY_COMPLETED, PanelCallbacks::completed, this,
        MHD_OPTION_END);
    libraryMayLog = false;
    if (l->daemon == nullptr) {
        close(own);
        error = "HTTP sur " + shown + " : le serveur HTTP ne démarre pas";
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(l->daemon, MHD_DAEMON_INFO_EPOLL_FD);
    int rc = info == nullptr ? -EINVAL
                             : sd_event_add_io(loop_, &l->io, info->epoll_fd, EPOLLIN, onEpoll, l.get());
    if (rc >= 0) {
        // To the microsecond: the default accuracy (250 ms) would hold
        // data the library has already read for that long.
        rc = sd_event_add_time(loop_, &l->timer, CLOCK_MONOTONIC, 0, 1, onTimer, l.get());
    }
    if (rc < 0) {
        sd_event_source_disable_unref(l->io);
        MHD_stop_daemon(l->daemon);
        error = "HTTP sur " + shown + " : " + strerror(-rc);
        return false;
    }
    rearm(*l);
    listeners_.push_back(std::move(l));
    addresses_.push_back("http://" + shown);
    return true;
}

int Panel::onEpoll(sd_event_source*, int, uint32_t, void* listener)
{
    Listener& l = *static_cast<Listener*>(listener);
    l.panel->run(l);
    return 0;
}

int Panel::onTimer(sd_event_source*, uint64_t, void* listener)
{
    Listener& l = *static_cast<Listener*>(listener);
    l.panel->run(l);
    return 0;
}

void Panel::run(Listener& l)
{
    l.resumed = false;
    MHD_run(l.daemon);
    rearm(l);
}

// The library says when it must run again even without any event: data
// it holds already read, or a connection's idle time running out.
void Panel::rearm(Listener& l)
{
    MHD_UNSIGNED_LONG_LONG ms = 0;
    // A stream resumed meanwhile is served at the loop's next turn.
    if (!l.resumed && MHD_get_timeout(l.daemon, &ms) != MHD_YES) {
        sd_event_source_set_enabled(l.timer, SD_EVENT_OFF);
        return;
    }
    uint64_t now = 0;
    sd_event_now(loop_, CLOCK_MONOTONIC, &now);
    sd_event_source_set_time(l.timer, now + ms * 1000);
    sd_event_source_set_enabled(l.timer, SD_EVENT_ONESHOT);
}

// A connection resumed outside the library's own run wakes no descriptor
// the loop watches: the library runs at the loop's next turn.
void Panel::runSoon()
{
    for (auto& l : listeners_) {
        l->resumed = true;
        sd_event_source_set_time(l->timer, 1);
        sd_event_source_set_enabled(l->timer, SD_EVENT_ONESHOT);
    }
}

int Panel::handle(MHD_Connection* c, const char* url, const char* method, const char* upload,
                  size_t* uploadSize, void** requestState)
{
    Request* r = static_cast<Request*>(*requestState);
    if (r == nullptr) {
        *requestState = r = new Request;
        // A POST refused on its headers is answered before its body is
        // read (and the connection then closes); every other request is
        // answered once it has all arrived, which keeps the connection.
        return std::string_view(method) == "POST" ? route(c, url, method, *r, false) : MHD_YES;
    }
    if (*uploadSize > 0) {
        // A body is kept up to the bound of one SCPI line and then
        // dropped unread.
        if (!r->tooLarge && r->body.size() + *uploadSize <= kMaxLineBytes + 2) {
            r->body.append(upload, *uploadSize);
        } else {
            r->tooLarge = true;
            r->body.clear();
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    return route(c, url, method, *r, true);
}

int Panel::route(MHD_Connection* c, const char* url, const char* method, Request& r, bool complete)
{
    const char* host = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    const MHD_ConnectionInfo* fdInfo = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    if (fdInfo == nullptr
        || getsockname(fdInfo->connect_fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0
        || !hostAllowed(host, local, settings_.hosts)) {
        return refuse(c, MHD_HTTP_FORBIDDEN,
                      "Forbidden: the Host header names neither this address, localhost nor an --http-host name");
    }

    const std::string_view path(url);
    const std::string_view verb(method);
    if (const Asset* a = findAsset(path)) {
        if (!isGet(verb)) {
            return refuse(c, MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed", "GET, HEAD");
        }
        MHD_Response* resp = MHD_create_response_from_buffer(
            a->size, const_cast<unsigned char*>(a->data), MHD_RESPMEM_PERSISTENT);
        addCommonHeaders(resp);
        MHD_add_response_header(resp, "Content-Type", a->contentType);
        MHD_add_response_header(resp, "Cache-Control", "no-cache");
        const MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, resp);
        MHD_destroy_response(resp);
        return ok;
    }
    if (path == "/state") {
        if (!isGet(verb)) {
            return refuse(c, MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed", "GET, HEAD");
        }
        return queue(c, MHD_HTTP_OK, currentState(), "application/json");
    }
    if (path == "/events") {
        if (verb != "GET") {
            return refuse(c, MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed", "GET");
        }
        return openStream(c);
    }
    if (path != "/scpi") {
        return refuse(c, MHD_HTTP_NOT_FOUND, "Not found");
    }
    if (verb != "POST") {
        return refuse(c, MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed", "POST");
    }
    if (!originAllowed(MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_ORIGIN), host)) {
        return refuse(c, MHD_HTTP_FORBIDDEN, "Forbidden: a POST from another origin");
    }
    if (!isTextPlain(MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE))) {
        return refuse(c, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE, "Unsupported media type: send one SCPI line as text/plain");
    }
    const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (length != nullptr && strtoull(length, nullptr, 10) > kMaxLineBytes + 2) {
        return refuse(c, MHD_HTTP_CONTENT_TOO_LARGE, "Payload too large: one SCPI line of at most 4096 bytes");
    }
    return complete ? answerScpi(c, r) : MHD_YES;
}

int Panel::answerScpi(MHD_Connection* c, Request& r)
{
    const std::optional<std::string_view> line = scpiLine(r.body);
    if (r.tooLarge || (line && line->size() > kMaxLineBytes)) {
        return refuse(c, MHD_HTTP_CONTENT_TOO_LARGE, "Payload too large: one SCPI line of at most 4096 bytes");
    }
    if (!line) {
        return refuse(c, MHD_HTTP_BAD_REQUEST, "Bad request: one SCPI line, without line feeds inside");
    }
    // A connection of its own: its error queue and status registers last
    // as long as the request, and so does a lock it takes.
    scpi::Connection own;
    const scpi::LineResult result = engine_.execute(own, *line);
    const std::string answer = scpiReplyJson(result, own);
    engine_.disconnect(own);
    if (result.sentFrame && settings_.frameSent) {
        settings_.frameSent();
    }
    modelChanged();
    return queue(c, MHD_HTTP_OK, answer, "application/json");
}

int Panel::openStream(MHD_Connection* c)
{
    auto* s = new Stream;
    s->panel = this;
    s->connection = c;
    s->queue.push(stateEvent(engine_.changes(), currentState()));
    MHD_Response* resp = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, PanelCallbacks::readStream,
                                                           s, PanelCallbacks::streamEnded);
    if (resp == nullptr) {
        delete s;
        return MHD_NO;
    }
    streams_.push_back(s);
    // A reader that closes (a page reloaded or left) frees its place at
    // once, not at the next heartbeat.
    if (const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD)) {
        sd_event_add_io(loop_, &s->hangup, info->connect_fd, EPOLLRDHUP, onHangup, s);
    }
    addCommonHeaders(resp);
    MHD_add_response_header(resp, "Content-Type", "text/event-stream");
    MHD_add_response_header(resp, "Cache-Control", "no-store");
    const MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, resp);
    MHD_destroy_response(resp);
    return ok;
}

std::optional<std::string> Panel::lockHolder() const
{
    const scpi::Connection* holder = engine_.lockOwner();
    if (holder == nullptr) {
        return std::nullopt;
    }
    return settings_.lockHolder ? settings_.lockHolder(*holder) : std::string("SCPI client");
}

std::string Panel::currentState() const
{
    StateView view;
    view.idn = idn_;
    view.lock = lockHolder();
    view.changes = engine_.changes();
    view.channels = engine_.model();
    return stateJson(view);
}

void Panel::modelChanged()
{
    const std::optional<std::string> lock = lockHolder();
    if (engine_.changes() == sentChanges_ && lock == sentLock_) {
        return;
    }
    sentChanges_ = engine_.changes();
    sentLock_ = lock;
    if (streams_.empty()) {
        return;
    }
    const std::string event = stateEvent(sentChanges_, currentState());
    for (Stream* s : streams_) {
        s->queue.push(event);
        if (s->suspended) {
            s->suspended = false;
            MHD_resume_connection(s->connection);
        }
    }
    runSoon();
}

void Panel::heartbeat()
{
    for (Stream* s : streams_) {
        if (s->queue.empty()) {
            s->queue.push(": keep-alive\n\n");
        }
        if (s->suspended) {
            s->suspended = false;
            MHD_resume_connection(s->connection);
        }
    }
    runSoon();
}

int Panel::onHangup(sd_event_source* source, int, uint32_t, void* stream)
{
    Stream& s = *static_cast<Stream*>(stream);
    sd_event_source_set_enabled(source, SD_EVENT_OFF);
    s.ended = true;
    if (s.suspended) {
        s.suspended = false;
        MHD_resume_connection(s.connection);
    }
    s.panel->runSoon();
    return 0;
}

int Panel::onHeartbeat(sd_event_source* source, uint64_t usec, void* panel)
{
    static_cast<Panel*>(panel)->heartbeat();
    sd_event_source_set_time(source, usec + kHeartbeatUsec);
    sd_event_source_set_enabled(source, SD_EVENT_ON);
    return 0;
}

} // namespace voltsetd::http
