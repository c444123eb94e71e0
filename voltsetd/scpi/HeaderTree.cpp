// SPDX-License-Identifier: GPL-3.0-or-later
// The header tree and the resolution of headers: see HeaderTree.h.
#include "HeaderTree.h"

#include <cstdint>

#include "Ascii.h"

namespace scpi {

namespace {

enum Forms : uint8_t { kSet = 1, kQuery = 2, kBoth = kSet | kQuery };

// One node: its long form, upper case for the short form ("VOLTage" is
// VOLT or VOLTAGE); whether it may be left out; whether it takes the
// channel suffix; the command it ends, if any, with the forms it has.
struct Node {
    const char* name;
    bool optional;
    bool channelSuffix;
    uint8_t forms; // 0: no command ends here
    CommandId id;
    std::vector<Node> children;
};

const Node& root()
{
    static const Node tree{"", false, false, 0, CommandId::Cls, {
        {"SOURce", false, true, 0, CommandId::Cls, {
            {"VOLTage", false, false, 0, CommandId::Cls, {
                {"LEVel", true, false, 0, CommandId::Cls, {
                    {"IMMediate", true, false, 0, CommandId::Cls, {
                        {"AMPLitude", true, false, kBoth, CommandId::VoltImmediate, {}},
                    }},
                    {"TRIGgered", false, false, 0, CommandId::Cls, {
                        {"AMPLitude", true, false, kBoth, CommandId::VoltTriggered, {}},
                    }},
                }},
            }},
            {"CODE", false, false, 0, CommandId::Cls, {
                {"IMMediate", true, false, kBoth, CommandId::CodeImmediate, {}},
                {"TRIGgered", false, false, kBoth, CommandId::CodeTriggered, {}},
            }},
        }},
        {"OUTPut", false, true, 0, CommandId::Cls, {
            {"STATe", true, false, kBoth, CommandId::Output, {}},
        }},
        {"TRIGger", false, false, 0, CommandId::Cls, {
            {"IMMediate", true, false, kSet, CommandId::Trigger, {}},
        }},
        {"SYSTem", false, false, 0, CommandId::Cls, {
            {"ERRor", false, false, 0, CommandId::Cls, {
                {"NEXT", true, false, kQuery, CommandId::ErrorNext, {}},
                {"COUNt", false, false, kQuery, CommandId::ErrorCount, {}},
            }},
            {"VERSion", false, false, kQuery, CommandId::Version, {}},
            {"LOCK", false, false, 0, CommandId::Cls, {
                {"REQuest", false, false, kQuery, CommandId::LockRequest, {}},
                {"RELease", false, false, kSet, CommandId::LockRelease, {}},
                {"OWNer", false, false, kQuery, CommandId::LockOwner, {}},
            }},
        }},
    }};
    return tree;
}

struct Common {
    const char* name;
    uint8_t forms;
    CommandId id;
};

constexpr Common kCommon[] = {
    {"CLS", kSet, CommandId::Cls},   {"ESE", kBoth, CommandId::Ese},   {"ESR", kQuery, CommandId::Esr},
    {"IDN", kQuery, CommandId::Idn}, {"OPC", kBoth, CommandId::Opc},   {"RST", kSet, CommandId::Rst},
    {"SRE", kBoth, CommandId::Sre},  {"STB", kQuery, CommandId::Stb},  {"TRG", kSet, CommandId::Trg},
    {"TST", kQuery, CommandId::Tst}, {"WAI", kSet, CommandId::Wai},
};

bool sameLetters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (toUpper(a[i]) != toUpper(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

bool matchesMnemonic(std::string_view word, const char* name)
{
    const std::string_view full(name);
    size_t shortLength = 0;
    while (shortLength < full.size() && full[shortLength] >= 'A' && full[shortLength] <= 'Z') {
        ++shortLength;
    }
    return sameLetters(word, full.substr(0, shortLength)) || sameLetters(word, full);
}

namespace {

// A node as written: its mnemonic and the digits that end it.
struct Token {
    std::string_view mnemonic;
    std::string_view suffix;
};

Token splitSuffix(std::string_view node)
{
    size_t end = node.size();
    while (end > 0 && isDigit(node[end - 1])) {
        --end;
    }
    return {node.substr(0, end), node.substr(end)};
}

// What the nodes of one successful match gave.
struct Match {
    const Node* leaf = nullptr;
    unsigned channel = 0;
    bool badSuffix = false;
};

// Finds the command that tokens[next...] name below `node`: each token
// matches a child, an optional child may also be passed over. The tree is a
// few levels deep, so the search stays small whatever the header.
bool matchFrom(const Node& node, const std::vector<Token>& tokens, size_t next, Match& m)
{
    if (next == tokens.size() && node.forms != 0) {
        m.leaf = &node;
        return true;
    }
    for (const Node& child : node.children) {
        if (next < tokens.size() && matchesMnemonic(tokens[next].mnemonic, child.name)) {
            Match deeper = m;
            const std::string_view digits = tokens[next].suffix;
            if (child.channelSuffix) {
                // No suffix is 1; the value saturates so that it stays
                // out of range however many digits there are.
                unsigned n = digits.empty() ? 1 : 0;
                for (const char c : digits) {
                    n = n > 8 ? n : n * 10 + static_cast<unsigned>(c - '0');
                }
                if (n < 1 || n > 8) {
                    deeper.badSuffix = true;
                } else {
                    deeper.channel = n - 1;
                }
            } else if (!digits.empty()) {
                deeper.badSuffix = true;
            }
            if (matchFrom(child, tokens, next + 1, deeper)) {
                m = deeper;
                return true;
            }
        }
        if (child.optional && matchFrom(child, tokens, next, m)) {
            return true;
        }
    }
    return false;
}

bool allowed(uint8_t forms, bool query)
{
    return (forms & (query ? kQuery : kSet)) != 0;
}

Fault undefined(std::string_view header)
{
    return {kUndefinedHeader, std::string(header)};
}

Fault resolveCommon(std::string_view header, std::string_view name, bool query, Resolved& out)
{
    for (const char c : name) {
        if (!isLetter(c)) {
            return {kSyntaxError, std::string(header)};
        }
    }
    for (const Common& c : kCommon) {
        if (sameLetters(name, c.name)) {
            if (!allowed(c.forms, query)) {
                return undefined(header);
            }
            out = {c.id, query, 0, true};
            return {};
        }
    }
    return undefined(header);
}

} // namespace

Fault resolveHeader(std::string_view header, std::vector<std::string>& path, Resolved& out)
{
    for (const char c : header) {
        if (!isLetter(c) && !isDigit(c) && c != '_' && c != ':' && c != '*' && c != '?') {
            return {kInvalidCharacter, "in the header"};
        }
    }
    std::string_view body = header;
    const bool query = !body.empty() && body.back() == '?';
    if (query) {
        body.remove_suffix(1);
    }
    if (body.empty() || body.find('?') != std::string_view::npos) {
        return {kSyntaxError, std::string(header)};
    }
    if (body.front() == '*') {
        return resolveCommon(header, body.substr(1), query, out);
    }

    const bool fromRoot = body.front() == ':';
    if (fromRoot) {
        body.remove_prefix(1);
    }
    std::vector<Token> tokens;
    if (!fromRoot) {
        for (const std::string& node : path) {
            tokens.push_back(splitSuffix(node));
        }
    }
    const size_t written = tokens.size();
    for (;;) {
        const size_t colon = body.find(':');
        const std::string_view node = body.substr(0, colon);
        if (node.empty() || !isLetter(node.front()) || node.find('*') != std::string_view::npos) {
            return {kSyntaxError, std::string(header)};
        }
        tokens.push_back(splitSuffix(node));
        if (colon == std::string_view::npos) {
            break;
        }
        body.remove_prefix(colon + 1);
    }

    Match m;
    if (!matchFrom(root(), tokens, 0, m) || !allowed(m.leaf->forms, query)) {
        // Named as the path made it, which may not be what was written.
        std::string full;
        for (size_t i = 0; i < written; ++i) {
            full += path[i] + ":";
        }
        return undefined(full + std::string(header));
    }
    if (m.badSuffix) {
        return {kHeaderSuffixOutOfRange, std::string(header)};
    }
    out = {m.leaf->id, query, m.channel, false};

    // The path is every node but the last, as written.
    std::vector<std::string> next;
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        next.emplace_back(i < written ? path[i]
                                      : std::string(tokens[i].mnemonic) + std::string(tokens[i].suffix));
    }
    path = std::move(next);
    return {};
}

} // namespace scpi
