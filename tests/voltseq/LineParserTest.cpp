// SPDX-License-Identifier: GPL-3.0-or-later
// The decoding of sequence lines, as a table: every field rule, comments,
// blank lines, line ends, volts, waits, and each refusal with its exact
// message.
#include <LineParser.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using voltseq::ParsedLine;
using Kind = ParsedLine::Kind;

// A case of the table: a line for parseLine and the outcome it must have. The helpers ok, blank,
// wait and bad fill the fields by position, so moving a field or adding one in the middle means
// changing them too. The body of ParseLine compares kind and error for each row, and the numbers
// just for the kind they belong to.
struct Row {
    // Ends up in the test's own name through the lambda at the end of the table, so it must be
    // unique there and hold just letters, digits and underscores: GoogleTest refuses other names.
    std::string name;
    std::string line;
    // Decides which of the fields below are compared: code, channel and data for a Command, waitNs
    // for a Wait.
    Kind kind;
    // Data is compared for commands that take none as well. For "1 7" the row keeps the default,
    // so the parser must hand back 0 there and not leave the field unset.
    unsigned code = 0, channel = 0, data = 0;
    // Compared whatever the kind, so a line that is accepted must also leave its error text empty.
    std::string error = "";
    // 64 bits are needed: the longest wait accepted, an hour, is 3600000000000 ns. Zero is a real
    // duration ("wait 0s"), so it is kind, not this value, that tells a wait from other lines.
    uint64_t waitNs = 0;
};

// GoogleTest shows a parameter through this operator. Without it, it would dump the bytes of the
// struct, string pointers included, which change from run to run.
std::ostream& operator<<(std::ostream& os, const Row& row)
{
    return os << row.name;
}

// A line that must decode to a command. Leave data out for commands 1 and 4, which take none; for
// the others it is the 16-bit code after conversion, so "3 0 2.5V" expects 32768 (32767.5 rounded
// up).
Row ok(std::string name, std::string line, unsigned code, unsigned channel, unsigned data = 0)
{
    return Row{std::move(name), std::move(line), Kind::Command, code, channel, data};
}

// A line that must be skipped without error: empty, blanks, a comment, or a lone carriage return.
Row blank(std::string name, std::string line)
{
    return Row{std::move(name), std::move(line), Kind::Blank};
}

// A line that must decode to a wait of ns nanoseconds, whatever unit it was written in: "wait
// 1.000001ms" expects 1000001.
Row wait(std::string name, std::string line, uint64_t ns)
{
    // Aggregate initialisation goes by position and waitNs comes last, so the unused numbers and
    // the empty error have to be spelled out before it.
    return Row{std::move(name), std::move(line), Kind::Wait, 0, 0, 0, "", ns};
}

// A line that must be refused. The error is the whole message, with the offending field quoted as
// written and the list of accepted forms after it; a change of wording in the parser shows up
// here.
Row bad(std::string name, std::string line, std::string error)
{
    return Row{std::move(name), std::move(line), Kind::Error, 0, 0, 0, std::move(error)};
}

class ParseLine : public ::testing::TestWithParam<Row> {};

TEST_P(ParseLine, DecodesOrRefuses)
{
    const Row& row = GetParam();
    // The line comes without its line feed, but a carriage return may still end it: "3 0 5V\r"
    // must decode like "3 0 5V", while one inside a field makes that field invalid.
    const ParsedLine r = voltseq::parseLine(row.line);
    // Stops the test on a wrong kind, since the fields compared further down would then mean
    // nothing. The parser's own message is shown, to tell why a line was refused.
    ASSERT_EQ(r.kind, row.kind) << r.error;
    EXPECT_EQ(r.error, row.error);
    if (row.kind == Kind::Command) {
        EXPECT_EQ(r.command.code, row.code);
        // Channel 15, which stands for all channels, stays 15 in the decoded command; it is not
        // spread into eight commands here.
        EXPECT_EQ(r.command.channel, row.channel);
        EXPECT_EQ(r.command.data, row.data);
    }
    if (row.kind == Kind::Wait) {
        EXPECT_EQ(r.waitNs, row.waitNs);
    }
}

