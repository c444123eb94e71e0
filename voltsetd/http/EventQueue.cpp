// SPDX-License-Identifier: GPL-3.0-or-later
// A stream's queue of events, bounded by replacing old states.
#include "EventQueue.h"

#include <algorithm>
#include <cstring>

namespace voltsetd::http {

void EventQueue::push(std::string event)
{
    if (held_ + event.size() > kMaxHeld) {
        // An event partly sent is finished first, or the stream would
        // carry half an event.
        const size_t keep = offset_ > 0 ? 1 : 0;
        while (events_.size() > keep) {
            held_ -= events_.back().size();
            events_.pop_back();
        }
    }
    held_ += event.size();
    events_.push_back(std::move(event));
}

size_t EventQueue::take(char* out, size_t max)
{
    size_t done = 0;
    while (done < max && !events_.empty()) {
        const std::string& first = events_.front();
        const size_t n = std::min(max - done, first.size() - offset_);
        memcpy(out + done, first.data() + offset_, n);
        done += n;
        offset_ += n;
        if (offset_ == first.size()) {
            events_.pop_front();
            offset_ = 0;
        }
    }
    held_ -= done;
    return done;
}

std::string stateEvent(uint64_t changes, const std::string& json)
{
    return "id: " + std::to_string(changes) + "\ndata: " + json + "\n\n";
}

} // namespace voltsetd::http
