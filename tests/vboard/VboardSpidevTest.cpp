// SPDX-License-Identifier: GPL-3.0-or-later
// The board's spidev devices, driven by a probe program as an ordinary
// user: every request and error as the kernel answers it, the clock each
// controller makes of a requested speed (on the wire and in the log), the
// chip select across transfers and messages, the failing message that
// --spidev-fail injects, and the Pi 5 board of --soc bcm2712.
#include "VcdTrace.h"
#include "BoardTable.h"
#include "VirtualBoard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using vboardtest::Args;
using vboardtest::BoardRun;
using vboardtest::VirtualBoard;

bool asNobody()
{
    return geteuid() == 0;
}

// The probe's output for `steps`: each step followed by its result.
std::string lines(const std::vector<std::pair<std::string, std::string>>& steps)
{
    std::string out;
    for (const auto& s : steps) {
        out += s.first + " " + s.second + "\n";
    }
    return out;
}

const std::string kDev0 = "open=/dev/spidev0.0";

struct RequestRow {
    std::string name;
    Args options; // of vboard
    std::vector<std::pair<std::string, std::string>> steps; // step, its result
};

VBOARD_TABLE(SpidevRequests, RequestRow);

TEST_P(SpidevRequests, AnswerAsTheKernel)
{
    const RequestRow& row = GetParam();
    static const VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    Args program = {"spidevprobe", kDev0};
    std::vector<std::pair<std::string, std::string>> expected = {{kDev0, "ok"}};
    for (const auto& s : row.steps) {
        program.push_back(s.first);
        expected.push_back(s);
    }
    Args options = {"--quiet"};
    options.insert(options.end(), row.options.begin(), row.options.end());
    const BoardRun r = b.run(options, program, asNobody());
    EXPECT_EQ(r.result.status, 0) << r.describe();
    EXPECT_EQ(r.result.out, lines(expected)) << r.describe();
}

const std::string kPi5 = "bcm2712";

