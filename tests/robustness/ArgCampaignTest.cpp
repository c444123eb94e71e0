// SPDX-License-Identifier: GPL-3.0-or-later
// Bad input: fixed rows, then a bounded, seeded random campaign of argument
// vectors, run as `voltset -s ARGS...` against one private simdac. Each run
// must end normally with status 0 or 1, print what its outcome prints, and
// deliver exactly the frame the model (ArgModel.h) computes when it ends
// with 0, and no frame when it ends with 1.
//
// Every vector begins with -s, so that no "--" can hide it: the hardware
// path is never taken. After each run the test queues a marker (command
// 15, a no-op, carrying the run's index); simdac's frame lines between two
// markers are what that run delivered.
//
// Environment: VOLTSET_CAMPAIGN_SEED (default fixed), VOLTSET_CAMPAIGN_RUNS
// (default: the CMake setting of that name, 3000 in a native build),
// VOLTSET_CAMPAIGN_CASE (run that case of the seed alone).
// A failing case prints the three, so that it can be replayed.
#include "ArgModel.h"
#include "Expected.h"

#include <testsupport/Process.h>
#include <testsupport/SimdacProcess.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;
using argmodel::Outcome;

const std::string kVoltset = VOLTSET_BIN;
constexpr uint64_t kDefaultSeed = 20261222;
constexpr unsigned kDefaultRuns = CAMPAIGN_RUNS;
constexpr uint32_t kMarker = 0x00F00000; // command 15: unused, a no-op

uint64_t envNumber(const char* name, uint64_t fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : fallback;
}

// The argument vector as a shell would take it back.
std::string quoted(const Args& args)
{
    std::string text = "voltset";
    for (const std::string& a : args) {
        text += " '";
        for (unsigned char c : a) {
            if (c == '\'') {
                text += "'\\''";
            } else if (c < 0x20 || c >= 0x7F) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\x%02x", c);
                text += "'$'";
                text += esc;
                text += "''";
            } else {
                text += static_cast<char>(c);
            }
        }
        text += "'";
    }
    return text;
}

// ---- the generator ---------------------------------------------------------

class Generator {
public:
    explicit Generator(uint64_t seed)
        : gen_(seed)
    {
    }

    Args vector()
    {
        std::vector<Args> items;
        // Most vectors carry a command and a channel, so that many succeed.
        if (chance(92)) {
            items.push_back(option('c', commandText()));
        }
        if (chance(92)) {
            items.push_back(option('n', channelText()));
        }
        if (chance(70)) {
            items.push_back(option('d', chance(50) ? plainData() : number()));
        }
        const unsigned extra = pick(4);
        for (unsigned k = 0; k < extra; ++k) {
            items.push_back(extraItem());
        }
        for (size_t k = items.size(); k > 1; --k) {
            std::swap(items[k - 1], items[pick(static_cast<unsigned>(k))]);
        }
        Args args = {"-s"};
        for (const Args& item : items) {
            args.insert(args.end(), item.begin(), item.end());
        }
        if (chance(8)) {
            args.push_back("--");
            args.push_back(pickOf({"-d", "-n", "-x", "--help", "9", "-c", ""}));
            if (chance(50)) {
                args.push_back(number());
            }
        }
        return args;
    }

private:
    unsigned pick(unsigned n) { return static_cast<unsigned>(gen_() % n); }
    bool chance(unsigned percent) { return pick(100) < percent; }
    std::string pickOf(std::initializer_list<const char*> list)
    {
        auto it = list.begin();
        std::advance(it, pick(static_cast<unsigned>(list.size())));
        return *it;
    }

    // One option with its argument, in any of the spellings getopt takes,
    // some of them grouped with -s.
    Args option(char letter, const std::string& value)
    {
        const std::string full = letter == 'c' ? "cmd" : letter == 'n' ? "numdac" : "data";
        const std::string abbrev = full.substr(0, 1 + pick(static_cast<unsigned>(full.size())));
        const std::string s(1, letter);
        switch (pick(9)) {
        case 0:
        case 1:
            return {"-" + s, value};
        case 2:
            return value.empty() ? Args{"-" + s, value} : Args{"-" + s + value};
        case 3:
            return {"--" + full + "=" + value};
        case 4:
            return {"--" + full, value};
        case 5:
            return {"--" + abbrev + "=" + value};
        case 6:
            return {"--" + abbrev, value};
        case 7:
            return {"-s" + s, value};
        default:
            return value.empty() ? Args{"-ss" + s, value} : Args{"-ss" + s + value};
        }
    }

