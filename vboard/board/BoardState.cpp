// SPDX-License-Identifier: GPL-3.0-or-later
// Reads and writes the state file: simdac's fields, checked one by one,
// and the shift register.
#include <board/BoardState.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include <dacmodel/StateFile.h>

namespace vboard {

namespace {

using nlohmann::json;

// An absent field that is not required returns true and leaves `out` as it was, so the caller's
// initial value stands as the default. `error` is set on each false return.
bool unsignedField(const json& object, const char* name, uint64_t max, uint64_t& out,
                   std::string& error, bool required)
{
    const auto it = object.find(name);
    if (it == object.end()) {
        if (required) {
            error = std::string("champ \"") + name + "\" absent";
        }
        return !required;
    }
    // The type is tested before the value is fetched. With `max` 65535, 65535 passes and 65536
    // fails; -1 and 12.0 fail on type, since the JSON library holds them as signed and
    // floating-point numbers.
    if (!it->is_number_unsigned() || it->get<uint64_t>() > max) {
        error = std::string("champ \"") + name + "\" : entier de 0 à " + std::to_string(max)
            + " attendu";
        return false;
    }
    out = it->get<uint64_t>();
    return true;
}

// Brings a fresh model to the registers of one channel with the
// converter's own commands: write and update with the DAC code, write the
// input code, power down if it was.
void restoreChannel(dacmodel::DacModel& model, uint8_t index, uint16_t input, uint16_t dac,
                    bool powered)
{
    using dacmodel::Command;
    using dacmodel::encodeFrame;
    // The order matters: this command puts the DAC code in both registers, then the next one
    // changes the input register alone. For input 9 and DAC 0, both become 0, then the input
    // becomes 9; the other way round, the 9 would be lost.
    model.apply(encodeFrame(static_cast<uint8_t>(Command::WriteAndUpdate), index, dac));
    model.apply(encodeFrame(static_cast<uint8_t>(Command::WriteInput), index, input));
    // A powered channel gets no third command: the code relies on the first two leaving it
    // powered.
    if (!powered) {
        model.apply(encodeFrame(static_cast<uint8_t>(Command::PowerDown), index, 0));
    }
}

} // namespace

// `state` is assigned only after the whole text has passed, so a refused text leaves it untouched.
// `error` must come in empty, because the channel loop tests it to pick its message.
bool parseState(const std::string& text, BoardState& state, std::string& error)
{
    // With exceptions turned off, malformed text, an empty one included, gives a discarded value
    // instead of a throw.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error = "ce n'est pas un objet JSON";
        return false;
    }
    const auto channels = doc.find("channels");
    if (channels == doc.end() || !channels->is_array() || channels->size() != dacmodel::kChannelCount) {
        error = "champ \"channels\" : tableau de 8 voies attendu";
        return false;
    }
    BoardState parsed;
    uint64_t v = 0;
    for (unsigned i = 0; i < dacmodel::kChannelCount; ++i) {
        const json& c = (*channels)[i];
        uint64_t input = 0, dac = 0;
        const auto powered = c.is_object() ? c.find("powered") : c.end();
        if (!c.is_object() || !unsignedField(c, "input", 65535, input, error, true)
            || !unsignedField(c, "dac", 65535, dac, error, true) || powered == c.end()
            || !powered->is_boolean()) {
            // Still empty means that neither number was at fault, so the refusal comes from
            // "powered" or from an entry that is not an object.
            if (error.empty()) {
                error = "champ \"powered\" : booléen attendu";
            }
            error = std::string("voie ") + dacmodel::channelName(i) + " : " + error;
            return false;
        }
        restoreChannel(parsed.model, static_cast<uint8_t>(i), static_cast<uint16_t>(input),
                       static_cast<uint16_t>(dac), powered->get<bool>());
    }
    // These four fields may be missing: the counts then keep their initial values and the shift
    // register is 0.
    if (!unsignedField(doc, "accepted", kMaxStateCount, parsed.tally.accepted, error, false)
        || !unsignedField(doc, "rejected", kMaxStateCount, parsed.tally.rejected, error, false)
        || !unsignedField(doc, "noop", kMaxStateCount, parsed.tally.noop, error, false)
        || !unsignedField(doc, "shift_register", UINT32_MAX, v, error, false)) {
        return false;
    }
    // The UINT32_MAX bound above means the cast drops no bits.
    parsed.shiftRegister = static_cast<uint32_t>(v);
    state = parsed;
    return true;
}

// A file that does not exist counts as success with `state` unchanged, so the caller passes in the
// state it wants to start from.
bool loadState(const std::string& path, BoardState& state, std::string& error)
{
    // Never blocking on a FIFO or a terminal before it is known to be a file.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return true;
        }
        error = std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = "ce n'est pas un fichier ordinaire";
        return false;
    }
    const std::string tooLarge = "plus de " + std::to_string(kMaxStateFileBytes)
        + " octets, ce n'est pas un fichier d'état";
    if (st.st_size > static_cast<off_t>(kMaxStateFileBytes)) {
        close(fd);
        error = tooLarge;
        return false;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        // Tested before each read, so the text outgrows the limit by at most one 4096-byte buffer.
        if (text.size() > kMaxStateFileBytes) { // grown since fstat
            close(fd);
            error = tooLarge;
            return false;
        }
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // The text is taken before close, which may change errno.
            error = std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return parseState(text, state, error);
}

// The insertion at index 1 needs the model's text to start with its opening brace and to hold at
// least one field, as the added one ends with a comma.
std::string formatState(pid_t pid, const BoardState& state)
{
    std::string text = dacmodel::formatState(pid, state.tally, state.model);
    // One more field, first in the object, that simdac's readers ignore.
    text.insert(1, "\"shift_register\": " + std::to_string(state.shiftRegister) + ", ");
    return text;
}

} // namespace vboard