// A message of `count` transfers of `one`.
std::string transfers(const std::string& one, int count)
{
    std::string message = "msg=" + one;
    for (int i = 1; i < count; ++i) {
        message += ";" + one;
    }
    return message;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, SpidevRequests, ::testing::Values(
    // The device as the boards' device trees give it: mode 0, 8 bits, 125 MHz.
    RequestRow{"defaults", {}, {{"rd-mode", "0"}, {"rd-mode32", "0"}, {"rd-lsb", "0"}, {"rd-bits", "8"}, {"rd-speed", "125000000"}}},
    // The chip selects are GPIO lines: spidev adds SPI_CS_HIGH to every mode
    // written and hides it from the mode read.
    RequestRow{"mode_written_and_read", {}, {{"wr-mode=3", "ok"}, {"rd-mode", "3"}, {"wr-mode32=0x4", "ok"}, {"rd-mode32", "0"}, {"rd-mode", "0"},
        {"wr-mode=0x41", "ok"}, {"rd-mode32", "65"}, {"wr-mode=0x07", "ok"}, {"rd-mode", "3"}, {"wr-mode=0", "ok"}, {"rd-mode32", "0"}}},
    // Refused bits leave the mode as it was.
    RequestRow{"mode_bits_the_bcm2835_lacks", {}, {{"wr-mode=1", "ok"},
        {"wr-mode=0x08", "EINVAL"}, {"wr-mode=0x20", "EINVAL"}, {"wr-mode=0x80", "EINVAL"},
        {"wr-mode32=0x1000", "EINVAL"}, {"wr-mode32=0x20000", "EINVAL"}, {"wr-mode32=0x8000", "EINVAL"}, {"rd-mode", "1"}}},
    // Dual, quad and octal lines are dropped with a warning by the core, not
    // refused; octal is not among the widths that may not go together.
    RequestRow{"multi_line_bits_dropped", {}, {{"wr-mode32=0x102", "ok"}, {"rd-mode32", "2"}, {"wr-mode32=0x2201", "ok"}, {"rd-mode32", "1"},
        {"wr-mode32=0x110", "EINVAL"}}},
    // Two widths in one direction are refused, and the mode stays.
    RequestRow{"two_line_widths_refused", {}, {{"wr-mode=1", "ok"}, {"wr-mode32=0x302", "EINVAL"}, {"wr-mode32=0xc00", "EINVAL"}, {"rd-mode", "1"},
        {"wr-mode32=0x500", "ok"}, {"rd-mode32", "0"}}},
    RequestRow{"lsb_first_refused", {}, {{"wr-lsb=1", "EINVAL"}, {"rd-lsb", "0"}, {"rd-mode", "0"}, {"wr-lsb=0", "ok"}}},
    RequestRow{"bits_per_word", {}, {{"wr-bits=16", "EINVAL"}, {"wr-bits=9", "EINVAL"}, {"rd-bits", "8"}, {"wr-bits=0", "ok"}, {"rd-bits", "8"}, {"wr-bits=8", "ok"}}},
    RequestRow{"max_speed", {}, {{"wr-speed=0", "EINVAL"}, {"rd-speed", "125000000"}, {"wr-speed=1000000", "ok"}, {"rd-speed", "1000000"}, {"wr-speed=4000000000", "ok"}, {"rd-speed", "4000000000"}}},
    // A duplicate is the same device; the last close forgets the speed.
    RequestRow{"dup_close_reopen", {}, {{"wr-speed=1000", "ok"}, {"dup", "ok"}, {"rd-speed", "1000"}, {"close", "ok"},
        {"rd-speed", "EBADF"}, {"msg=00", "EBADF"}, {kDev0, "ok"}, {"rd-speed", "125000000"}}},
    // dup2 and dup3 onto a descriptor that was another device: it becomes
    // this one.
    RequestRow{"dup2_dup3_onto_the_other_device", {}, {{"wr-speed=2000", "ok"}, {"open=/dev/spidev0.1", "ok"}, {"wr-speed=3000", "ok"},
        {"dup2=100", "ok"}, {"rd-speed", "3000"}, {kDev0, "ok"}, {"dup3=100", "ok"}, {"rd-speed", "2000"}, {"msg=00", "1 rx 00"}}},
    RequestRow{"unknown_requests", {}, {{"raw=5401", "ENOTTY"}, {"raw=80016b07", "ENOTTY"}, {"raw=80206b00", "ENOTTY"},
        {"raw=40016b00", "EINVAL"}, {"null=80016b01", "EFAULT"}, {"null=40046b04", "EFAULT"}, {"null=40206b00", "EFAULT"},
        {"null=80006b07", "ENOTTY"}, {"msg=", "0"}}},
    RequestRow{"buffers_the_program_may_not_use", {}, {{"badtx", "EFAULT"}, {"badrx", "EFAULT"}}},
    // bufsiz: 4096 bytes each way in one message.
    RequestRow{"message_sizes", {}, {{"msg=z4096", "4096"}, {"msg=z4097", "EMSGSIZE"}, {"msg=r4097", "EMSGSIZE"},
        {"msg=z2048;z2049", "EMSGSIZE"}, {"msg=z4096;r4096", "8192"}}},
    // Each transfer takes its length rounded up to 128 bytes of the buffer.
    RequestRow{"message_sizes_aligned", {}, {{transfers("z1", 32), "32"}, {transfers("z1", 33), "EMSGSIZE"}, {transfers("r1", 33), "EMSGSIZE"},
        {"msg=z3968;z1", "3969"}, {"msg=z3969;z1", "EMSGSIZE"}, {"msg=z3969;r1", "3970 rx 00"}}},
    RequestRow{"message_word_size", {}, {{"msg=308000,b=16", "EINVAL"}, {"msg=308000,b=8", "3 rx 00 00 00"}}},
    // Nothing behind CE1: MISO reads 0, even after a frame on CE0.
    RequestRow{"ce1_reads_zero", {}, {{"msg=ffffff", "3 rx 00 00 00"}, {"open=/dev/spidev0.1", "ok"}, {"msg=ffffff", "3 rx 00 00 00"}}},
    // The converter's SDO echoes what it took 32 clocks earlier.
    RequestRow{"read_back_echoes", {}, {{"msg=30800000", "4 rx 00 00 00 00"}, {"msg=000000", "3 rx 30 80 00"}}},
    // The bcm2835's three-wire mode takes one direction at a time.
    RequestRow{"three_wire_half_duplex", {}, {{"wr-mode=0x10", "ok"}, {"msg=a5", "EINVAL"}, {"msg=z1", "1"}, {"msg=r1", "1 rx 00"}}},
    // The RP1's controller has a loop mode but no three-wire one.
    RequestRow{"rp1_mode_bits", {"--soc", kPi5}, {{"wr-mode=0x10", "EINVAL"}, {"wr-mode=0x20", "ok"}, {"msg=a55a", "2 rx a5 5a"}, {"rd-speed", "125000000"}}},
    // Under another name, or opened by openat or fopen, the device is the
    // emulated one too (the machine has none: a real open would fail).
    RequestRow{"other_names", {}, {{"openat=/dev,spidev0.1", "ok"}, {"wr-speed=7", "ok"}, {"open=/dev/../dev/./spidev0.1", "ok"},
        {"rd-speed", "7"}, {"openat=/,dev/spidev0.0", "ok"}, {"rd-speed", "125000000"}}},
    RequestRow{"opened_by_fopen", {}, {{"dt=/dev/spidev0.0", ""}}},
    RequestRow{"device_tree_bcm2835", {}, {{"dt=/proc/device-tree/compatible", "raspberrypi,model-b|brcm,bcm2835|"}}},
    RequestRow{"device_tree_bcm2712", {"--soc", kPi5}, {{"dt=/proc/device-tree/compatible", "raspberrypi,5-model-b|brcm,bcm2712|"},
        {"dt=/proc/device-tree/soc/ranges", "ENOENT"}}},
    // The machine has no such device, and the board emulates only 0.0 and 0.1.
    RequestRow{"other_devices_untouched", {}, {{"open=/dev/spidev0.2", "ENOENT"}}},
    // A transfer without buffers is legal: spidev gives it no room in its
    // bounce buffers and the core clocks nothing for it, but counts its length.
    RequestRow{"bufferless_transfer_counts_its_length", {}, {{"msg=n3", "3"}, {"msg=n4096;z4096;r4096", "12288"},
        {"msg=n1,c", "1"}, {"msg=n2147483647;n1", "EMSGSIZE"}}},
    // The line widths are checked only for the direction a transfer has.
    RequestRow{"line_widths_only_where_there_is_a_buffer", {}, {{"msg=n3,t=2,r=4", "3"}, {"msg=z3,r=2", "3"}, {"msg=r3,t=4", "3 rx 00 00 00"},
        {"msg=308000,t=2", "EINVAL"}, {"msg=z3,t=2", "EINVAL"}, {"msg=r3,r=2", "EINVAL"}}},
    // A descriptor closed past close(3) is no longer the device, even when
    // /dev/null takes its number; the close was the last one, the speed goes.
    RequestRow{"fclose_then_dev_null_on_the_number", {}, {{"wr-speed=1000", "ok"}, {"fclose", "ok"}, {"devnull", "same"},
        {"msg=308000", "ENOTTY"}, {"rd-speed", "ENOTTY"}, {kDev0, "ok"}, {"rd-speed", "125000000"}}},
    RequestRow{"close_range_then_dev_null_on_the_number", {}, {{"closerange", "ok"}, {"devnull", "same"}, {"rd-mode", "ENOTTY"}}},
    // write(2) sends, read(2) clocks zeroes out and returns what MISO gave
    // (the echo of the frame), at most bufsiz bytes either way.
    RequestRow{"write_and_read", {}, {{"write=308000", "3"}, {"read=3", "3 00 30 80"}, {"read=0", "0"},
        {"write=" + std::string(2 * 4097, '0'), "EMSGSIZE"}, {"read=4097", "EMSGSIZE"}, {"read=4096", "4096 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}}},
    RequestRow{"write_and_read_need_their_access", {}, {{"openf=r,/dev/spidev0.0", "ok"}, {"write=00", "EBADF"}, {"read=1", "1 00"},
        {"openf=w,/dev/spidev0.0", "ok"}, {"read=1", "EBADF"}, {"write=00", "1"}}},
    // What the kernel refuses for a character device, and an O_PATH
    // descriptor that reaches no driver.
    RequestRow{"opens_the_kernel_refuses", {}, {{"open=/dev/spidev0.0/", "ENOTDIR"}, {"open=/dev/spidev0.1/.", "ENOTDIR"},
        {"openf=d,/dev/spidev0.0", "ENOTDIR"}, {"openf=x,/dev/spidev0.0", "EEXIST"}, {"openf=p,/dev/spidev0.0", "ok"},
        {"rd-mode", "EBADF"}, {"msg=308000", "EBADF"}, {"read=1", "EBADF"}}},
    // A device has no position, and its status flags show the access it
    // was opened with.
    RequestRow{"access_shown_and_no_position", {}, {{"getfl", "rw"}, {"seek", "ESPIPE"}, {"openf=r,/dev/spidev0.0", "ok"},
        {"getfl", "r"}, {"seek", "ESPIPE"}, {"dup", "ok"}, {"getfl", "r"}, {"write=00", "EBADF"}, {"openf=w,/dev/spidev0.1", "ok"},
        {"getfl", "w"}, {"openf=p,/dev/spidev0.0", "ok"}, {"getfl", "path"}, {"seek", "EBADF"}}},
    RequestRow{"names_show_character_devices", {}, {{"stat=/dev/spidev0.0", "chr"}, {"lstat=/dev/spidev0.1", "chr"},
        {"access=/dev/spidev0.0", "ok"}, {"stat=/dev/spidev0.0/", "ENOTDIR"}, {"stat=/dev/spidev0.2", "ENOENT"},
        {"statx=/dev/spidev0.1", "chr 153,1"}, {"statx=/dev/spidev0.0/", "ENOTDIR"}, {"fstat=fstat", "chr 153,0"},
        {"fstat=fstatat", "chr 153,0"}, {"fstat=statx", "chr 153,0"}}},
    // The failing message is counted in each process from 1: a forked
    // child starts its own count.
    RequestRow{"spidev_fail_counts_per_process", {"--spidev-fail", "2"}, {{"msg=308000", "3 rx 00 00 00"},
        {"fork-count=2", "child 3\nfork-count=2 child EIO"}, {"msg=308000", "EIO"}}}),
    ::vboardtest::RowName());
// clang-format on

// ---- the wire ---------------------------------------------------------------

struct WireRow {
    std::string name;
    Args options;                 // of vboard
    Args steps;                   // after opening /dev/spidev0.0
    std::vector<std::string> log; // vboard's lines, exactly
    std::string chipSelect;       // the line that the assertions are on
    std::vector<std::pair<unsigned, uint64_t>> assertions; // clocks, period (ns)
    bool sclkIdleLow = true;
};

VBOARD_TABLE(SpidevWire, WireRow);

TEST_P(SpidevWire, ClockAndChipSelectAsTheController)
{
    const WireRow& row = GetParam();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    Args options = {"--vcd", b.vcdPath(), "--state", b.statePath()};
    options.insert(options.end(), row.options.begin(), row.options.end());
    Args program = {"spidevprobe", kDev0};
    program.insert(program.end(), row.steps.begin(), row.steps.end());
    const BoardRun r = b.run(options, program, asNobody());
    EXPECT_EQ(r.result.status, 0) << r.describe();
    EXPECT_EQ(r.log, row.log) << r.describe();

    vcdtrace::Trace trace;
    std::string error;
    ASSERT_TRUE(vcdtrace::parse(b.vcdText(), trace, error)) << error;
    const auto found = vcdtrace::assertions(trace, row.chipSelect);
    ASSERT_EQ(found.size(), row.assertions.size());
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].clocks, row.assertions[i].first) << i;
        EXPECT_EQ(found[i].clockPeriod, row.assertions[i].second) << i;
        EXPECT_EQ(found[i].sclkIdleLow, row.sclkIdleLow) << i;
        if (row.sclkIdleLow) {
            EXPECT_FALSE(found[i].mosiChangedWhileHigh) << i; // mode 0: data changes on the falling edge
        }
    }
    EXPECT_TRUE(vcdtrace::assertions(trace, row.chipSelect == "CE0" ? "CE1" : "CE0").empty());
}

