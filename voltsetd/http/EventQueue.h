// SPDX-License-Identifier: GPL-3.0-or-later
// What one Server-Sent Events stream has yet to send. Each event carries
// the whole state, so a client that reads slower than the model changes
// loses only states that a later one replaces: past a bound the events
// not started yet are dropped and the newest is kept, and the memory a
// stalled client holds stays bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace voltsetd::http {

class EventQueue {
public:
    static constexpr size_t kMaxHeld = 64 * 1024;

    /// Queues one whole event ("data: ...\n\n").
    void push(std::string event);
    /// Copies up to `max` bytes of what is queued into `out`, in order.
    size_t take(char* out, size_t max);
    bool empty() const { return events_.empty(); }
    /// Bytes queued and not yet taken.
    size_t held() const { return held_; }

private:
    std::deque<std::string> events_;
    size_t offset_ = 0; // bytes of the first event already taken
    size_t held_ = 0;
};

/// The SSE text of one state event: "id: N\ndata: JSON\n\n".
std::string stateEvent(uint64_t changes, const std::string& json);

} // namespace voltsetd::http