    std::string commandText()
    {
        if (chance(80)) {
            return std::to_string(pick(5));
        }
        return chance(50) ? pickOf({"5", "15", "-1", "4294967296", "4294967299", "-4294967293", "abc", "3x", " 2",
                                "+4", "0x3", "", "2147483647", "-2147483648", "99999999999999999999"})
                          : number();
    }

    std::string channelText()
    {
        if (chance(80)) {
            const unsigned k = pick(9);
            return std::to_string(k == 8 ? 15 : k);
        }
        return chance(50) ? pickOf({"8", "14", "16", "-1", "3.9", "0x5", "abc", "", " 7", "+15", "4294967296",
                                "4294967301", "-4294967295", "\xc2\xa0" "5", "7\xff"})
                          : number();
    }

    // A data value as the usage text shows it: decimal or 0x hexadecimal,
    // now and then negative or beyond 16 bits.
    std::string plainData()
    {
        const uint32_t v = static_cast<uint32_t>(gen_() % (chance(80) ? 0x10000 : 0x7FFFFFFF));
        char text[16];
        if (chance(40)) {
            std::snprintf(text, sizeof text, chance(50) ? "0x%x" : "0x%X", static_cast<unsigned>(v));
        } else {
            std::snprintf(text, sizeof text, chance(10) ? "-%u" : "%u", static_cast<unsigned>(v));
        }
        return text;
    }

    // A number as a user might mistype it: signs, white space, the 0x
    // prefix in every position, digits at and beyond the 32-bit limits,
    // trailing junk, bytes outside ASCII, or no digit at all.
    std::string number()
    {
        static const char* const kDecimal[] = {"0", "1", "7", "15", "255", "4660", "32768", "65535", "65536",
            "70000", "2147483647", "2147483648", "4294967295", "4294967296", "4294967301", "9223372036854775807",
            "9223372036854775808", "18446744073709551615", "18446744073709551617", "99999999999999999999999"};
        static const char* const kHex[] = {"0", "1", "f", "FFFF", "10000", "7fffffff", "7FFFFFFF", "80000000",
            "80000001", "ffffffff", "100000000", "1234", "abcd", "DeadBeef", "ffffffffffffffff",
            "10000000000000003"};
        if (chance(6)) {
            return pickOf({"", "-", "+", "0x", "0X", " ", "x", "0x0x", "0x-", "--", "0x 0x", "\t", "\xff"});
        }
        std::string digits;
        bool hex = chance(40);
        if (chance(15)) {
            for (unsigned k = 1 + pick(22); k > 0; --k) {
                digits += static_cast<char>(hex ? "0123456789abcdefABCDEF"[pick(22)] : '0' + pick(10));
            }
        } else {
            digits = hex ? kHex[pick(sizeof kHex / sizeof kHex[0])] : kDecimal[pick(sizeof kDecimal / sizeof kDecimal[0])];
        }
        const std::string prefix = hex ? pickOf({"0x", "0x", "0x", "0X", "0x0x", "0x0X", "x", ""}) : "";
        const std::string sign = chance(25) ? pickOf({"-", "+", "-", "+-", "--"}) : "";
        const std::string space = chance(15) ? pickOf({" ", "\t", "\n", " \t", "\v", "\xc2\xa0"}) : "";
        // Where the sign and the blanks go relative to the prefix.
        std::string text;
        switch (pick(5)) {
        case 0:
            text = space + sign + prefix + digits;
            break;
        case 1:
            text = prefix + space + sign + digits;
            break;
        case 2:
            text = sign + prefix + digits;
            break;
        case 3:
            text = prefix + sign + space + digits;
            break;
        default:
            text = prefix + digits;
        }
        if (chance(15)) {
            text += pickOf({"abc", " ", "x", ".9", "\xc3\xa9", "\xff", "0x1", "-", "g", "\n"});
        }
        if (chance(5)) {
            text.insert(pick(static_cast<unsigned>(text.size() + 1)), 1, static_cast<char>(0x80 + pick(0x80)));
        }
        return text;
    }