std::string frame(const std::string& head, const std::string& clock, const std::string& rest)
{
    return head + " : CE0 MOSI 30 80 00 MISO 00 00 00 mode 0, " + clock + ", 24 coups d'horloge en "
        + rest;
}

const std::string kLatched = " ; CNA : mot 0x308000 WRITE_TO_AND_UPDATE_N voie A valeur 32768";
const std::string kDev = "spidev0.0 (3 octets)";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, SpidevWire, ::testing::Values(
    WireRow{"bcm2835_1MHz", {}, {"msg=308000,s=1000000"}, {frame(kDev, "1 MHz (CDIV 250)", "24 µs" + kLatched)}, "CE0", {{24, 1000}}},
    WireRow{"bcm2835_31M25Hz", {}, {"msg=308000,s=31250000"}, {frame(kDev, "31.25 MHz (CDIV 8)", "768 ns" + kLatched)}, "CE0", {{24, 32}}},
    // Rounded to the even divider whose clock is at most the request.
    WireRow{"bcm2835_3MHz_rounded_down", {}, {"msg=308000,s=3000000"}, {frame(kDev, "2.97619 MHz (CDIV 84)", "8.064 µs" + kLatched)}, "CE0", {{24, 336}}},
    // speed_hz 0: the device's speed, 125 MHz, or the one WR_MAX_SPEED_HZ set.
    WireRow{"bcm2835_device_speed", {}, {"msg=308000"}, {frame(kDev, "125 MHz (CDIV 2)", "192 ns" + kLatched)}, "CE0", {{24, 8}}},
    WireRow{"bcm2835_written_speed", {}, {"wr-speed=1000000", "msg=308000"}, {frame(kDev, "1 MHz (CDIV 250)", "24 µs" + kLatched)}, "CE0", {{24, 1000}}},
    // Above the fastest: CDIV 2; below the slowest: CDIV 0, that is 65536.
    WireRow{"bcm2835_above_fastest", {}, {"msg=308000,s=200000000"}, {frame(kDev, "125 MHz (CDIV 2)", "192 ns" + kLatched)}, "CE0", {{24, 8}}},
    WireRow{"bcm2835_below_slowest", {}, {"msg=308000,s=1000"}, {frame(kDev, "3.8147 kHz (CDIV 0)", "6.29146 ms" + kLatched)}, "CE0", {{24, 262144}}},
    WireRow{"rp1_1MHz", {"--soc", "bcm2712"}, {"msg=308000,s=1000000"}, {frame(kDev, "1 MHz (SCKDV 200)", "24 µs" + kLatched)}, "CE0", {{24, 1000}}},
    WireRow{"rp1_31M25Hz_rounded_down", {"--soc", "bcm2712"}, {"msg=308000,s=31250000"}, {frame(kDev, "25 MHz (SCKDV 8)", "960 ns" + kLatched)}, "CE0", {{24, 40}}},
    WireRow{"rp1_device_speed", {"--soc", "bcm2712"}, {"msg=308000"}, {frame(kDev, "100 MHz (SCKDV 2)", "240 ns" + kLatched)}, "CE0", {{24, 10}}},
    // The 16-bit divider wraps below 3052 Hz, as spi-dw computes it.
    WireRow{"rp1_below_slowest_wraps", {"--soc", "bcm2712"}, {"msg=308000,s=3051"}, {frame(kDev, "11.1111 MHz (SCKDV 18)", "2.16 µs" + kLatched)}, "CE0", {{24, 90}}},
    WireRow{"rp1_above_fastest", {"--soc", "bcm2712"}, {"msg=308000,s=4000000000"}, {frame(kDev, "100 MHz (SCKDV 2)", "240 ns" + kLatched)}, "CE0", {{24, 10}}},
    // Transfers of one message share one assertion unless cs_change
    // releases the select between them; on the last transfer, cs_change
    // keeps it for the next message. Released after one byte, the
    // converter executes the 8 bits it took.
    WireRow{"transfers_share_the_select", {}, {"msg=3080,s=1000000;00,s=1000000"}, {frame("spidev0.0 (2+1 octets)", "1 MHz (CDIV 250)", "24 µs" + kLatched)}, "CE0", {{24, 1000}}},
    WireRow{"cs_change_between_transfers", {}, {"msg=30,s=1000000,c;8000,s=1000000"},
        {"spidev0.0 (1 octet) : CE0 MOSI 30 MISO 00 mode 0, 1 MHz (CDIV 250), 8 coups d'horloge en 8 µs ; CNA : mot 0x000030 après 8 fronts WRITE_TO_INPUT_REGISTER_N voie A valeur 48",
         "spidev0.0 (2 octets) : CE0 MOSI 80 00 MISO 00 00 mode 0, 1 MHz (CDIV 250), 16 coups d'horloge en 16 µs ; CNA : mot 0x308000 après 16 fronts WRITE_TO_AND_UPDATE_N voie A valeur 32768"},
        "CE0", {{8, 1000}, {16, 1000}}},
    WireRow{"cs_change_on_the_last_keeps_the_select", {}, {"msg=30,s=1000000,c", "msg=8000,s=1000000"}, {frame("spidev0.0 (1+2 octets)", "1 MHz (CDIV 250)", "24 µs" + kLatched)}, "CE0", {{24, 1000}}},
    // A select still held comes to rest at the end of the process, not at
    // the last close (see SpidevChipSelect below).
    WireRow{"held_select_kept_past_the_last_close", {}, {"msg=308000,s=1000000,c", "close", "open=/dev/spidev0.1"}, {frame(kDev, "1 MHz (CDIV 250)", "24 µs" + kLatched)}, "CE0", {{24, 1000}}},
    WireRow{"held_select_released_at_exit", {}, {"msg=308000,s=1000000,c"}, {frame(kDev, "1 MHz (CDIV 250)", "24 µs" + kLatched)}, "CE0", {{24, 1000}}},
    // SPI_CS_HIGH leaves the select active low on the wire.
    WireRow{"cs_high_stays_active_low", {}, {"wr-mode=4", "msg=308000,s=1000000"}, {frame(kDev, "1 MHz (CDIV 250)", "24 µs" + kLatched)}, "CE0", {{24, 1000}}},
    WireRow{"mode3", {}, {"wr-mode=3", "msg=308000,s=1000000"},
        {"spidev0.0 (3 octets) : CE0 MOSI 30 80 00 MISO 00 00 00 mode 3, 1 MHz (CDIV 250), 24 coups d'horloge en 24 µs" + kLatched}, "CE0", {{24, 1000}}, false},
    WireRow{"ce1_nothing_behind", {}, {"open=/dev/spidev0.1", "msg=308000,s=1000000"},
        {"spidev0.1 (3 octets) : CE1 MOSI 30 80 00 MISO 00 00 00 mode 0, 1 MHz (CDIV 250), 24 coups d'horloge en 24 µs ; CNA : non sélectionné"}, "CE1", {{24, 1000}}},
    // An unreadable tx_buf stops the message before the wire; an
    // unwritable rx_buf only after it, as spidev copies the bytes out last.
    WireRow{"unusable_buffers", {}, {"wr-speed=1000000", "badtx", "badrx"}, {frame(kDev, "1 MHz (CDIV 250)", "24 µs" + kLatched)}, "CE0", {{24, 1000}}},
    // The N-th message fails with EIO and puts nothing on the wire.
    WireRow{"injected_failure", {"--spidev-fail", "2"}, {"msg=308000,s=1000000", "msg=308000,s=1000000", "msg=308000,s=1000000"},
        {frame(kDev, "1 MHz (CDIV 250)", "24 µs" + kLatched),
         "spidev0.0 : message 2 en échec (EIO, --spidev-fail), rien sur le fil",
         "spidev0.0 (3 octets) : CE0 MOSI 30 80 00 MISO 00 30 80 mode 0, 1 MHz (CDIV 250), 24 coups d'horloge en 24 µs" + kLatched},
        "CE0", {{24, 1000}, {24, 1000}}}),
    ::vboardtest::RowName());
