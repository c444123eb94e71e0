// SPDX-License-Identifier: GPL-3.0-or-later
// The hardware-path table of voltset: one row per command line, with what
// the program prints, its exit status and what reaches the bus. The
// virtual board runs it with the shipped program (tests/vboard); the
// stand-in bus runs it where the virtual board cannot (VoltsetBusTest).
#pragma once

#include "Expected.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace hwpath {

namespace ex = voltset_expected;
using Args = std::vector<std::string>;

// What the bus saw: no call at all, the set-up alone, the set-up with a
// refused spi_begin, or the set-up and one frame.
enum class Bus { None, SetUpOnly, SpiRefused, Frame };

// Standard error: empty, exactly `err`, or the option parser's own
// diagnostic (its wording is the platform's, so only non-empty).
enum class Err { Empty, Exact, Diagnostic };

struct Row {
    std::string name;
    Args args;
    int status;
    std::string out;
    Err errKind;
    std::string err;
    Bus bus;
    uint32_t frame = 0;
    uint32_t readBack = 0;
    std::vector<std::string> env = {};
    std::string argv0 = "";
};

/// Checks what a run of `row` printed and how it ended.
inline void expectProgramResult(const Row& row, int status, const std::string& out,
                                const std::string& err, const std::string& seen)
{
    EXPECT_EQ(status, row.status) << seen;
    EXPECT_EQ(out, row.out) << seen;
    switch (row.errKind) {
    case Err::Empty:
        EXPECT_EQ(err, "") << seen;
        break;
    case Err::Exact:
        EXPECT_EQ(err, row.err) << seen;
        break;
    case Err::Diagnostic:
        EXPECT_NE(err, "") << seen;
        break;
    }
}

inline std::ostream& operator<<(std::ostream& os, const Row& row)
{
    return os << row.name;
}

inline Row sends(std::string name, Args args, int cmd, int ch, std::string value, uint32_t frame)
{
    return Row{std::move(name), std::move(args), 0, ex::trace(cmd, ch, value),
               Err::Empty, "", Bus::Frame, frame, frame};
}

// Ends while the options are read: status 1 and no bus call.
inline Row optionError(std::string name, Args args, std::string out, Err errKind = Err::Empty,
                       std::string err = "")
{
    return Row{std::move(name), std::move(args), 1, std::move(out), errKind, std::move(err),
               Bus::None};
}

inline Row unknownCommand(std::string name, Args args)
{
    return Row{std::move(name), std::move(args), 1, ex::kUnknownCommand, Err::Empty, "",
               Bus::SetUpOnly};
}

inline const std::string v8000 = "32768 (0x8000) -> 2.50004 V";
inline const std::string vZero = "0 (0) -> 0       V";
inline const std::string vFull = "65535 (0xffff) -> 5       V";

