// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target for voltsetd's SCPI engine.
//
// The input's first byte chooses which frames the driver refuses (every
// n-th, n = byte % 8, 0 for none); the rest is cut at LF into lines, given
// in turn to two connections. A line that is the single byte 0x02 ends the
// connection's lock as a disconnect would; 0x03 reports an input overrun.
// After every line: the reply is one line of printable ASCII, the error
// queue holds at most 16 known errors whose texts may sit inside quotes,
// the engine's model is the converter as the frames that went out left it,
// the line's frames and reply are bounded by its units, and the lock is
// held by one of the two connections or none. A broken invariant prints
// what broke and aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Engine.h"
#include "RecordingSink.h"
#include "Status.h"

namespace {

[[noreturn]] void broken(const char* what, std::string_view line)
{
    std::fprintf(stderr, "invariant broken: %s (line of %zu bytes)\n", what, line.size());
    std::abort();
}

#define CHECK(cond, line)               \
    do {                                \
        if (!(cond)) {                  \
            broken(#cond, (line));      \
        }                               \
    } while (0)

bool printable(std::string_view s)
{
    for (const char c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            return false;
        }
    }
    return true;
}

// A text that stays one string inside "...": its quotes are doubled.
bool quotable(std::string_view s)
{
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"') {
            if (i + 1 == s.size() || s[i + 1] != '"') {
                return false;
            }
            ++i;
        }
    }
    return true;
}

void checkLine(scpi::Engine& engine, RecordingSink& sink, scpi::Connection& client, scpi::Connection* both,
               std::string_view line)
{
    const auto before = engine.model();
    const size_t framesBefore = sink.frames.size();
    size_t units = 1;
    for (const char c : line) {
        units += c == ';' ? 1 : 0;
    }

    const scpi::LineResult r = engine.execute(client, line);

    const size_t sent = sink.frames.size() - framesBefore;
    CHECK(engine.model() == sink.converter.channels(), line);
    CHECK(r.sentFrame == (sent > 0), line);
    CHECK(r.changedModel == (engine.model() != before), line);
    CHECK(sent <= 8 * units, line);
    if (r.reply) {
        CHECK(printable(*r.reply), line);
        CHECK(r.reply->size() <= 256 * units, line);
    }
    CHECK(client.errors.size() <= scpi::kErrorQueueDepth, line);
    for (const scpi::Connection::Error& e : client.errors) {
        CHECK(!scpi::errorText(e.code).empty(), line);
        CHECK(e.text.compare(0, scpi::errorText(e.code).size(), scpi::errorText(e.code)) == 0, line);
        CHECK(printable(e.text) && quotable(e.text), line);
        CHECK(e.text.size() <= 256, line);
    }
    CHECK(client.path.empty(), line);
    const scpi::Connection* owner = engine.lockOwner();
    CHECK(owner == nullptr || owner == &both[0] || owner == &both[1], line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    RecordingSink sink;
    sink.failure = "refused \"frame\"\n";
    if (const unsigned every = data[0] % 8; every != 0) {
        for (unsigned i = every - 1; i < 4096; i += every) {
            sink.failing.insert(i);
        }
    }
    scpi::Engine engine(sink, "voltset,voltsetd,simulateur,1.0.0");
    scpi::Connection clients[2];

    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t start = 0;
    for (unsigned n = 0; start <= text.size(); ++n) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        scpi::Connection& client = clients[n % 2];
        if (line == "\x02") {
            engine.disconnect(client);
            CHECK(engine.lockOwner() != &client, line);
        } else if (line == "\x03") {
            engine.inputOverrun(client);
            CHECK(!client.errors.empty() && client.errors.size() <= scpi::kErrorQueueDepth, line);
        } else {
            checkLine(engine, sink, client, clients, line);
        }
        start = end + 1;
    }
    return 0;
}