// clang-format on

// The converter's state file after a spidev frame, as after one on SPI0.
TEST(SpidevConverter, LatchesTheFrameInTheStateFile)
{
    VBOARD_REQUIRE_SUPPORT();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const BoardRun r = b.run({"--quiet", "--state", b.statePath()},
                             {"spidevprobe", kDev0, "msg=308000,s=1000000"}, asNobody());
    ASSERT_EQ(r.result.status, 0) << r.describe();
    const nlohmann::json state = nlohmann::json::parse(b.stateText());
    EXPECT_EQ(state["channels"][0].value("dac", -1), 32768) << b.stateText();
    EXPECT_EQ(state.value("shift_register", 0u), 0x308000u);
}

// A BCM2835 program on a Pi 5 board: no peripheral block behind /dev/mem,
// the bcm2835 library's set-up fails and nothing reaches the wire.
TEST(SpidevPi5, NoBcm2835PeripheralsBehindDevMem)
{
    VBOARD_REQUIRE_SUPPORT();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const BoardRun r = b.run({"--soc", "bcm2712", "--vcd", b.vcdPath(), "--state", b.statePath()},
                             {"spiprobe", "30", "80", "00"}, asNobody());
    EXPECT_EQ(r.result.status, 255) << r.describe();
    EXPECT_EQ(r.result.out, "bcm2835_init failed\n") << r.describe();
    EXPECT_EQ(r.log, std::vector<std::string>{
        "carte BCM2712 : pas de bloc de périphériques BCM2835, /dev/mem refusé"}) << r.describe();
    EXPECT_EQ(b.vcdText(), "");
    EXPECT_EQ(b.stateText(), "");
}

