// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing the state file; the restore frames.
#include "SavedState.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace voltsetd {

namespace {

// `err` is set only on failure and is then never 0. An empty file is a success with empty text,
// which both callers refuse themselves.
bool readWhole(const std::string& path, std::string& text, int& err)
{
    // Cleared first so that a leftover value is not taken for the cause of a failed open.
    // readStateFile relies on ENOENT coming through here to recognise a missing file.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err = errno != 0 ? errno : EIO;
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) {
        err = EIO;
        return false;
    }
    text = all.str();
    return true;
}

// A code 0 to 65535 in `o[key]`.
bool readCode(const nlohmann::json& o, const char* key, uint16_t& code)
{
    // The parser stores only non-negative integers as unsigned, so -1, 1.5 and "12" all fail this
    // test.
    const auto it = o.find(key);
    if (it == o.end() || !it->is_number_unsigned()) {
        return false;
    }
    // Compared at 64 bits before narrowing; cast first, 65536 would become 0 and pass.
    const uint64_t v = it->get<uint64_t>();
    if (v > 65535) {
        return false;
    }
    code = static_cast<uint16_t>(v);
    return true;
}

} // namespace

bool readBootId(const std::string& path, std::string& id, std::string& error)
{
    int err = 0;
    std::string text;
    if (!readWhole(path, text, err)) {
        error = "identité du démarrage illisible (" + path + ") : " + strerror(err);
        return false;
    }
    // The kernel's file ends with a newline, which must not become part of the id.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    // formatStateFile puts the id between quotes without escaping it, so characters that would
    // break the JSON string are refused here.
    if (text.empty() || text.find_first_of("\"\\\n") != std::string::npos) {
        error = "identité du démarrage vide ou invalide (" + path + ")";
        return false;
    }
    id = text;
    return true;
}

// `bootId` and `channels` are written only once the whole file has been checked, so Missing and
// Invalid leave them untouched.
StateRead readStateFile(const std::string& path, std::string& bootId, Channels& channels,
                        std::string& error)
{
    int err = 0;
    std::string text;
    if (!readWhole(path, text, err)) {
        // Only a file that does not exist counts as Missing; one that exists but may not be opened
        // is Invalid.
        if (err == ENOENT) {
            return StateRead::Missing;
        }
        error = "fichier d'état " + path + " illisible : " + strerror(err);
        return StateRead::Invalid;
    }
    const std::string bad = "fichier d'état " + path + " invalide : ";
    if (text.empty()) {
        error = bad + "il est vide";
        return StateRead::Invalid;
    }
    // With exceptions turned off, a syntax error gives a discarded value instead of throwing.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = bad + "ce n'est pas un objet JSON";
        return StateRead::Invalid;
    }
    const auto id = j.find("boot_id");
    if (id == j.end() || !id->is_string() || id->get<std::string>().empty()) {
        error = bad + "« boot_id » manque ou n'est pas une chaîne";
        return StateRead::Invalid;
    }
    const auto list = j.find("channels");
    if (list == j.end() || !list->is_array() || list->size() != dacmodel::kChannelCount) {
        error = bad + "« channels » doit être une liste de huit voies";
        return StateRead::Invalid;
    }
    // Filled in place of `channels`, so that a bad entry H does not leave A to G half loaded.
    Channels read{};
    for (unsigned i = 0; i < dacmodel::kChannelCount; ++i) {
        const nlohmann::json& c = (*list)[i];
        const std::string name(1, static_cast<char>('A' + i));
        const auto n = c.is_object() ? c.find("name") : c.end();
        const auto powered = c.is_object() ? c.find("powered") : c.end();
        // The order of the tests matters: is_object() and the end() comparison come before `n` is
        // dereferenced. The name must match the position, so i = 2 accepts only "C".
        if (!c.is_object() || n == c.end() || *n != name || !readCode(c, "input", read[i].input)
            || !readCode(c, "dac", read[i].dac) || powered == c.end() || !powered->is_boolean()) {
            error = bad + "la voie " + name
                + " veut « name », « input » et « dac » (0 à 65535) et « powered » (true ou false)";
            return StateRead::Invalid;
        }
        read[i].powered = powered->get<bool>();
    }
    bootId = id->get<std::string>();
    channels = read;
    return StateRead::Loaded;
}

std::string formatStateFile(const std::string& bootId, const Channels& channels)
{
    std::string out = "{\"boot_id\": \"" + bootId + "\", \"channels\": [\n";
    for (unsigned i = 0; i < dacmodel::kChannelCount; ++i) {
        const dacmodel::Channel& c = channels[i];
        out += "  {\"name\": \"";
        out += static_cast<char>('A' + i);
        out += "\", \"input\": " + std::to_string(c.input) + ", \"dac\": " + std::to_string(c.dac)
            + ", \"powered\": " + (c.powered ? "true" : "false") + "}";
        // JSON allows no comma after the last entry.
        out += i + 1 < dacmodel::kChannelCount ? ",\n" : "\n";
    }
    out += "]}\n";
    return out;
}

// Starts from channels at 0 and powered. An untouched channel gives no frame; input 100, dac 200,
// off gives (3, n, 200), (0, n, 100), (4, n, 0).
std::vector<RestoreFrame> restoreFrames(const Channels& saved)
{
    std::vector<RestoreFrame> frames;
    for (unsigned i = 0; i < dacmodel::kChannelCount; ++i) {
        const int n = static_cast<int>(i);
        const dacmodel::Channel& c = saved[i];
        if (c.dac != 0) {
            frames.push_back({3, n, c.dac});
        }
        // Has to follow the dac frame, so that the differing input value is the last one written.
        if (c.input != c.dac) {
            frames.push_back({0, n, c.input});
        }
        if (!c.powered) {
            frames.push_back({4, n, 0});
        }
    }
    return frames;
}

} // namespace voltsetd
