// SPDX-License-Identifier: GPL-3.0-or-later
// The model of voltset's command line: getopt_long's reading of the words,
// the 32-bit conversions and the checks in voltset's order.
#include "ArgModel.h"

namespace argmodel {

const char* name(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Sent:
        return "frame sent";
    case Outcome::Help:
        return "help";
    case Outcome::ParserError:
        return "option parser error";
    case Outcome::MissingOption:
        return "missing -c or -n";
    case Outcome::InvalidDac:
        return "invalid channel";
    case Outcome::OutOfRange:
        return "data out of range";
    case Outcome::NoDigits:
        return "data without digits";
    case Outcome::UnknownCommand:
        return "unknown command";
    }
    return "?";
}

namespace {

// isspace in the C locale, which voltset keeps.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int digitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return 99;
}

} // namespace

Conversion strtol32(const std::string& text, int base)
{
    Conversion r;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n && blank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Base 16 takes one more "0x" or "0X" after the sign.
    bool prefix = false;
    if (base == 16 && i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        prefix = true;
        i += 2;
    }
    const size_t first = i;
    // The magnitude, saturated above 2^32: beyond that every value is out
    // of the 32-bit range anyway.
    uint64_t magnitude = 0;
    while (i < n && digitValue(text[i]) < base) {
        magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digitValue(text[i]));
        if (magnitude > (uint64_t{1} << 32)) {
            magnitude = uint64_t{1} << 32;
        }
        ++i;
    }
    if (i == first) {
        // No digit: nothing read, except the "0" of a lone "0x" prefix.
        r.end = prefix ? first - 1 : 0;
        return r;
    }
    r.end = i;
    const int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (value > INT32_MAX) {
        r.value = INT32_MAX;
        r.range = true;
    } else if (value < INT32_MIN) {
        r.value = INT32_MIN;
        r.range = true;
    } else {
        r.value = static_cast<int32_t>(value);
    }
    return r;
}

int32_t atoi32(const std::string& text) { return strtol32(text, 10).value; }

namespace {

struct LongOption {
    const char* name;
    bool hasArg;
    char val;
};

const LongOption kLongOptions[] = {
    {"simulator", false, 's'}, {"cmd", true, 'c'}, {"numdac", true, 'n'}, {"data", true, 'd'}, {"help", false, 'h'},
};

// The state of the option loop: settings so far, or the outcome that ended it.
struct Run {
    bool done = false;
    Expectation result;
    uint32_t cmd = 0;
    uint32_t dac = 0;
    uint32_t value = 0;
    bool haveCmd = false;
    bool haveDac = false;

    void end(Outcome outcome)
    {
        done = true;
        result.outcome = outcome;
    }

    // One option as getopt reports it, acted on at once.
    void act(char option, const std::string& arg)
    {
        switch (option) {
        case 's':
            result.simulator = true;
            break;
        case 'c':
            cmd = static_cast<uint32_t>(atoi32(arg));
            haveCmd = true;
            break;
        case 'n': {
            const int32_t n = atoi32(arg);
            if (!((n >= 0 && n <= 7) || n == 15)) {
                end(Outcome::InvalidDac);
                return;
            }
            dac = static_cast<uint32_t>(n);
            haveDac = true;
            break;
        }
        case 'd': {
            const bool hex = arg.size() >= 2 && arg[0] == '0' && arg[1] == 'x';
            const Conversion c = strtol32(hex ? arg.substr(2) : arg, hex ? 16 : 10);
            if (c.range) {
                end(Outcome::OutOfRange);
                return;
            }
            if (c.end == 0) {
                end(Outcome::NoDigits);
                return;
            }
            value = static_cast<uint32_t>(c.value);
            break;
        }
        case 'h':
            end(Outcome::Help);
            break;
        default:
            end(Outcome::ParserError);
        }
    }
};

} // namespace

Expectation expect(const std::vector<std::string>& args, bool posixlyCorrect)
{
    Run run;
    size_t i = 0;
    while (!run.done && i < args.size()) {
        const std::string& word = args[i];
        if (word == "--") {
            break; // every word after it is ignored
        }
        if (word.size() < 2 || word[0] != '-') {
            if (posixlyCorrect) {
                break;
            }
            ++i; // not an option: moved behind the options, ignored
            continue;
        }
        ++i;
        if (word[1] == '-') {
            const std::string body = word.substr(2);
            const size_t eq = body.find('=');
            const std::string given = body.substr(0, eq);
            // An exact name, else the one name it abbreviates; the names
            // differ in their values, so two candidates are ambiguous.
            const LongOption* found = nullptr;
            int candidates = 0;
            for (const LongOption& o : kLongOptions) {
                if (given == o.name) {
                    found = &o;
                    candidates = 1;
                    break;
                }
                if (std::string(o.name).compare(0, given.size(), given) == 0) {
                    found = &o;
                    ++candidates;
                }
            }
            if (candidates != 1) {
                run.end(Outcome::ParserError);
                break;
            }
            std::string arg;
            if (eq != std::string::npos) {
                if (!found->hasArg) {
                    run.end(Outcome::ParserError);
                    break;
                }
                arg = body.substr(eq + 1);
            } else if (found->hasArg) {
                if (i == args.size()) {
                    run.end(Outcome::ParserError);
                    break;
                }
                arg = args[i++];
            }
            run.act(found->val, arg);
            continue;
        }
        // A group of short options; one that takes an argument takes the
        // rest of the word, or else the next word, whatever it is.
        for (size_t k = 1; k < word.size() && !run.done; ++k) {
            const char c = word[k];
            if (c == 's') {
                run.act('s', "");
                continue;
            }
            if (c != 'c' && c != 'n' && c != 'd') {
                run.end(Outcome::ParserError);
                break;
            }
            std::string arg;
            if (k + 1 < word.size()) {
                arg = word.substr(k + 1);
            } else if (i < args.size()) {
                arg = args[i++];
            } else {
                run.end(Outcome::ParserError);
                break;
            }
            run.act(c, arg);
            break;
        }
    }
    if (run.done) {
        return run.result;
    }

    Expectation& r = run.result;
    if (!run.haveCmd || !run.haveDac) {
        r.outcome = Outcome::MissingOption;
        r.missing = run.haveCmd ? "-n" : "-c";
        return r;
    }
    // The driver exists from here on; only then is the command looked at.
    if (run.cmd > 4) {
        r.outcome = Outcome::UnknownCommand;
        return r;
    }
    const bool carriesData = run.cmd != 1 && run.cmd != 4;
    r.outcome = Outcome::Sent;
    r.word = run.cmd << 20 | run.dac << 16 | (carriesData ? run.value & 0xFFFFu : 0u);
    return r;
}

} // namespace argmodel