// Ends the message for data that cannot be read as one of the three forms, such as "2.5" without
// its V or "0x" without digits. It differs from kDataRange by its closing example.
const std::string kDataForms = " (0 à 65535, 0x0 à 0xffff, ou 0V à 5V comme 2.5V)";
// Ends the message for data that is well formed but too large. "65536" and "5.000000001V" get this
// one, and so do numbers too long for 64 bits, which must not wrap round into the range.
const std::string kDataRange = " (0 à 65535, 0x0 à 0xffff, ou 0V à 5V)";
// Follows a refused channel. 8 to 14 are refused although they would fit in the same four bits as
// 15.
const std::string kChannels = " (0 à 7, ou 15 pour toutes)";
// Follows a duration without a proper number and unit. Decimals finer than a nanosecond land here
// too: "0.001us" is 1 ns and accepted, "0.0001us" is malformed rather than rounded to 0.
const std::string kDurationForms = " (un nombre et son unité s, ms ou us, comme 10ms ou 0.5s)";
// Follows a well-formed duration above the limit, which is itself allowed: "3600s" passes and
// "3600.000000001s", one nanosecond more, does not.
const std::string kDurationRange = " (0 à 3600 s)";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, ParseLine, ::testing::Values(
    // Each command, with and without data.
    ok("c0", "0 0 100", 0, 0, 100),
    ok("c1", "1 7", 1, 7),
    ok("c2_all", "2 15 0x1234", 2, 15, 0x1234),
    ok("c3", "3 0 32768", 3, 0, 32768),
    ok("c4_all", "4 15", 4, 15),
    ok("every_channel_6", "3 6 1", 3, 6, 1),
    // Blanks, comments, line ends.
    blank("empty", ""),
    blank("only_blanks", " \t  "),
    blank("comment", "# a ramp"),
    blank("comment_after_blanks", "   # x 9 9"),
    blank("lone_cr", "\r"),
    ok("comment_after_command", "3 0 7# no blank before", 3, 0, 7),
    ok("comment_after_blank", "1 2 # 99", 1, 2),
    ok("tabs_and_spaces", "\t3 \t 1\t\t0x10  ", 3, 1, 16),
    ok("crlf", "3 0 5V\r", 3, 0, 65535),
    ok("leading_zeros", "03 07 00010", 3, 7, 10),
    // Data forms and their limits.
    ok("decimal_max", "0 0 65535", 0, 0, 65535),
    ok("decimal_zero", "0 0 0", 0, 0, 0),
    ok("hex_upper_digits", "0 0 0xFFFF", 0, 0, 65535),
    ok("hex_lower_digits", "0 0 0xabcd", 0, 0, 0xabcd),
    ok("hex_zero", "0 0 0x0", 0, 0, 0),
    ok("hex_leading_zeros", "0 0 0x0000001", 0, 0, 1),
    ok("volts_0", "3 0 0V", 3, 0, 0),
    ok("volts_0_000", "3 0 0.000V", 3, 0, 0),
    ok("volts_5", "3 0 5V", 3, 0, 65535),
    ok("volts_5_0", "3 0 5.0V", 3, 0, 65535),
    ok("volts_half_rounds_up", "3 0 2.5V", 3, 0, 32768),     // 32767.5
    ok("volts_below_half", "3 0 1V", 3, 0, 13107),           // exact
    ok("volts_1_5_half_up", "3 0 1.5V", 3, 0, 19661),        // 19660.5
    ok("volts_just_below_half", "3 0 2.499999999V", 3, 0, 32767), // 32767.49998...
    ok("volts_smallest_step", "3 0 0.000038147V", 3, 0, 0),  // 0.49999...
    ok("volts_half_step", "3 0 0.00003815V", 3, 0, 1),       // 0.50003...
    ok("volts_nine_decimals", "3 0 4.999999999V", 3, 0, 65535),
    // Commands and channels refused.
    bad("command_5", "5 0 1", "commande invalide : « 5 » (0 à 4)"),
    bad("command_15", "15 0", "commande invalide : « 15 » (0 à 4)"),
    bad("command_sign", "+3 0 1", "commande invalide : « +3 » (0 à 4)"),
    bad("command_negative", "-1 0 1", "commande invalide : « -1 » (0 à 4)"),
    bad("command_junk", "3x 0 1", "commande invalide : « 3x » (0 à 4)"),
    bad("command_hex", "0x3 0 1", "commande invalide : « 0x3 » (0 à 4)"),
    bad("command_huge", "99999999999999999999 0", "commande invalide : « 99999999999999999999 » (0 à 4)"),
    bad("channel_missing", "3", "voie manquante après la commande 3"),
    bad("channel_missing_before_comment", "1 #7", "voie manquante après la commande 1"),
    bad("channel_8", "3 8 1", "voie invalide : « 8 »" + kChannels),
    bad("channel_14", "1 14", "voie invalide : « 14 »" + kChannels),
    bad("channel_16", "1 16", "voie invalide : « 16 »" + kChannels),
    bad("channel_sign", "1 +1", "voie invalide : « +1 »" + kChannels),
    bad("channel_hex", "1 0xf", "voie invalide : « 0xf »" + kChannels),
    bad("channel_huge", "1 4294967311", "voie invalide : « 4294967311 »" + kChannels),
    // Data required, refused, malformed, out of range.
    bad("data_missing_c0", "0 1", "donnée manquante pour la commande 0"),
    bad("data_missing_c2", "2 15", "donnée manquante pour la commande 2"),
    bad("data_missing_c3", "3 0 # 5", "donnée manquante pour la commande 3"),
    bad("data_refused_c1", "1 7 0", "donnée refusée : la commande 1 n'en prend pas (« 0 »)"),
    bad("data_refused_c4", "4 15 1V", "donnée refusée : la commande 4 n'en prend pas (« 1V »)"),
    bad("extra_field", "3 0 1 2", "champ en trop : « 2 »"),
    // More fields than the parser keeps: the first extra one is quoted.
    bad("extra_fields_many", "3 0 1 2 3 4 5", "champ en trop : « 2 »"),
    bad("data_refused_many_fields", "1 7 0 1 2 3", "donnée refusée : la commande 1 n'en prend pas (« 0 »)"),
    bad("data_65536", "0 0 65536", "donnée hors limites : « 65536 »" + kDataRange),
    bad("data_huge", "0 0 18446744073709551617", "donnée hors limites : « 18446744073709551617 »" + kDataRange),
    bad("data_0x10000", "0 0 0x10000", "donnée hors limites : « 0x10000 »" + kDataRange),
    bad("data_volts_above_5", "3 0 5.000000001V", "donnée hors limites : « 5.000000001V »" + kDataRange),
    bad("data_volts_6", "3 0 6V", "donnée hors limites : « 6V »" + kDataRange),
    bad("data_volts_huge", "3 0 99999999999999999999V", "donnée hors limites : « 99999999999999999999V »" + kDataRange),
    bad("data_sign", "0 0 +1", "donnée invalide : « +1 »" + kDataForms),
    bad("data_negative", "0 0 -1", "donnée invalide : « -1 »" + kDataForms),
    bad("data_trailing_junk", "0 0 12abc", "donnée invalide : « 12abc »" + kDataForms),
    bad("data_hex_upper_X", "0 0 0X10", "donnée invalide : « 0X10 »" + kDataForms),
    bad("data_hex_no_digits", "0 0 0x", "donnée invalide : « 0x »" + kDataForms),
    bad("data_hex_junk", "0 0 0x12g", "donnée invalide : « 0x12g »" + kDataForms),
    bad("data_hex_sign", "0 0 0x-1", "donnée invalide : « 0x-1 »" + kDataForms),
    bad("data_decimal_point", "0 0 2.5", "donnée invalide : « 2.5 »" + kDataForms),
    bad("volts_lower_case", "3 0 2.5v", "donnée invalide : « 2.5v »" + kDataForms),
    bad("volts_no_integer", "3 0 .5V", "donnée invalide : « .5V »" + kDataForms),
    bad("volts_no_decimals", "3 0 5.V", "donnée invalide : « 5.V »" + kDataForms),
    bad("volts_exponent", "3 0 1e0V", "donnée invalide : « 1e0V »" + kDataForms),
    bad("volts_sign", "3 0 -0V", "donnée invalide : « -0V »" + kDataForms),
    bad("volts_alone", "3 0 V", "donnée invalide : « V »" + kDataForms),
    bad("volts_ten_decimals", "3 0 2.5000000000V", "donnée invalide : « 2.5000000000V »" + kDataForms),
    bad("volts_comma", "3 0 2,5V", "donnée invalide : « 2,5V »" + kDataForms),
    bad("volts_unit_apart", "3 0 2.5 V", "donnée invalide : « 2.5 »" + kDataForms),
    bad("cr_inside", "3 0 1\r2", "donnée invalide : « 1\r2 »" + kDataForms),
    bad("other_blank_is_junk", "3\v0 1", "commande invalide : « 3\v0 » (0 à 4)"),
    // Waits: each unit, decimals down to the nanosecond, the limits.
    wait("wait_ms", "wait 10ms", 10000000),
    wait("wait_half_second", "wait 0.5s", 500000000),
    wait("wait_us", "wait 250us", 250000),
    wait("wait_zero", "wait 0s", 0),
    wait("wait_ns_in_seconds", "wait 0.000000001s", 1),
    wait("wait_ns_in_ms", "wait 1.000001ms", 1000001),
    wait("wait_ns_in_us", "wait 0.001us", 1),
    wait("wait_hour", "wait 3600s", 3600000000000ULL),
    wait("wait_hour_in_ms", "wait 3600000ms", 3600000000000ULL),
    wait("wait_blanks_comment_crlf", "\twait  7ms # settle\r", 7000000),
    wait("wait_leading_zeros", "wait 007.50ms", 7500000),
    bad("wait_missing", "wait", "durée manquante après wait"),
    bad("wait_missing_before_comment", "wait #10ms", "durée manquante après wait"),
    bad("wait_no_unit", "wait 10", "durée invalide : « 10 »" + kDurationForms),
    bad("wait_unit_apart", "wait 10 ms", "durée invalide : « 10 »" + kDurationForms),
    bad("wait_unit_alone", "wait ms", "durée invalide : « ms »" + kDurationForms),
    bad("wait_other_unit", "wait 1min", "durée invalide : « 1min »" + kDurationForms),
    bad("wait_upper_case_unit", "wait 10MS", "durée invalide : « 10MS »" + kDurationForms),
    bad("wait_micro_sign", "wait 10µs", "durée invalide : « 10µs »" + kDurationForms),
    bad("wait_below_ns", "wait 0.0001us", "durée invalide : « 0.0001us »" + kDurationForms),
    bad("wait_ten_decimals", "wait 0.0000000001s", "durée invalide : « 0.0000000001s »" + kDurationForms),
    bad("wait_sign", "wait -1s", "durée invalide : « -1s »" + kDurationForms),
    bad("wait_no_integer", "wait .5s", "durée invalide : « .5s »" + kDurationForms),
    bad("wait_exponent", "wait 1e3ms", "durée invalide : « 1e3ms »" + kDurationForms),
    bad("wait_above_hour", "wait 3600.000000001s", "durée hors limites : « 3600.000000001s »" + kDurationRange),
    bad("wait_above_hour_us", "wait 3600000001us", "durée hors limites : « 3600000001us »" + kDurationRange),
    bad("wait_huge", "wait 99999999999999999999s", "durée hors limites : « 99999999999999999999s »" + kDurationRange),
    bad("wait_extra_field", "wait 1s 2s", "champ en trop : « 2s »"),
    bad("wait_extra_fields_many", "wait 1s 2s 3s 4s 5s", "champ en trop : « 2s »"),
    bad("wait_upper_case", "WAIT 1s", "commande invalide : « WAIT » (0 à 4)"),
    bad("wait_glued", "wait1s", "commande invalide : « wait1s » (0 à 4)")),
    [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });
// clang-format on

} // namespace