    // Repeated, misspelt, unknown or misplaced words.
    Args extraItem()
    {
        switch (pick(6)) {
        case 0:
            return {pickOf({"-s", "--simulator", "--s", "--sim", "-ss"})};
        case 1:
            return {pickOf({"x", "", "-", "12", "\xc3\xa9", "\xff\xfe", "s", "--\xc3\xa9"})};
        case 2:
            return {pickOf({"--help", "--h", "--he", "-h", "-x", "--bogus", "--simulator=1", "--s=", "--=3", "---",
                "-:", "-s-", "--cmdx=3", "--numdacs", "-sx", "--help=no", "-\xc3\xa9", "--"})};
        case 3:
            return option(pickOf({"c", "n", "d"})[0], number());
        case 4:
            return {pickOf({"-c", "-n", "-d", "--cmd", "--data", "-sd"})}; // argument taken from what follows
        default:
            return option(pickOf({"c", "n"})[0], chance(50) ? commandText() : channelText());
        }
    }

    std::mt19937_64 gen_;
};

// ---- running the vectors -----------------------------------------------------

struct Case {
    std::string label; // how to replay it
    Args args;
    argmodel::Expectation expected;
};

struct Ran {
    testsupport::ProcessResult result;
    std::vector<uint32_t> frames; // what simdac received from this run
};

std::string hexWord(uint32_t word)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(word));
    return text;
}

// Empty when the run matches its expectation, else what differs.
std::string mismatch(const Case& c, const Ran& ran, int simPid)
{
    namespace ex = voltset_expected;
    const testsupport::ProcessResult& r = ran.result;
    std::ostringstream why;
    if (r.timedOut || r.signaled) {
        why << (r.timedOut ? "timed out; " : "") << (r.signaled ? "killed by a signal; " : "");
        return why.str();
    }
    if (r.status != 0 && r.status != 1) {
        why << "exit status " << r.status << " (only 0 and 1 are allowed); ";
    }
    const bool sent = c.expected.outcome == Outcome::Sent;
    if (r.status != (sent ? 0 : 1)) {
        why << "status " << r.status << ", expected " << (sent ? 0 : 1) << "; ";
    }
    const std::vector<uint32_t> frames = sent ? std::vector<uint32_t>{c.expected.word} : std::vector<uint32_t>{};
    if (ran.frames != frames) {
        why << "simdac received";
        for (uint32_t f : ran.frames) {
            why << " " << hexWord(f);
        }
        why << (ran.frames.empty() ? " nothing" : "") << ", expected"
            << (sent ? " " + hexWord(c.expected.word) : std::string(" nothing")) << "; ";
    }
    std::string out, err;
    bool anyErr = false;
    switch (c.expected.outcome) {
    case Outcome::Sent: {
        const std::string line = ex::sendLine(c.expected.word, simPid);
        size_t lines = 0;
        for (char ch : r.out) {
            lines += ch == '\n';
        }
        if (lines != 4 || r.out.size() < line.size() || r.out.compare(r.out.size() - line.size(), line.size(), line) != 0) {
            why << "standard output is not three trace lines and \"" << line.substr(0, line.size() - 1) << "\"; ";
        }
        out = r.out;
        break;
    }
    case Outcome::Help:
        out = ex::usage(kVoltset);
        break;
    case Outcome::ParserError:
        out = ex::usage(kVoltset);
        anyErr = true;
        break;
    case Outcome::MissingOption:
        out = ex::usage(kVoltset);
        err = "Option manquante : " + c.expected.missing + "\n";
        break;
    case Outcome::InvalidDac:
        out = ex::kInvalidDac;
        break;
    case Outcome::OutOfRange:
        err = ex::kOutOfRange;
        break;
    case Outcome::NoDigits:
        err = ex::kNoDigits;
        break;
    case Outcome::UnknownCommand:
        out = ex::kUnknownCommand;
        break;
    }
    if (r.out != out) {
        why << "unexpected standard output; ";
    }
    if (anyErr ? r.err.rfind(kVoltset + ": ", 0) != 0 : r.err != err) {
        why << "unexpected standard error; ";
    }
    return why.str();
}

