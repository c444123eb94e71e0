// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual board for tests: vboard, its emulation library, the shipped
// voltset and voltseq with libdacdrive and the probe program, copied in the installed
// layout to a fresh folder that an unprivileged user can reach, plus a
// work folder for the state file and the VCD. run() splits vboard's log
// (the lines "vboard: ...") from the rest of standard error.
#pragma once

#include <testsupport/Process.h>

#include <string>
#include <vector>

namespace vboardtest {

using Args = std::vector<std::string>;

struct BoardRun {
    testsupport::ProcessResult result;
    std::vector<std::string> log; // vboard's lines, prefix removed
    std::string otherErr;         // standard error without them
    std::string describe() const;
};

class VirtualBoard {
public:
    VirtualBoard();
    ~VirtualBoard();
    VirtualBoard(const VirtualBoard&) = delete;
    VirtualBoard& operator=(const VirtualBoard&) = delete;

    bool ok() const { return !root_.empty() && !work_.empty(); }
    const std::string& error() const { return error_; }

    /// A program of the copy: "vboard", "voltset", "voltseq", "spiprobe",
    /// "spiprobe-hidden", "openprobe", "mapprobe", "spidevprobe",
    /// "ordinary-probe", "share-probe".
    std::string bin(const std::string& name) const;
    /// The copy's emulation library, where vboard looks for it.
    std::string emulationLibrary() const { return root_ + "/" + VBOARD_EMU_RELPATH; }
    std::string statePath() const { return work_ + "/state.json"; }
    std::string vcdPath() const { return work_ + "/wire.vcd"; }
    const std::string& work() const { return work_; }

    /// vboard OPTIONS PROGRAM ARGS, with the copy's bin folder first on PATH;
    /// `wrapper` (strace ...) runs vboard when given.
    BoardRun run(const Args& options, const Args& program, bool unprivileged = false,
                 const Args& wrapper = {}) const;
    /// voltset ARGS on the board with --state and --vcd of the work folder.
    BoardRun voltset(const Args& args, const Args& options = {}) const;

    std::string stateText() const;
    std::string vcdText() const;

private:
    std::string root_, work_, error_;
};

/// Whether sigrok-cli was found when the build was configured.
bool haveSigrok();
/// The bytes ("30 80 00 ...", lower case) that sigrok-cli's SPI decoder
/// finds in the VCD at `vcdPath` on the CE0 assertions, for `annotation`
/// "mosi-data" or "miso-data".
std::string sigrokBytes(const std::string& vcdPath, const char* annotation);

/// Non-empty when the virtual board cannot run in this build: the reason.
const char* skipReason();

} // namespace vboardtest

/// Skips the current test where the virtual board cannot run.
#define VBOARD_REQUIRE_SUPPORT()                                  \
    do {                                                          \
        if (*::vboardtest::skipReason() != '\0') {                \
            GTEST_SKIP() << ::vboardtest::skipReason();           \
        }                                                         \
    } while (0)
