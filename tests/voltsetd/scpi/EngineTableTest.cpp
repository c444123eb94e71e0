// SPDX-License-Identifier: GPL-3.0-or-later
// The SCPI engine as a table: one program message per row, after the lines
// that set the scene, with the reply, the frames sent and the whole error
// queue it leaves. Every row also checks that the engine's model is the
// converter as the frames sent left it, and that queued texts are the
// standard ones.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Engine.h"
#include "RecordingSink.h"

// Runs program messages through an engine and compares what they leave behind with a table row:
// reply, frames, error queue and channel model. Each row gets a new sink, engine and connection,
// so rows don't depend on each other, and a row that needs history lists its own earlier lines.
// Frames pass from the engine to the recording sink, which applies them to a second converter
// model, and the two models must agree at the end. The stream operators make a failed comparison
// readable.
std::ostream& operator<<(std::ostream& os, const SentFrame& f)
{
    // All three members print as numbers, so the frame of SOUR3:VOLT 2.5 shows up as (3,2,32768).
    return os << "(" << f.command << "," << f.channel << "," << f.value << ")";
}

namespace {

// Has to stand above kRows: objects in one source file are built in order of definition, and the
// rows copy this string into their expected replies.
const std::string kIdn = "voltset,voltsetd,simulateur,1.0.0";

// The standard texts, written out here rather than taken from the engine.
const std::map<int, std::string> kTexts = {
    {-101, "Invalid character"},    {-102, "Syntax error"},
    {-104, "Data type error"},      {-108, "Parameter not allowed"},
    {-109, "Missing parameter"},    {-113, "Undefined header"},
    {-114, "Header suffix out of range"}, {-131, "Invalid suffix"},
    {-203, "Command protected"},    {-222, "Data out of range"},
    {-224, "Illegal parameter value"}, {-240, "Hardware error"},
    {-350, "Queue overflow"},       {-363, "Input buffer overrun"},
};

struct Row {
    // Also becomes part of the test's name in GoogleTest, which accepts letters, digits and
    // underscores there and refuses duplicates.
    std::string name;
    std::vector<std::string> before; // run first; their frames are not checked
    // A std::string and not a C string, because the nul_byte row holds a zero byte: it is built
    // with an explicit length of 6, as a plain literal would stop after *IDN?.
    std::string line;
    // The empty optional means that the line gives no reply at all, which is not the same as an
    // empty reply.
    std::optional<std::string> reply;
    std::vector<SentFrame> frames;
    std::vector<int> errors; // the whole queue afterwards, oldest first
};

std::ostream& operator<<(std::ostream& os, const Row& row)
{
    return os << row.name;
}

const std::nullopt_t none = std::nullopt;

// Shorthands for frames: channel indexes 0-7 (A-H), 15 all.
SentFrame writeUpdate(int ch, uint16_t v) { return {3, ch, v}; }
// Changes the input register and leaves the DAC register alone. After VOLT 1 and VOLT:TRIG 2 the
// channel holds DAC 13107 and input 26214, and VOLT? still answers 1 V.
SentFrame writeInput(int ch, uint16_t v) { return {0, ch, v}; }
// Copies input to DAC and also powers the channel up, which is why OUTP ON on a channel that is
// off is expected as this frame. The value carries nothing and is expected as 0.
SentFrame update(int ch) { return {1, ch, 0}; }
// While a channel is off, SOUR:VOLT is expected as writeInput instead of writeUpdate; the update
// that a later OUTP ON sends then brings the level out.
SentFrame powerDown(int ch) { return {4, ch, 0}; }

// Codes are volts * 65535 / 5 with halves rounded up: 1 V is 13107, 2.5 V is 32767.5 and so 32768,
// 0.5 V is 6553.5 and so 6554. Half a code is 5 / 131070 V, so 0.0000381475547 gives 0 and
// 0.0000381475548 gives 1. Rows begin with all channels at 0 and powered. *TRG is one update for
// channel 15 while all are on; with one off, it becomes an update for each powered channel whose
// registers differ, so channels 0 and 2 in trg_some_off.
const Row kRows[] = {
    // Header forms.
    {"idn", {}, "*IDN?", kIdn, {}, {}},
    {"idn_lower_case", {}, "*idn?", kIdn, {}, {}},
    {"volt_short", {}, "SOUR3:VOLT 2.5", none, {writeUpdate(2, 32768)}, {}},
    {"volt_long_every_node", {}, "SOURCE3:VOLTAGE:LEVEL:IMMEDIATE:AMPLITUDE 2.5", none, {writeUpdate(2, 32768)}, {}},
    {"volt_mixed_case_some_nodes", {}, "sOuR3:VoLt:LeV:aMpL 2.5", none, {writeUpdate(2, 32768)}, {}},
    {"volt_imm", {}, "SOUR3:VOLT:IMM 2.5", none, {writeUpdate(2, 32768)}, {}},
    {"leading_colon", {}, ":SOUR3:VOLT 2.5", none, {writeUpdate(2, 32768)}, {}},
    {"blanks_and_tab", {}, " \tSOUR3:VOLT\t 2.5 \t", none, {writeUpdate(2, 32768)}, {}},
    {"trailing_cr", {}, "*IDN?\r", kIdn, {}, {}},
    {"volt_trig", {}, "SOUR3:VOLT:TRIG 2.5", none, {writeInput(2, 32768)}, {}},
    {"volt_trig_long", {}, "SOUR3:VOLT:LEV:TRIGGERED:AMPL 2.5", none, {writeInput(2, 32768)}, {}},
    {"code", {}, "SOUR3:CODE 100", none, {writeUpdate(2, 100)}, {}},
    {"code_imm_hex", {}, "SOUR3:CODE:IMM #H8000", none, {writeUpdate(2, 32768)}, {}},
    {"code_trig", {}, "SOUR3:CODE:TRIG 7", none, {writeInput(2, 7)}, {}},
    {"outp_off", {}, "OUTP3 OFF", none, {powerDown(2)}, {}},
    {"outp_state_0", {}, "OUTPUT3:STATE 0", none, {powerDown(2)}, {}},
    {"outp_query", {"OUTP3 OFF"}, "OUTP3?;OUTP3:STAT?;:OUTP4?", "0;0;1", {}, {}},
    {"syst_err_forms", {}, "SYST:ERR?;:SYSTEM:ERROR:NEXT?;:SYST:ERR:COUN?", "0,\"No error\";0,\"No error\";0", {}, {}},
    {"syst_vers", {}, "SYST:VERS?", "1999.0", {}, {}},
    {"rst", {"SOUR1:VOLT 1", "OUTP2 OFF"}, "*RST", none, {writeUpdate(15, 0)}, {}},
    {"common_queries", {}, "*OPC?;*TST?;*WAI;*STB?;*ESR?", "1;0;0;0", {}, {}},
    {"ese_sre", {}, "*ESE 36;*ESE?;*SRE 255;*SRE?", "36;191", {}, {}},
    {"ese_hex_and_rounded", {}, "*ESE #H24;*ESE?;*ESE 31.5;*ESE?", "36;32", {}, {}},
    {"empty_line", {}, "", none, {}, {}},
    {"empty_units", {}, ";; ;*IDN?;", kIdn, {}, {}},

    // Numeric suffixes.
    {"no_suffix_is_1", {}, "SOUR:VOLT 1", none, {writeUpdate(0, 13107)}, {}},
    {"suffix_8", {}, "SOUR8:VOLT 1;:OUTP8 OFF", none, {writeUpdate(7, 13107), powerDown(7)}, {}},
    {"suffix_leading_zero", {}, "SOUR02:VOLT 1", none, {writeUpdate(1, 13107)}, {}},
    {"suffix_0", {}, "SOUR0:VOLT 1", none, {}, {-114}},
    {"suffix_9", {}, "SOUR9:VOLT 1", none, {}, {-114}},
    {"suffix_huge", {}, "OUTP99999999999999999999 ON", none, {}, {-114}},
    {"suffix_on_other_node", {}, "SOUR1:VOLT2 1", none, {}, {-114}},
    {"suffix_unknown_node_first", {}, "SOUR9:VOLX 1", none, {}, {-113}},

    // Levels: NRf, units, rounding, bounds.
    {"half_up_2v5", {}, "SOUR1:VOLT 2.5;CODE?", "32768", {writeUpdate(0, 32768)}, {}},
    {"full_scale", {}, "SOUR1:VOLT 5;VOLT 5V;VOLT 5 v", none,
     {writeUpdate(0, 65535), writeUpdate(0, 65535), writeUpdate(0, 65535)}, {}},
    {"nrf_forms", {}, "SOUR1:VOLT +2.5;VOLT .5;VOLT 2.;VOLT 25E-1;VOLT 0.25e+1", none,
     {writeUpdate(0, 32768), writeUpdate(0, 6554), writeUpdate(0, 26214), writeUpdate(0, 32768), writeUpdate(0, 32768)}, {}},
    {"units", {}, "SOUR1:VOLT 2500mV;VOLT 2500 MV;VOLT 2500000uv;VOLT 1 V", none,
     {writeUpdate(0, 32768), writeUpdate(0, 32768), writeUpdate(0, 32768), writeUpdate(0, 13107)}, {}},
    {"just_below_half_a_code", {}, "SOUR1:VOLT 0.0000381;VOLT 0.0000381475547", none,
     {writeUpdate(0, 0), writeUpdate(0, 0)}, {}},
    {"just_above_half_a_code", {}, "SOUR1:VOLT 0.0000382;VOLT 0.0000381475548", none,
     {writeUpdate(0, 1), writeUpdate(0, 1)}, {}},
    {"many_digits", {}, "SOUR1:VOLT 4.99996185245; VOLT 4.99996185244;VOLT 5.000000000000000000000000", none,
     {writeUpdate(0, 65535), writeUpdate(0, 65534), writeUpdate(0, 65535)}, {}},
    {"tiny_and_negative_zero", {}, "SOUR1:VOLT 1E-999999999999999999999;VOLT -0.0", none,
     {writeUpdate(0, 0), writeUpdate(0, 0)}, {}},
    {"min_max_def", {}, "SOUR1:VOLT MAX;VOLT MIN;VOLT maximum;VOLT DEFAULT", none,
     {writeUpdate(0, 65535), writeUpdate(0, 0), writeUpdate(0, 65535), writeUpdate(0, 0)}, {}},
    {"above_5v_by_a_little", {}, "SOUR1:VOLT 5.0000000001", none, {}, {-222}},
    {"above_5v_in_mv", {}, "SOUR1:VOLT 5000.001 mV", none, {}, {-222}},
    {"above_5v_exponent", {}, "SOUR1:VOLT 1E999999999999999999", none, {}, {-222}},
    {"below_0v_by_a_little", {}, "SOUR1:VOLT -0.0000000001", none, {}, {-222}},
    {"unknown_unit", {}, "SOUR1:VOLT 1 KV", none, {}, {-131}},
    {"amps", {}, "SOUR1:VOLT 1A", none, {}, {-131}},
    {"bare_exponent_letter", {}, "SOUR1:VOLT 1E", none, {}, {-131}},
    {"two_points", {}, "SOUR1:VOLT 2.5.3", none, {}, {-102}},
    {"sign_alone", {}, "SOUR1:VOLT +", none, {}, {-102}},
    {"other_word", {}, "SOUR1:VOLT HIGH", none, {}, {-224}},
    {"string_level", {}, "SOUR1:VOLT \"2.5\"", none, {}, {-104}},
    {"hex_level", {}, "SOUR1:VOLT #H10", none, {}, {-104}},

    // Codes.
    {"code_bounds", {}, "SOUR1:CODE 65535;CODE 0;CODE +7;CODE MAX", none,
     {writeUpdate(0, 65535), writeUpdate(0, 0), writeUpdate(0, 7), writeUpdate(0, 65535)}, {}},
    {"code_bases", {}, "SOUR1:CODE #hffff;CODE #Q17;CODE #B101", none,
     {writeUpdate(0, 65535), writeUpdate(0, 15), writeUpdate(0, 5)}, {}},
    {"code_above", {}, "SOUR1:CODE 65536", none, {}, {-222}},
    {"code_huge", {}, "SOUR1:CODE 99999999999999999999999", none, {}, {-222}},
    {"code_hex_above", {}, "SOUR1:CODE #H10000", none, {}, {-222}},
    {"code_negative", {}, "SOUR1:CODE -1", none, {}, {-222}},
    {"code_point", {}, "SOUR1:CODE 1.0", none, {}, {-104}},
    {"code_exponent", {}, "SOUR1:CODE 1E3", none, {}, {-104}},
    {"code_unit", {}, "SOUR1:CODE 5 V", none, {}, {-104}},
    {"code_bad_hex", {}, "SOUR1:CODE #HG", none, {}, {-102}},

    // Queries of levels.
    {"volt_query_on", {"SOUR1:VOLT 2.5"}, "SOUR1:VOLT?;VOLT:TRIG?;:SOUR1:CODE?", "+2.50003815E+00;+2.50003815E+00;32768", {}, {}},
    {"volt_query_pending", {"SOUR1:VOLT 1;VOLT:TRIG 2"}, "SOUR1:VOLT?;VOLT:TRIG?;:SOUR1:CODE?;CODE:TRIG?",
     "+1.00000000E+00;+2.00000000E+00;13107;26214", {}, {}},
    {"volt_query_off_is_input", {"OUTP1 OFF", "SOUR1:VOLT 2.5"}, "SOUR1:VOLT?;:OUTP1?", "+2.50003815E+00;0", {}, {}},
    {"volt_query_bounds", {}, "SOUR1:VOLT? MIN;VOLT? MAX;CODE? MAX;VOLT:TRIG? MAX", "+0.00000000E+00;+5.00000000E+00;65535;+5.00000000E+00", {}, {}},
    {"volt_query_def", {}, "SOUR1:VOLT? DEF", none, {}, {-224}},
    {"volt_query_number", {}, "SOUR1:VOLT? 1", none, {}, {-104}},

    // OUTPut, sent only when the state changes.
    {"outp_on_when_on", {}, "OUTP1 ON;OUTP1 1", none, {}, {}},
    {"outp_off_twice", {}, "OUTP1 OFF;OUTP1 OFF", none, {powerDown(0)}, {}},
    {"outp_on_when_off", {"OUTP1 OFF"}, "OUTP1 ON;OUTP1 ON", none, {update(0)}, {}},
    {"outp_off_level_kept_for_on", {"OUTP2 OFF"}, "SOUR2:VOLT 2.5;:OUTP2 ON;:SOUR2:CODE?", "32768",
     {writeInput(1, 32768), update(1)}, {}},
    {"outp_other_word", {}, "OUTP1 MAYBE", none, {}, {-224}},
    {"outp_other_number", {}, "OUTP1 2", none, {}, {-222}},

    // *TRG and TRIGger.
    {"trg_all_on", {}, "*TRG;TRIG;TRIGGER:IMMEDIATE", none, {update(15), update(15), update(15)}, {}},
    {"trg_some_off", {"OUTP2 OFF", "SOUR1:VOLT:TRIG 1", "SOUR3:CODE:TRIG 5", "SOUR2:CODE:TRIG 9", "SOUR4:CODE 4"},
     "*TRG;SOUR2:CODE?;CODE:TRIG?;:SOUR1:CODE?;:SOUR3:CODE?", "9;9;13107;5", {update(0), update(2)}, {}},
    {"trg_some_off_nothing_pending", {"OUTP2 OFF"}, "*TRG", none, {}, {}},

    // The path after ';'.
    {"path_same_node", {}, "SOUR2:VOLT 1;VOLT:TRIG 2", none, {writeUpdate(1, 13107), writeInput(1, 26214)}, {}},
    {"path_from_query_is_undefined", {}, "SOUR2:VOLT:TRIG?;CODE:TRIG?;SYST:ERR?", "+0.00000000E+00", {}, {-113}},
    {"undefined_header_named_with_its_path", {"SOUR2:VOLT:TRIG?;CODE:TRIG?"}, ":SYST:ERR?",
     "-113,\"Undefined header; SOUR2:VOLT:CODE:TRIG?\"", {}, {}},
    {"path_restarts_at_colon", {}, "SOUR2:VOLT:TRIG?;:SOUR2:CODE:TRIG?", "+0.00000000E+00;0", {}, {}},
    {"path_kept_over_common", {}, "SOUR2:VOLT 1;*IDN?;VOLT 2", kIdn, {writeUpdate(1, 13107), writeUpdate(1, 26214)}, {}},
    {"path_root_after_one_node", {}, "OUTP2 OFF;OUTP3 OFF", none, {powerDown(1), powerDown(2)}, {}},
    {"path_no_restart_without_colon", {}, "SOUR2:VOLT 1;SOUR3:VOLT 1", none, {writeUpdate(1, 13107)}, {-113}},
    {"path_leaf_after_optional_node", {}, "SYST:ERR:NEXT?;COUN?", "0,\"No error\";0", {}, {}},
    {"path_per_line", {"SOUR2:VOLT 1"}, "VOLT 1", none, {}, {-113}},

    // Errors: the units before stay done, the rest of the line is skipped.
    {"error_skips_rest", {}, "SOUR1:VOLT 1;*IDN?;FOO;*IDN?;SOUR2:VOLT 1", kIdn, {writeUpdate(0, 13107)}, {-113}},
    {"control_byte", {}, std::string("*IDN?;*ID\x01N?"), kIdn, {}, {-101}},
    {"high_byte_in_parameter", {}, "SOUR1:VOLT 1\x80", none, {}, {-101}},
    {"nul_byte", {}, std::string("*IDN?\0", 6), none, {}, {-101}},
    {"inner_cr", {}, "*IDN?\r\r", none, {}, {-101}},
    {"ampersand_in_header", {}, "SOUR1:VOLT&X 1", none, {}, {-101}},
    {"parameter_start", {}, "SOUR1:VOLT (1)", none, {}, {-101}},
    {"empty_node", {}, "SOUR1::VOLT 1", none, {}, {-102}},
    {"trailing_colon", {}, "SOUR1: 1", none, {}, {-102}},
    {"query_mark_inside", {}, "SOUR1?:VOLT", none, {}, {-102}},
    {"digit_first", {}, "2SOUR:VOLT 1", none, {}, {-102}},
    {"colon_before_common", {}, ":*IDN?", none, {}, {-102}},
    {"empty_parameter", {}, "*ESE 1,", none, {}, {-102}},
    {"parameter_not_allowed", {}, "*IDN? 1", none, {}, {-108}},
    {"two_levels", {}, "SOUR1:VOLT 1,2", none, {}, {-108}},
    {"outp_query_parameter", {}, "OUTP1? ON", none, {}, {-108}},
    {"missing_level", {}, "SOUR1:VOLT", none, {}, {-109}},
    {"missing_state", {}, "OUTP1", none, {}, {-109}},
    {"missing_register", {}, "*ESE", none, {}, {-109}},
    {"undefined", {}, "FOO", none, {}, {-113}},
    {"undefined_common", {}, "*FOO", none, {}, {-113}},
    {"idn_without_query", {}, "*IDN", none, {}, {-113}},
    {"rst_query", {}, "*RST?", none, {}, {-113}},
    {"trig_query", {}, "TRIG?", none, {}, {-113}},
    {"error_without_query", {}, "SYST:ERR", none, {}, {-113}},
    {"lock_request_without_query", {}, "SYST:LOCK:REQ", none, {}, {-113}},
    {"register_range", {}, "*SRE 256", none, {}, {-222}},
    {"register_word", {}, "*SRE ON", none, {}, {-104}},

    // Status registers and the queue.
    {"esr_command_error", {"FOO"}, "*ESR?;*ESR?", "32;0", {}, {-113}},
    {"esr_execution_error", {"SOUR1:VOLT 9"}, "*ESR?", "16", {}, {-222}},
    {"esr_opc", {}, "*OPC;*ESR?", "1", {}, {}},
    {"stb_error_and_summary", {"*ESE 32", "FOO"}, "*STB?", "36", {}, {-113}},
    {"stb_master_summary", {"*ESE 32", "*SRE 32", "FOO"}, "*STB?", "100", {}, {-113}},
    {"cls", {"FOO", "*ESE 255"}, "*CLS;*STB?;*ESR?;SYST:ERR:COUN?;*ESE?", "0;0;0;255", {}, {}},
    {"error_reply", {"SOUR1:VOLT 9", "FOO"}, "SYST:ERR?;:SYST:ERR?;:SYST:ERR?",
     "-222,\"Data out of range; 0 V to 5 V\";-113,\"Undefined header; FOO\";0,\"No error\"", {}, {}},
    {"error_count", {"FOO", "BAR"}, "SYST:ERR:COUN?", "2", {}, {-113, -113}},
};

class EngineTable : public ::testing::TestWithParam<Row> {};

// The earlier lines run first and are not judged, apart from errors they leave in the queue. Then
// model and frame count are noted, the line under test runs once, and the outcome is compared with
// the row and with what was noted. The checks are EXPECT, so one run can report several mismatches
// of a row.
TEST_P(EngineTable, RepliesSendsAndQueues)
{
    const Row& row = GetParam();
    RecordingSink sink;
    scpi::Engine engine(sink, kIdn);
    // Carries the error queue and the status registers from line to line, so the earlier lines and
    // the tested one must share it: esr_command_error reads the bit that FOO set before.
    scpi::Connection client;
    for (const std::string& line : row.before) {
        engine.execute(client, line);
    }
    // Plain auto makes a copy, taken after the earlier lines. A reference could follow the
    // engine's model and hide the change that the last check looks for.
    const auto before = engine.model();
    const size_t earlier = sink.frames.size();

    const scpi::LineResult r = engine.execute(client, row.line);

    // A failing line keeps the replies of the units before the error: error_skips_rest still
    // answers its first *IDN?, but not the one after FOO.
    EXPECT_EQ(r.reply, row.reply);
    // Leaves out the frames of the earlier lines. In the rst row SOUR1:VOLT 1 and OUTP2 OFF send
    // one each, so earlier is 2 and sent holds just (3,15,0). The cast gives the iterator a signed
    // offset.
    const std::vector<SentFrame> sent(sink.frames.begin() + static_cast<long>(earlier), sink.frames.end());
    EXPECT_EQ(sent, row.frames);
    std::vector<int> codes;
    for (const scpi::Connection::Error& e : client.errors) {
        codes.push_back(e.code);
        // at() throws for a code that isn't in kTexts, which fails the row, so a new error code
        // needs its text there first.
        const std::string& standard = kTexts.at(e.code);
        // Accepts the bare text, or the text followed by "; " and a detail. rfind with position 0
        // is a prefix test: "Data out of range; 0 V to 5 V" passes for -222.
        EXPECT_TRUE(e.text == standard || e.text.rfind(standard + "; ", 0) == 0) << e.text;
    }
    // Errors queued by the earlier lines count too, unless the tested line reads or clears them:
    // error_reply takes out both of its errors and expects an empty queue.
    EXPECT_EQ(codes, row.errors);
    EXPECT_EQ(r.sentFrame, !sent.empty());
    // The sink's converter is changed by frames alone, so an engine that altered its model without
    // sending, or sent without following, shows up here.
    EXPECT_EQ(engine.model(), sink.converter.channels()) << "the model did not follow the frames";
    // Compares the state before and after the line, not the steps between. min_max_def writes
    // 65535, 0, 65535 and 0 from a start of 0, so four frames go out and changedModel must still
    // be false. In trg_all_on three updates likewise change nothing.
    EXPECT_EQ(r.changedModel, engine.model() != before);
}

INSTANTIATE_TEST_SUITE_P(Rows, EngineTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

} // namespace