// Runs the cases one after the other (they share the simulator), a marker
// after each, then reads simdac's frame lines back and compares.
void runCases(const std::vector<Case>& cases)
{
    ASSERT_LT(cases.size(), 0x10000u) << "markers carry the index in 16 bits";
    testsupport::SimdacOptions simOpts;
    simOpts.quiet = false; // its frame lines show every word, in order
    testsupport::SimdacProcess sim(simOpts);
    ASSERT_TRUE(sim.started()) << sim.error();

    // The leak check symbolises the report of the driver voltset never
    // deletes on every run (a tenth of a second each); leaks are the memory
    // checks' business, memory errors and undefined behaviour stay checked.
    const char* asan = std::getenv("ASAN_OPTIONS");
    testsupport::RunOptions opts;
    opts.timeoutMs = 20000;
    opts.env.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");

    std::vector<Ran> ran(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_EQ(cases[i].args.front(), "-s") << "the hardware path must never be taken";
        Args argv = {kVoltset};
        argv.insert(argv.end(), cases[i].args.begin(), cases[i].args.end());
        ran[i].result = testsupport::run(argv, opts);
        ASSERT_TRUE(sim.send(kMarker | static_cast<uint32_t>(i))) << "simdac gone at case " << i;
    }
    const std::string last = " " + hexWord(kMarker | static_cast<uint32_t>(cases.size() - 1)) + " ";
    ASSERT_TRUE(sim.waitOut(last, 60000)) << "last marker never shown";
    const testsupport::ProcessResult stopped = sim.stop();
    EXPECT_EQ(stopped.status, 0) << testsupport::describe(stopped).substr(0, 2000);
    EXPECT_EQ(stopped.err, "") << "simdac refused something";

    // "#<n> 0x<WORD> ..." lines, in the order simdac took the words.
    std::istringstream lines(stopped.out);
    size_t current = 0;
    uint64_t expectedNumber = 1;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("#", 0) != 0) {
            continue;
        }
        const size_t sp = line.find(' ');
        ASSERT_EQ(line.substr(1, sp - 1), std::to_string(expectedNumber++)) << line;
        const uint32_t word = static_cast<uint32_t>(std::stoul(line.substr(sp + 1, 10), nullptr, 16));
        if ((word & 0xFFF00000u) == kMarker) {
            ASSERT_EQ(word & 0xFFFFu, current) << "markers out of order";
            ++current;
        } else {
            ASSERT_LT(current, cases.size()) << line;
            ran[current].frames.push_back(word);
        }
    }
    ASSERT_EQ(current, cases.size());

    unsigned failures = 0;
    for (size_t i = 0; i < cases.size() && failures < 20; ++i) {
        const std::string why = mismatch(cases[i], ran[i], sim.pid());
        if (!why.empty()) {
            ++failures;
            ADD_FAILURE() << cases[i].label << "\n  " << quoted(cases[i].args) << "\n  expected: "
                          << argmodel::name(cases[i].expected.outcome)
                          << (cases[i].expected.outcome == Outcome::Sent ? " " + hexWord(cases[i].expected.word) : "")
                          << "\n  " << why << "\n" << testsupport::describe(ran[i].result);
        }
    }
}

bool posixlyCorrect() { return std::getenv("POSIXLY_CORRECT") != nullptr; }

class ArgCampaign : public ::testing::Test {
protected:
    void SetUp() override { DACTEST_REQUIRE_ISOLATION(); }
};

// ---- fixed rows ----------------------------------------------------------------

struct Row {
    Args args; // after -s
    Outcome outcome;
    uint32_t word = 0;
};

