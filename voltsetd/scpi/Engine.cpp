// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's line loop: units in order, each header resolved against
// the line's path, the first error ending the line. See Engine.h.
#include "Engine.h"

#include "Commands.h"
#include "HeaderTree.h"
#include "Lexer.h"
#include "Status.h"

namespace scpi {

// The engine runs a line unit by unit: it splits the text, resolves each header against the
// client's path and lets a CommandRunner act, which calls back into transmit for its frames. After
// construction the model follows only frames the sink accepted, so it mirrors what was really
// sent. The change counter moves when a snapshot taken beforehand differs from the model
// afterwards. The lock is kept as a Connection's address, so disconnect must be called before that
// object goes away.
Engine::Engine(FrameSink& sink, std::string idn,
               const std::array<dacmodel::Channel, dacmodel::kChannelCount>& initial)
    : sink_(sink), idn_(std::move(idn))
{
    // The model only changes through frames: these leave it as `initial`.
    using dacmodel::Command;
    for (unsigned i = 0; i < dacmodel::kChannelCount; ++i) {
        const auto n = static_cast<uint8_t>(i);
        // The order matters: with dac 100 and input 200, the first frame sets both registers to
        // 100 and the second puts input back to 200. Power-down comes last, as the first frame
        // leaves the channel on. None of these reach the sink.
        model_.apply(dacmodel::encodeFrame(static_cast<uint8_t>(Command::WriteAndUpdate), n, initial[i].dac));
        model_.apply(dacmodel::encodeFrame(static_cast<uint8_t>(Command::WriteInput), n, initial[i].input));
        if (!initial[i].powered) {
            model_.apply(dacmodel::encodeFrame(static_cast<uint8_t>(Command::PowerDown), n, 0));
        }
    }
}

bool Engine::transmit(int command, int channel, uint16_t value, std::string& why)
{
    // The sink goes first, so a failed send leaves the model as it was.
    if (!sink_.send(command, channel, value, why)) {
        return false;
    }
    model_.apply(dacmodel::encodeFrame(static_cast<uint8_t>(command), static_cast<uint8_t>(channel), value));
    return true;
}

LineResult Engine::execute(Connection& client, std::string_view line)
{
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const std::array<dacmodel::Channel, dacmodel::kChannelCount> before = model_.channels();
    LineResult result;
    CommandRunner runner(*this, client, result);
    std::string replies;
    bool replied = false;

    // Every line starts from the root.
    client.path.clear();
    for (const std::string_view unit : splitUnits(line)) {
        if (isBlank(unit)) {
            continue;
        }
        UnitText text;
        Resolved command;
        std::optional<std::string> reply;
        Fault fault = splitUnit(unit, text);
        if (!fault) {
            // After `SOUR:VOLT 1` the path is SOUR, so a following `CODE 5` resolves as SOUR:CODE.
            fault = resolveHeader(text.header, client.path, command);
        }
        if (!fault) {
            fault = runner.run(command, text.params, reply);
        }
        // Earlier units stand: `*IDN?;BAD;*OPC?` still answers the identity, queues one error and
        // never reaches *OPC?.
        if (fault) {
            queueError(client, fault);
            break;
        }
        if (reply) {
            if (replied) {
                replies += ';';
            }
            replies += *reply;
            replied = true;
        }
    }
    client.path.clear();

    if (replied) {
        result.reply = std::move(replies);
    }
    // This is the net effect: a line that sets a level and puts it back has sent frames but
    // changed nothing, and a line with several changes counts once.
    result.changedModel = model_.channels() != before;
    if (result.changedModel) {
        ++changes_;
    }
    return result;
}

void Engine::inputOverrun(Connection& client)
{
    queueError(client, {kInputBufferOverrun, ""});
}

void Engine::disconnect(Connection& client)
{
    // A later Connection at the same address would otherwise pass for the holder.
    if (lockOwner_ == &client) {
        lockOwner_ = nullptr;
    }
}

bool Engine::sendFrame(int command, int channel, uint16_t value, std::string& why)
{
    const std::array<dacmodel::Channel, dacmodel::kChannelCount> before = model_.channels();
    if (!transmit(command, channel, value, why)) {
        return false;
    }
    if (model_.channels() != before) {
        ++changes_;
    }
    return true;
}

const std::array<dacmodel::Channel, dacmodel::kChannelCount>& Engine::model() const
{
    return model_.channels();
}

const Connection* Engine::lockOwner() const
{
    return lockOwner_;
}

uint64_t Engine::changes() const
{
    return changes_;
}

} // namespace scpi
