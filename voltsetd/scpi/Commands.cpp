// SPDX-License-Identifier: GPL-3.0-or-later
// The commands' effects, frames and replies: see Commands.h.
#include "Commands.h"

#include "Numbers.h"
#include "Parameters.h"

namespace scpi {

namespace {

using dacmodel::Command;

// CommandRunner turns a resolved header into frames, client state or a reply. run() checks the
// lock, then the parameter count, and then hands over to runSetting or runQuery, which rely on
// both checks. Whatever reaches the converter goes through send() and the engine's transmit, which
// updates the model once the frame is out, so later decisions can read the model as the
// converter's state. Faults are returned, not queued; the engine's line loop queues them.
constexpr uint8_t kSreIgnored = kStbMasterSummary; // *SRE keeps bit 6 clear

bool isLevel(CommandId id)
{
    return id == CommandId::VoltImmediate || id == CommandId::VoltTriggered || id == CommandId::CodeImmediate
        || id == CommandId::CodeTriggered;
}

bool inVolts(CommandId id)
{
    return id == CommandId::VoltImmediate || id == CommandId::VoltTriggered;
}

bool isTriggered(CommandId id)
{
    return id == CommandId::VoltTriggered || id == CommandId::CodeTriggered;
}

// The settings another connection's lock refuses.
bool isProtected(CommandId id)
{
    // Commands such as *CLS or *SRE stay open to everyone, as they change the caller's own
    // registers and queue, not the converter.
    return isLevel(id) || id == CommandId::Output || id == CommandId::Trg || id == CommandId::Trigger
        || id == CommandId::Rst;
}

// How many parameters a form takes: exactly one for a setting that takes
// any, zero or one (MIN|MAX) for a level query.
Fault checkCount(const Resolved& c, size_t count)
{
    const bool settingWithValue =
        isLevel(c.id) || c.id == CommandId::Output || c.id == CommandId::Ese || c.id == CommandId::Sre;
    const bool takesOne = c.query ? isLevel(c.id) : settingWithValue;
    // `OUTP1` alone is a missing parameter, `*RST 1` one too many, and both `VOLT?` and `VOLT?
    // MAX` pass. This is what lets runSetting read params[0] without looking at the size.
    if (count > (takesOne ? 1u : 0u)) {
        return {kParameterNotAllowed, ""};
    }
    if (count == 0 && takesOne && !c.query) {
        return {kMissingParameter, ""};
    }
    return {};
}

std::string number(unsigned v)
{
    return std::to_string(v);
}

} // namespace

Fault CommandRunner::run(const Resolved& command, const std::vector<std::string_view>& params,
                         std::optional<std::string>& reply)
{
    // The lock comes before the count, so a client shut out by it gets the lock error even when
    // its parameters are wrong. Queries pass whoever holds it.
    if (!command.query && isProtected(command.id) && engine_.lockOwner_ != nullptr
        && engine_.lockOwner_ != &client_) {
        return {kCommandProtected, "another connection holds the lock"};
    }
    if (Fault f = checkCount(command, params.size())) {
        return f;
    }
    if (!command.query) {
        return runSetting(command, params);
    }
    std::string text;
    if (Fault f = runQuery(command, params, text)) {
        return f;
    }
    // The reply is set only after success, so a failed query leaves the optional empty and adds
    // nothing to the line's answer.
    reply = std::move(text);
    return {};
}

Fault CommandRunner::send(int command, int channel, uint16_t value)
{
    std::string why;
    if (!engine_.transmit(command, channel, value, why)) {
        return {kHardwareError, why};
    }
    // Set once a frame has gone out and not cleared if a later one fails, because the converter
    // has then changed all the same.
    result_.sentFrame = true;
    return {};
}

Fault CommandRunner::setLevel(const Resolved& c, std::string_view param)
{
    uint16_t code = 0;
    // The parameter is read before any frame is built, so a bad value leaves the converter
    // untouched.
    if (Fault f = inVolts(c.id) ? readVolts(param, code) : readCode(param, code)) {
        return f;
    }
    // A powered channel outputs the level at once; an unpowered one, or a
    // triggered level, only holds it in the input register.
    const bool now = !isTriggered(c.id) && engine_.model_.channel(c.channel).powered;
    return send(static_cast<int>(now ? Command::WriteAndUpdate : Command::WriteInput), static_cast<int>(c.channel),
                code);
}

Fault CommandRunner::setOutput(unsigned channel, std::string_view param)
{
    bool on = false;
    if (Fault f = readBoolean(param, on)) {
        return f;
    }
    // Sending nothing here is more than a saving: UpdateDac on a channel that is already on would
    // also load a level still waiting for its trigger.
    if (engine_.model_.channel(channel).powered == on) {
        return {};
    }
    // Switching on uses UpdateDac, so the output comes up at the level held in the input register,
    // the one setLevel stored while the channel was off.
    return send(static_cast<int>(on ? Command::UpdateDac : Command::PowerDown), static_cast<int>(channel), 0);
}

Fault CommandRunner::trigger()
{
    const auto& channels = engine_.model_.channels();
    bool allOn = true;
    for (const dacmodel::Channel& ch : channels) {
        allOn = allOn && ch.powered;
    }
    // One frame to all channels is used only when all are on, since UpdateDac is also what
    // switches a channel on; otherwise the powered ones are updated one by one.
    if (allOn) {
        return send(static_cast<int>(Command::UpdateDac), dacmodel::kAddressAll, 0);
    }
    for (unsigned i = 0; i < dacmodel::kChannelCount; ++i) {
        const dacmodel::Channel& ch = engine_.model_.channel(i);
        // With input 200 and dac 100 a frame is sent; with both at 100 there is nothing to load.
        // If a send fails, the channels before it keep their new level and the rest stay as they
        // were.
        if (ch.powered && ch.input != ch.dac) {
            if (Fault f = send(static_cast<int>(Command::UpdateDac), static_cast<int>(i), 0)) {
                return f;
            }
        }
    }
    return {};
}

Fault CommandRunner::runSetting(const Resolved& c, const std::vector<std::string_view>& params)
{
    switch (c.id) {
    case CommandId::VoltImmediate:
    case CommandId::VoltTriggered:
    case CommandId::CodeImmediate:
    case CommandId::CodeTriggered:
        return setLevel(c, params[0]);
    case CommandId::Output:
        return setOutput(c.channel, params[0]);
    case CommandId::Trg:
    case CommandId::Trigger:
        return trigger();
    case CommandId::Rst:
        // A single frame sets all channels to code 0. The client's registers, its error queue and
        // the lock are not touched.
        return send(static_cast<int>(Command::WriteAndUpdate), dacmodel::kAddressAll, 0);
    case CommandId::Cls:
        // The enable masks ese and sre survive; only the queue and the event register are emptied.
        client_.errors.clear();
        client_.esr = 0;
        return {};
    case CommandId::Ese:
        return readRegister(params[0], client_.ese);
    case CommandId::Sre: {
        uint8_t v = 0;
        if (Fault f = readRegister(params[0], v)) {
            return f;
        }
        // The value goes through a local first, so a refused parameter leaves the old mask in
        // place. `*SRE 255` stores 191.
        client_.sre = static_cast<uint8_t>(v & ~kSreIgnored);
        return {};
    }
    case CommandId::Opc:
        // Units run one after another and each send has returned by now, so the operation counts
        // as complete at once; *WAI has nothing to wait for for the same reason.
        client_.esr |= kEsrOperationComplete;
        return {};
    case CommandId::Wai:
        return {};
    case CommandId::LockRelease:
        // Releasing a lock one does not hold is no error and leaves the holder alone.
        if (engine_.lockOwner_ == &client_) {
            engine_.lockOwner_ = nullptr;
        }
        return {};
    default:
        // The header tree gives only the forms each command has.
        return {kUndefinedHeader, ""};
    }
}

std::string CommandRunner::level(const Resolved& c, uint16_t code) const
{
    return inVolts(c.id) ? formatVolts(code) : number(code);
}

Fault CommandRunner::runQuery(const Resolved& c, const std::vector<std::string_view>& params, std::string& reply)
{
    switch (c.id) {
    case CommandId::VoltImmediate:
    case CommandId::VoltTriggered:
    case CommandId::CodeImmediate:
    case CommandId::CodeTriggered: {
        if (!params.empty()) {
            bool maximum = false;
            if (Fault f = readBound(params[0], maximum)) {
                return f;
            }
            // MIN and MAX answer the limits of the range, whatever the channel holds.
            reply = level(c, maximum ? static_cast<uint16_t>(dacmodel::DacModel::kMaxCode) : 0);
            return {};
        }
        // What the output shows, or will show once powered or triggered.
        const dacmodel::Channel& ch = engine_.model_.channel(c.channel);
        // With dac 100 and input 200 on a powered channel, `CODE?` gives 100 and `CODE:TRIG?`
        // gives 200; unpowered, both give 200.
        reply = level(c, !isTriggered(c.id) && ch.powered ? ch.dac : ch.input);
        return {};
    }
    case CommandId::Output:
        reply = engine_.model_.channel(c.channel).powered ? "1" : "0";
        return {};
    case CommandId::Idn:
        reply = engine_.idn_;
        return {};
    case CommandId::Ese:
        reply = number(client_.ese);
        return {};
    case CommandId::Esr:
        // Reading consumes the register: the value is written out before it is cleared, and a
        // second *ESR? gives 0 unless something new was recorded.
        reply = number(client_.esr);
        client_.esr = 0;
        return {};
    case CommandId::Sre:
        reply = number(client_.sre);
        return {};
    case CommandId::Stb:
        reply = number(statusByte(client_));
        return {};
    case CommandId::Opc:
        reply = "1";
        return {};
    case CommandId::Tst:
        reply = "0";
        return {};
    case CommandId::ErrorNext:
        reply = nextErrorReply(client_);
        return {};
    case CommandId::ErrorCount:
        reply = number(static_cast<unsigned>(client_.errors.size()));
        return {};
    case CommandId::Version:
        reply = "1999.0";
        return {};
    case CommandId::LockRequest:
        // The holder may ask again and still gets 1, but requests are not counted: one release
        // frees the lock. Another client gets 0, not an error.
        if (engine_.lockOwner_ == nullptr) {
            engine_.lockOwner_ = &client_;
        }
        reply = engine_.lockOwner_ == &client_ ? "1" : "0";
        return {};
    case CommandId::LockOwner:
        reply = engine_.lockOwner_ == nullptr ? "NONE" : engine_.lockOwner_ == &client_ ? "SELF" : "OTHER";
        return {};
    default:
        return {kUndefinedHeader, ""};
    }
}

} // namespace scpi
