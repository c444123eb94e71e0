// SPDX-License-Identifier: GPL-3.0-or-later
// The SCPI engine of voltsetd: it executes program messages (one line each)
// against the daemon's model of the converter and sends the frames each
// command needs through a FrameSink. It knows nothing of sockets, so a
// table of cases or a fuzzer can drive it directly; the event loop around
// it owns the connections and calls execute() once per complete line.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dacmodel/DacModel.h>

namespace scpi {

/// Where the engine's frames go: the daemon's driver, or a recorder in
/// tests. `command` 0-4, `channel` 0-7 or 15, as voltset -c/-n/-d.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    /// Sends one frame. Returns true when it reached the converter;
    /// otherwise false, with `why` set to the cause (for error -240).
    virtual bool send(int command, int channel, uint16_t value, std::string& why) = 0;
};

/// One client's own state: its parser path, error queue and IEEE 488.2
/// status registers. The daemon keeps one per connection (and one per
/// HTTP request); the engine keeps who holds the lock by its address.
class Connection {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    struct Error {
        int code;
        std::string text; // the standard text, and "; detail" if any
    };

    // Parser and status state, managed by the engine.
    std::deque<Error> errors; // oldest first, at most 16
    uint8_t ese = 0;          // event status enable
    uint8_t esr = 0;          // event status register
    uint8_t sre = 0;          // service request enable
    std::vector<std::string> path; // the current header path after ';'
};

/// What one line did.
struct LineResult {
    /// The replies of the line's queries joined with ';', without the LF;
    /// empty optional when the line had no query that answered.
    std::optional<std::string> reply;
    bool sentFrame = false;    // at least one frame went out (save the state)
    bool changedModel = false; // the model differs from before the line
};

class Engine {
public:
    /// `idn` is the whole *IDN? reply ("voltset,voltsetd,simulateur,1.0.0").
    Engine(FrameSink& sink, std::string idn,
           const std::array<dacmodel::Channel, dacmodel::kChannelCount>& initial = {});

    /// Executes one program message: the bytes before the LF (a trailing
    /// CR is dropped here). Any bytes are safe; the work is linear in the
    /// line's length. Each line starts from the root of the header tree.
    /// Besides the errors of the command table, a word a parameter does not
    /// take (`OUTP1 MAYBE`, `VOLT? DEF`) is -224 "Illegal parameter value";
    /// an empty unit (`;;`, a trailing `;`) is passed over.
    LineResult execute(Connection& client, std::string_view line);

    /// Queues -363 for a line that was longer than the input bound.
    void inputOverrun(Connection& client);

    /// The connection is gone: its lock, if it held it, is released.
    void disconnect(Connection& client);

    /// Sends one frame outside any client (the restore at start) and
    /// follows it in the model. False with `why` when it was not sent.
    bool sendFrame(int command, int channel, uint16_t value, std::string& why);

    const std::array<dacmodel::Channel, dacmodel::kChannelCount>& model() const;
    /// The connection holding the SCPI lock, or nullptr.
    const Connection* lockOwner() const;
    /// Counts the lines (and restore frames) that changed the model.
    uint64_t changes() const;

private:
    friend class CommandRunner;

    /// Sends one frame and, once it is out, follows it in the model.
    bool transmit(int command, int channel, uint16_t value, std::string& why);

    FrameSink& sink_;
    std::string idn_;
    // The converter as the frames sent so far left it: the same model as
    // the simulator's, so that both agree on what every frame does.
    dacmodel::DacModel model_;
    const Connection* lockOwner_ = nullptr;
    uint64_t changes_ = 0;
};

} // namespace scpi