// Under a limit on the size of the files written (1 MiB, bash's blocks):
// a board that writes without bound is stopped, rather than the disk.
const Args kFileSizeLimit = {"bash", "-c", "ulimit -f 1024; exec \"$@\"", "bash"};

// A transfer without buffers of any length clocks nothing: the call
// returns its length at once, the shift register keeps the frame before
// (the select alone pulses, and the converter executes what it holds, as
// on any rise of CS/LD), the VCD shows the select without clocks and the
// log says what the kernel's would.
TEST(SpidevBounds, BufferlessTransferClocksNothing)
{
    VBOARD_REQUIRE_SUPPORT();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const BoardRun r = b.run({"--vcd", b.vcdPath(), "--state", b.statePath()},
                             {"spidevprobe", kDev0, "msg=308000,s=1000000", "msg=n3", "msg=n2147483647"}, asNobody(),
                             kFileSizeLimit);
    ASSERT_EQ(r.result.status, 0) << r.describe();
    EXPECT_EQ(r.result.out, lines({{kDev0, "ok"}, {"msg=308000,s=1000000", "3 rx 00 00 00"}, {"msg=n3", "3"},
                                   {"msg=n2147483647", "2147483647"}}));
    const std::string clockless = "spidev0.0 (0 octets) : CE0 MOSI - MISO - mode 0, 125 MHz (CDIV 2), 0 coups d'horloge "
                                  "en 0 ns ; CNA : mot 0x308000 après 0 fronts WRITE_TO_AND_UPDATE_N voie A valeur 32768";
    EXPECT_EQ(r.log, (std::vector<std::string>{frame(kDev, "1 MHz (CDIV 250)", "24 µs" + kLatched),
        "spidev0.0 : transfert sans tampon de 3 octets, rien sur le fil", clockless,
        "spidev0.0 : transfert sans tampon de 2147483647 octets, rien sur le fil", clockless})) << r.describe();
    const nlohmann::json state = nlohmann::json::parse(b.stateText());
    EXPECT_EQ(state.value("shift_register", 0u), 0x308000u) << b.stateText();
    EXPECT_EQ(state["channels"][0].value("dac", -1), 32768) << b.stateText();
    vcdtrace::Trace trace;
    std::string error;
    ASSERT_TRUE(vcdtrace::parse(b.vcdText(), trace, error)) << error;
    const auto found = vcdtrace::assertions(trace, "CE0");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].clocks, 24u);
    EXPECT_EQ(found[1].clocks, 0u);
    EXPECT_EQ(found[2].clocks, 0u);
    EXPECT_LT(b.vcdText().size(), 4096u);
}