/// The table, for `program` run as argv[0] (the name the usage text shows).
inline std::vector<Row> rows(const std::string& program)
{
    const auto usageError = [&program](std::string name, Args args, Err errKind,
                                       std::string err = "") {
        return optionError(std::move(name), std::move(args), ex::usage(program), errKind,
                           std::move(err));
    };
    // clang-format off
    std::vector<Row> table = {
    // One frame per run, for each command.
    sends("c3_n0_d0x8000", {"-c", "3", "-n", "0", "-d", "0x8000"}, 3, 0, v8000, 0x308000),
    sends("c0_n15_d100", {"-c", "0", "-n", "15", "-d", "100"}, 0, 15, "100 (0x64) -> 0.00762951V", 0x0F0064),
    sends("c1_n7_data_ignored", {"-c", "1", "-n", "7", "-d", "1234"}, 1, 7, "", 0x170000),
    sends("c2_n15_d0x1234", {"-c", "2", "-n", "15", "-d", "0x1234"}, 2, 15, "4660 (0x1234) -> 0.355535V", 0x2F1234),
    sends("c4_n15", {"-c", "4", "-n", "15", "-d", "5"}, 4, 15, "", 0x4F0000),
    sends("c0_n6_d1", {"-c", "0", "-n", "6", "-d", "1"}, 0, 6, "1 (0x1) -> 7.62951e-05V", 0x060001),
    // Without -d the data commands send 0.
    sends("no_d_c0", {"-c", "0", "-n", "0"}, 0, 0, vZero, 0x000000),
    sends("no_d_c2", {"-c", "2", "-n", "15"}, 2, 15, vZero, 0x2F0000),
    sends("no_d_c3", {"-c", "3", "-n", "7"}, 3, 7, vZero, 0x370000),
    // Data conversion: only the low 16 bits go out.
    sends("d_70000", {"-c", "0", "-n", "1", "-d", "70000"}, 0, 1, "4464 (0x1170) -> 0.340581V", 0x011170),
    sends("d_minus1", {"-c", "0", "-n", "0", "-d", "-1"}, 0, 0, vFull, 0x00FFFF),
    sends("d_65536", {"-c", "0", "-n", "0", "-d", "65536"}, 0, 0, vZero, 0x000000),
    sends("d_hex_20000", {"-c", "0", "-n", "0", "-d", "0x20000"}, 0, 0, vZero, 0x000000),
    sends("d_hex_minus1", {"-c", "0", "-n", "0", "-d", "0x-1"}, 0, 0, vFull, 0x00FFFF),
    sends("d_int32_max", {"-c", "0", "-n", "0", "-d", "2147483647"}, 0, 0, vFull, 0x00FFFF),
    sends("d_int32_min", {"-c", "0", "-n", "0", "-d", "-2147483648"}, 0, 0, vZero, 0x000000),
    sends("d_upper_X_is_decimal", {"-c", "0", "-n", "0", "-d", "0X10"}, 0, 0, vZero, 0x000000),
    sends("d_blank_before_0x_is_decimal", {"-c", "0", "-n", "0", "-d", " 0x10"}, 0, 0, vZero, 0x000000),
    sends("d_trailing_junk", {"-c", "0", "-n", "0", "-d", "12abc"}, 0, 0, "12 (0xc) -> 0.000915541V", 0x00000C),
    sends("d_second_prefix", {"-c", "0", "-n", "0", "-d", "0x0x10"}, 0, 0, "16 (0x10) -> 0.00122072V", 0x000010),
    sends("d_0", {"-c", "3", "-n", "0", "-d", "0"}, 3, 0, vZero, 0x300000),
    sends("d_0x0", {"-c", "3", "-n", "0", "-d", "0x0"}, 3, 0, vZero, 0x300000),
    optionError("d_2147483648", {"-c", "0", "-n", "0", "-d", "2147483648"}, "", Err::Exact, ex::kOutOfRange),
    optionError("d_minus2147483649", {"-c", "0", "-n", "0", "-d", "-2147483649"}, "", Err::Exact, ex::kOutOfRange),
    optionError("d_0x80000000", {"-c", "0", "-n", "0", "-d", "0x80000000"}, "", Err::Exact, ex::kOutOfRange),
    optionError("d_4294967296", {"-c", "0", "-n", "0", "-d", "4294967296"}, "", Err::Exact, ex::kOutOfRange),
    optionError("d_0x_alone", {"-c", "0", "-n", "0", "-d", "0x"}, "", Err::Exact, ex::kNoDigits),
    optionError("d_abc", {"-c", "0", "-n", "0", "-d", "abc"}, "", Err::Exact, ex::kNoDigits),
    optionError("d_empty", {"-c", "0", "-n", "0", "-d", ""}, "", Err::Exact, ex::kNoDigits),
    optionError("d_minus_alone", {"-c", "0", "-n", "0", "-d", "-"}, "", Err::Exact, ex::kNoDigits),
    optionError("d_junk_with_c1", {"-c", "1", "-n", "2", "-d", "junk"}, "", Err::Exact, ex::kNoDigits),
    // Channel numbers: checked as they come, before any driver exists.
    optionError("n_8", {"-c", "3", "-n", "8"}, ex::kInvalidDac),
    optionError("n_16", {"-c", "3", "-n", "16"}, ex::kInvalidDac),
    optionError("n_minus1", {"-c", "3", "-n", "-1"}, ex::kInvalidDac),
    optionError("n_4294967296", {"-c", "3", "-n", "4294967296"}, ex::kInvalidDac),
    optionError("n_4294967297", {"-c", "3", "-n", "4294967297"}, ex::kInvalidDac),
    optionError("n_minus4294967296", {"-c", "3", "-n", "-4294967296"}, ex::kInvalidDac),
    sends("n_abc_is_0", {"-c", "1", "-n", "abc"}, 1, 0, "", 0x100000),
    sends("n_3_9_is_3", {"-c", "1", "-n", "3.9"}, 1, 3, "", 0x130000),
    sends("n_0x5_is_0", {"-c", "1", "-n", "0x5"}, 1, 0, "", 0x100000),
    // Command numbers: checked only once the driver is set up.
    unknownCommand("c_15", {"-c", "15", "-n", "0"}),
    unknownCommand("c_5", {"-c", "5", "-n", "0"}),
    unknownCommand("c_minus1", {"-c", "-1", "-n", "0"}),
    unknownCommand("c_4294967296", {"-c", "4294967296", "-n", "0"}),
    unknownCommand("c_4294967299", {"-c", "4294967299", "-n", "0"}),
    sends("c_abc_is_0", {"-c", "abc", "-n", "0", "-d", "0x8000"}, 0, 0, v8000, 0x008000),
    // Usage text and parser problems.
    usageError("help", {"--help"}, Err::Empty),
    usageError("help_abbreviated", {"--h"}, Err::Empty),
    usageError("help_after_options", {"-c", "3", "-n", "0", "--help"}, Err::Empty),
    usageError("h_is_unknown", {"-h"}, Err::Diagnostic),
    usageError("unknown_then_bad_dac", {"-x", "-n", "9"}, Err::Diagnostic),
    optionError("bad_dac_then_unknown", {"-n", "9", "-x"}, ex::kInvalidDac),
    usageError("missing_argument", {"-n", "0", "-c"}, Err::Diagnostic),
    usageError("argument_to_simulator", {"--simulator=1", "-c", "3", "-n", "0"}, Err::Diagnostic),
    usageError("missing_c", {"-n", "0", "-d", "1"}, Err::Exact, "Option manquante : -c\n"),
    usageError("missing_n", {"-c", "3", "-d", "1"}, Err::Exact, "Option manquante : -n\n"),
    usageError("missing_both", {}, Err::Exact, "Option manquante : -c\n"),
    optionError("first_fault_decides", {"-c", "3", "-d", "abc", "-n", "8"}, "", Err::Exact, ex::kNoDigits),
    // Option syntax.
    sends("attached", {"-c3", "-n0", "-d0x8000"}, 3, 0, v8000, 0x308000),
    sends("long_equals", {"--cmd=3", "--numdac=0", "--data=0x8000"}, 3, 0, v8000, 0x308000),
    sends("long_words", {"--cmd", "3", "--numdac", "0", "--data", "0x8000"}, 3, 0, v8000, 0x308000),
    sends("abbreviations", {"--c", "3", "--n", "0", "--d", "0x8000"}, 3, 0, v8000, 0x308000),
    sends("words_ignored", {"foo", "-c", "3", "bar", "-n", "0", "-d", "0x8000", "baz"}, 3, 0, v8000, 0x308000),
    sends("double_dash_ends_options", {"-c", "3", "-n", "0", "--", "-d", "0x8000", "-n", "9", "-x"}, 3, 0, vZero, 0x300000),
    sends("later_options_win", {"-c", "4", "-c", "0", "-n", "2", "-n", "3", "-d", "9", "-d", "3"}, 0, 3, "3 (0x3) -> 0.000228885V", 0x030003),
    optionError("later_bad_dac_fails", {"-c", "3", "-n", "3", "-n", "9"}, ex::kInvalidDac)
    };
    // clang-format on
    for (Row& row : table) {
        row.argv0 = program;
    }
    return table;
}

} // namespace hwpath