// Rows the model must get right, at the corners of the rules; each also
// runs against voltset.
// clang-format off
const Row kRows[] = {
    // strtol after a 0x prefix: a second prefix, a sign after it, no digit.
    {{"-c", "3", "-n", "0", "-d", "0x0x"}, Outcome::Sent, 0x300000},
    {{"-c", "3", "-n", "0", "-d", "0x -0x"}, Outcome::Sent, 0x300000},
    {{"-c", "3", "-n", "0", "-d", "0x+0x10"}, Outcome::Sent, 0x300010},
    {{"-c", "3", "-n", "0", "-d", "0x0x0x1"}, Outcome::Sent, 0x300000},
    {{"-c", "1", "-n", "0", "-d", "0x"}, Outcome::NoDigits},
    {{"-c", "3", "-n", "0", "-d", " +0x10"}, Outcome::Sent, 0x300000},
    // The signed 32-bit limits, in both bases.
    {{"-c", "3", "-n", "0", "-d", "0x7fffffff"}, Outcome::Sent, 0x30FFFF},
    {{"-c", "3", "-n", "0", "-d", "0x-80000000"}, Outcome::Sent, 0x300000},
    {{"-c", "3", "-n", "0", "-d", "0x-80000001"}, Outcome::OutOfRange},
    {{"-c", "3", "-n", "0", "-d", "0xffffffff"}, Outcome::OutOfRange},
    {{"-c", "2", "-n", "15", "-d", "-65537"}, Outcome::Sent, 0x2FFFFF},
    {{"-c", "0", "-n", "0", "-d", "18446744073709551617"}, Outcome::OutOfRange},
    {{"-c", "0", "-n", "0", "-d", "0x10000000000000003"}, Outcome::OutOfRange},
    // atoi saturates: a huge number is never taken for a small one.
    {{"-c", "4294967299", "-n", "0"}, Outcome::UnknownCommand},
    {{"-c", "-4294967293", "-n", "0"}, Outcome::UnknownCommand},
    {{"-n", "4294967298", "-c", "0"}, Outcome::InvalidDac},
    {{"-c", "3", "-n", " \t\n+7"}, Outcome::Sent, 0x370000},
    {{"-c", "3", "-n", "\xc2\xa0" "5"}, Outcome::Sent, 0x300000},
    // getopt: an option argument may be "--"; "--" ends the options; groups.
    {{"-c", "--", "-n", "0"}, Outcome::Sent, 0x000000},
    {{"-c", "0", "--n", "7", "--", "-n", "9"}, Outcome::Sent, 0x070000},
    {{"-sc3", "-sn", "7"}, Outcome::Sent, 0x370000},
    {{"--=3", "-c", "0", "-n", "0"}, Outcome::ParserError},
    {{"--simulator=", "-c", "0", "-n", "0"}, Outcome::ParserError},
    {{"--data=", "-c", "0", "-n", "0"}, Outcome::NoDigits},
    {{"-c", "0", "-n", "0", "--hel=1"}, Outcome::ParserError},
    {{"-c", "0", "-n", "0", "-d"}, Outcome::ParserError},
    {{"-c", "5", "-n", "16"}, Outcome::InvalidDac},
    {{"-n", "0"}, Outcome::MissingOption},
};
// clang-format on

TEST_F(ArgCampaign, FixedRows)
{
    std::vector<Case> cases;
    for (const Row& row : kRows) {
        Case c;
        c.args = {"-s"};
        c.args.insert(c.args.end(), row.args.begin(), row.args.end());
        c.label = "fixed row " + quoted(c.args);
        c.expected = argmodel::expect(c.args, posixlyCorrect());
        // The model itself, pinned by the row.
        EXPECT_EQ(argmodel::name(c.expected.outcome), std::string(argmodel::name(row.outcome))) << c.label;
        if (row.outcome == Outcome::Sent) {
            EXPECT_EQ(hexWord(c.expected.word), hexWord(row.word)) << c.label;
        }
        cases.push_back(c);
    }
    runCases(cases);
}

// ---- the random campaign -------------------------------------------------------

TEST_F(ArgCampaign, RandomVectors)
{
    const uint64_t seed = envNumber("VOLTSET_CAMPAIGN_SEED", kDefaultSeed);
    const uint64_t runs = envNumber("VOLTSET_CAMPAIGN_RUNS", kDefaultRuns);
    const char* only = std::getenv("VOLTSET_CAMPAIGN_CASE");
    std::printf("campaign seed %llu, %llu vectors\n", static_cast<unsigned long long>(seed),
        static_cast<unsigned long long>(runs));

    std::vector<Case> cases;
    unsigned byOutcome[8] = {};
    for (uint64_t i = 0; i < runs; ++i) {
        if (only != nullptr && *only != '\0' && std::strtoull(only, nullptr, 10) != i) {
            continue;
        }
        // Each case from its own seed: it can be replayed alone.
        Generator gen(seed * 0x9E3779B97F4A7C15ull + i);
        Case c;
        c.args = gen.vector();
        c.expected = argmodel::expect(c.args, posixlyCorrect());
        c.label = "case " + std::to_string(i) + " (replay: VOLTSET_CAMPAIGN_SEED=" + std::to_string(seed)
            + " VOLTSET_CAMPAIGN_RUNS=" + std::to_string(runs) + " VOLTSET_CAMPAIGN_CASE=" + std::to_string(i) + ")";
        ++byOutcome[static_cast<unsigned>(c.expected.outcome) % 8];
        cases.push_back(c);
    }
    ASSERT_FALSE(cases.empty());
    std::printf("outcomes the model expects:");
    for (unsigned k = 0; k < 8; ++k) {
        std::printf("%s %s %u", k == 0 ? "" : ",", argmodel::name(static_cast<Outcome>(k)), byOutcome[k]);
    }
    std::printf("\n");
    runCases(cases);
}

} // namespace