// A select held by cs_change across many messages makes one log line of
// bounded size, which says what it left out.
TEST(SpidevBounds, SelectHeldAcrossMessagesLogsABoundedLine)
{
    VBOARD_REQUIRE_SUPPORT();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const BoardRun r = b.run({"--state", b.statePath()}, {"spidevprobe", kDev0, "repeat=600,z4096,c"},
                             asNobody(), kFileSizeLimit);
    ASSERT_EQ(r.result.status, 0) << r.describe();
    EXPECT_EQ(r.result.out, lines({{kDev0, "ok"}, {"repeat=600,z4096,c", "600"}}));
    ASSERT_EQ(r.log.size(), 1u) << r.describe().substr(0, 2000);
    const std::string& line = r.log[0];
    EXPECT_LT(line.size(), 64u * 1024);
    EXPECT_NE(line.find("+4096+... octets) : CE0 MOSI 00 00"), std::string::npos) << line.substr(0, 200);
    EXPECT_NE(line.find(" (+2449408 octets) MISO "), std::string::npos);
    EXPECT_NE(line.find(", 19660800 coups d'horloge en "), std::string::npos);
}

// fork from a threaded program, whichever device it uses: the children
// get their locks free and send at once, and a child that does nothing
// never holds its parent.
TEST(SpidevFork, ChildrenOfAThreadedProgramHaveTheirOwnLocks)
{
    VBOARD_REQUIRE_SUPPORT();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const BoardRun r = b.run({"--quiet", "--state", b.statePath()},
                             {"spidevprobe", kDev0, "fork-busy=20", "fork-idle=3"}, asNobody());
    ASSERT_EQ(r.result.status, 0) << r.describe();
    EXPECT_EQ(r.result.out, lines({{kDev0, "ok"}, {"fork-busy=20", "20"}, {"fork-idle=3", "3"}}));
    EXPECT_EQ(r.log, std::vector<std::string>{}) << r.describe();
}

