// SPDX-License-Identifier: GPL-3.0-or-later
// An event stream's queue: everything in order while the reader keeps
// up, whole events only, and past its bound the newest state kept and
// the memory bounded however long the reader stalls.
#include <string>

#include <gtest/gtest.h>

#include "EventQueue.h"

using voltsetd::http::EventQueue;
using voltsetd::http::stateEvent;

namespace {

std::string drain(EventQueue& q, size_t step)
{
    std::string out;
    char buffer[4096];
    while (!q.empty()) {
        const size_t n = q.take(buffer, std::min(step, sizeof buffer));
        out.append(buffer, n);
    }
    return out;
}

} // namespace

TEST(EventQueue, GivesEverythingInOrderInAnyPieces)
{
    for (size_t step : {1u, 7u, 4096u}) {
        EventQueue q;
        q.push(stateEvent(1, "{\"a\":1}"));
        q.push(": keep-alive\n\n");
        q.push(stateEvent(2, "{}"));
        const std::string all = "id: 1\ndata: {\"a\":1}\n\n: keep-alive\n\nid: 2\ndata: {}\n\n";
        EXPECT_EQ(q.held(), all.size());
        EXPECT_EQ(drain(q, step), all);
        EXPECT_EQ(q.held(), 0u);
    }
}

TEST(EventQueue, StalledReaderKeepsTheNewestStateWithinTheBound)
{
    EventQueue q;
    const std::string body(1000, 'x');
    for (int i = 0; i < 10000; ++i) {
        q.push(stateEvent(i, body + std::to_string(i)));
        ASSERT_LE(q.held(), EventQueue::kMaxHeld);
    }
    const std::string out = drain(q, 4096);
    const std::string last = stateEvent(9999, body + "9999");
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
    // Whole events only: each starts with its id line.
    size_t at = 0;
    while (at < out.size()) {
        ASSERT_EQ(out.compare(at, 4, "id: "), 0) << at;
        at = out.find("\n\n", at) + 2;
    }
}

TEST(EventQueue, AnEventStartedIsFinishedBeforeNewerOnes)
{
    EventQueue q;
    const std::string big(EventQueue::kMaxHeld / 2, 'a');
    q.push(stateEvent(1, big));
    char buffer[10];
    ASSERT_EQ(q.take(buffer, sizeof buffer), sizeof buffer);
    q.push(stateEvent(2, big));
    q.push(stateEvent(3, big)); // over the bound: event 2 goes, 1 finishes
    const std::string rest = drain(q, 4096);
    const std::string first = stateEvent(1, big).substr(sizeof buffer);
    EXPECT_EQ(rest, first + stateEvent(3, big));
}