// A forked child starts with no select held (one held at the fork stays
// its parent's), and a select it leaves held comes to rest when it ends,
// as the board's own process does: its frame reaches the converter, which
// the parent's select kept selected (48 edges, the parent's word on SDO).
TEST(SpidevFork, AChildsHeldSelectComesToRestAtItsEnd)
{
    VBOARD_REQUIRE_SUPPORT();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const BoardRun r = b.run({"--state", b.statePath()}, {"spidevprobe", kDev0, "msg=308000,s=1000000,c", "fork-held"},
                             asNobody());
    ASSERT_EQ(r.result.status, 0) << r.describe();
    EXPECT_EQ(r.result.out, lines({{kDev0, "ok"}, {"msg=308000,s=1000000,c", "3 rx 00 00 00"}, {"fork-held", "ok"}}));
    EXPECT_EQ(r.log, (std::vector<std::string>{
        "spidev0.0 (3 octets) : CE0 MOSI 30 80 00 MISO 00 30 80 mode 0, 1 MHz (CDIV 250), 24 coups d'horloge en 24 µs ; CNA : mot 0x308000 après 48 fronts WRITE_TO_AND_UPDATE_N voie A valeur 32768",
        frame(kDev, "1 MHz (CDIV 250)", "24 µs" + kLatched)})) << r.describe();
    const nlohmann::json state = nlohmann::json::parse(b.stateText());
    EXPECT_EQ(state["channels"][0].value("dac", -1), 32768) << b.stateText();
}

// A descriptor inherited through execve is the device in the new
// program (whose device state starts afresh: it belongs to each process).
TEST(SpidevDescriptors, InheritedThroughExec)
{
    VBOARD_REQUIRE_SUPPORT();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const BoardRun r = b.run({"--quiet"}, {"spidevprobe", kDev0, "wr-speed=1000", "exec", "rd-speed", "msg=308000"},
                             asNobody());
    ASSERT_EQ(r.result.status, 0) << r.describe();
    const std::string out = r.result.out;
    const size_t fdLine = out.find("\nfd=");
    ASSERT_NE(fdLine, std::string::npos) << out;
    EXPECT_EQ(out.substr(0, fdLine + 1), lines({{kDev0, "ok"}, {"wr-speed=1000", "ok"}, {"exec", "ok"}}));
    EXPECT_EQ(out.substr(out.find('\n', fdLine + 1) + 1), lines({{"rd-speed", "125000000"}, {"msg=308000", "3 rx 00 00 00"}}));
    EXPECT_NE(out.find(" ok\n", fdLine), std::string::npos);
}

// The access a descriptor was opened with goes with it through execve:
// the new program may read a device opened for reading, not write to it,
// and the other way round.
TEST(SpidevDescriptors, InheritedThroughExecWithItsAccess)
{
    VBOARD_REQUIRE_SUPPORT();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> cases = {
        {"r", {{"getfl", "r"}, {"write=308000", "EBADF"}, {"read=1", "1 00"}}},
        {"w", {{"getfl", "w"}, {"read=1", "EBADF"}, {"write=308000", "3"}}},
    };
    for (const auto& [access, after] : cases) {
        const std::string opened = "openf=" + access + ",/dev/spidev0.0";
        Args program = {"spidevprobe", opened, "exec"};
        for (const auto& step : after) {
            program.push_back(step.first);
        }
        const BoardRun r = b.run({"--quiet"}, program, asNobody());
        ASSERT_EQ(r.result.status, 0) << r.describe();
        const std::string out = r.result.out;
        const size_t fdLine = out.find("\nfd=");
        ASSERT_NE(fdLine, std::string::npos) << out;
        EXPECT_EQ(out.substr(0, fdLine + 1), lines({{opened, "ok"}, {"exec", "ok"}}));
        EXPECT_EQ(out.substr(out.find('\n', fdLine + 1) + 1), lines(after)) << access;
    }
}

// The run's folder (the converter's state when --state is not given, its
// lock, the spidev stand-ins) goes with the run: nothing is left in TMPDIR.
TEST(RunFolder, LeavesNothingBehind)
{
    VBOARD_REQUIRE_SUPPORT();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const std::string runs = b.work() + "/runs";
    ASSERT_EQ(mkdir(runs.c_str(), 0777), 0);
    chmod(runs.c_str(), 0777);
    const BoardRun r = b.run({"--quiet"}, {"spidevprobe", kDev0, "msg=308000", "sub=open=/dev/spidev0.1+write=00"},
                             asNobody(), {"env", "TMPDIR=" + runs});
    ASSERT_EQ(r.result.status, 0) << r.describe();
    const std::vector<std::string> left = testsupport::namesIn(runs);
    EXPECT_EQ(left, std::vector<std::string>{});
    for (const std::string& name : left) {
        const std::string folder = runs + "/" + name;
        unlink((folder + "/.state.json.lock").c_str());
        rmdir(folder.c_str());
    }
    rmdir(runs.c_str());
}

// A descriptor passed over a socket (SCM_RIGHTS) to a program that never
// opened the device is the device there too.
TEST(SpidevDescriptors, PassedOverASocket)
{
    VBOARD_REQUIRE_SUPPORT();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const BoardRun r = b.run({"--quiet"}, {"spidevprobe", kDev0, "passed=read=1+rd-speed+msg=308000"}, asNobody());
    ASSERT_EQ(r.result.status, 0) << r.describe();
    EXPECT_EQ(r.result.out, "open=/dev/spidev0.0 ok\nrecv ok\n"
                            + lines({{"read=1", "1 00"}, {"rd-speed", "125000000"}, {"msg=308000", "3 rx 00 00 00"}}));
}

// flock(2) on the device between the processes of one board: an
// exclusive holder makes a shared request without waiting fail.
TEST(SpidevDescriptors, FlockAcrossProcessesOfOneBoard)
{
    VBOARD_REQUIRE_SUPPORT();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const std::string other = "sub=open=/dev/spidev0.0+flock=sh-nb";
    const BoardRun r = b.run({"--quiet"}, {"spidevprobe", kDev0, "flock=ex", other, "flock=un", other}, asNobody());
    ASSERT_EQ(r.result.status, 0) << r.describe();
    EXPECT_EQ(r.result.out, lines({{kDev0, "ok"}, {"flock=ex", "ok"}, {kDev0, "ok"}, {"flock=sh-nb", "EWOULDBLOCK"},
                                   {"flock=un", "ok"}, {kDev0, "ok"}, {"flock=sh-nb", "ok"}}));
}

// A select that cs_change left asserted stays so at the last close and
// across a message to the other device, as the kernel leaves it: the
// converter, still selected, takes CE1's clocks too and drives MISO for
// them; the line comes to rest when the process ends.
TEST(SpidevChipSelect, HeldSelectStaysAcrossTheOtherDeviceAndTheLastClose)
{
    VBOARD_REQUIRE_SUPPORT();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const BoardRun r = b.run({"--vcd", b.vcdPath(), "--state", b.statePath()},
                             {"spidevprobe", kDev0, "msg=308000,s=1000000,c", "close", "open=/dev/spidev0.1",
                              "msg=ffffff,s=1000000"},
                             asNobody());
    ASSERT_EQ(r.result.status, 0) << r.describe();
    EXPECT_EQ(r.result.out, lines({{kDev0, "ok"}, {"msg=308000,s=1000000,c", "3 rx 00 00 00"}, {"close", "ok"},
                                   {"open=/dev/spidev0.1", "ok"}, {"msg=ffffff,s=1000000", "3 rx 00 30 80"}}));
    EXPECT_EQ(r.log, (std::vector<std::string>{
        "spidev0.1 (3 octets) : CE1 MOSI ff ff ff MISO 00 30 80 mode 0, 1 MHz (CDIV 250), 24 coups d'horloge en 24 µs ; CNA : non sélectionné",
        "spidev0.0 (3 octets) : CE0 MOSI 30 80 00 MISO 00 00 00 mode 0, 1 MHz (CDIV 250), 24 coups d'horloge en 24 µs ; CNA : mot 0xffffff après 48 fronts, sans effet"}))
        << r.describe();
    vcdtrace::Trace trace;
    std::string error;
    ASSERT_TRUE(vcdtrace::parse(b.vcdText(), trace, error)) << error;
    const auto ce0 = vcdtrace::assertions(trace, "CE0");
    const auto ce1 = vcdtrace::assertions(trace, "CE1");
    ASSERT_EQ(ce0.size(), 1u);
    ASSERT_EQ(ce1.size(), 1u);
    EXPECT_EQ(ce0[0].clocks, 48u);
    EXPECT_EQ(ce1[0].clocks, 24u);
}

} // namespace
