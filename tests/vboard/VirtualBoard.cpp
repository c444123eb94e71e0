// SPDX-License-Identifier: GPL-3.0-or-later
// Copies the board's programs to a fresh folder in the installed layout
// and runs them there, splitting vboard's log lines from the rest.
#include "VirtualBoard.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vboardtest {

using testsupport::readFile;

const char* skipReason()
{
    return VBOARD_SKIP_REASON;
}

bool haveSigrok()
{
    // A failed CMake find_program leaves a value ending in NOTFOUND, so that text, like an empty
    // string, counts as absent.
    return std::string(SIGROK_CLI).find("NOTFOUND") == std::string::npos && *SIGROK_CLI != '\0';
}

std::string sigrokBytes(const std::string& vcdPath, const char* annotation)
{
    testsupport::RunOptions opts;
    const testsupport::ProcessResult r = testsupport::run(
        {SIGROK_CLI, "-I", "vcd", "-i", vcdPath, "-P", "spi:clk=SCLK:mosi=MOSI:miso=MISO:cs=CE0",
         "-A", std::string("spi=") + annotation},
        opts);
    std::string bytes;
    size_t at = 0;
    // The marker "spi-1: " is 7 characters and the byte 2 hex digits, hence the offsets 7 and 9:
    // "spi-1: 30" then "spi-1: 80" gives "30 80". Output without the marker gives an empty string.
    while ((at = r.out.find("spi-1: ", at)) != std::string::npos) {
        bytes += (bytes.empty() ? "" : " ") + r.out.substr(at + 7, 2);
        at += 9;
    }
    for (char& c : bytes) {
        // tolower is undefined for negative values other than EOF, so the char goes through
        // unsigned char first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return bytes;
}

std::string BoardRun::describe() const
{
    return testsupport::describe(result);
}

VirtualBoard::VirtualBoard()
{
    // Destinations are relative to the copy's root; bin() and run() rebuild the same path from
    // root_ and VOLTSET_BINDIR, so the three must agree.
    const std::string bin = std::string(VOLTSET_BINDIR) + "/";
    root_ = testsupport::copyLayoutToPrivateDir(
        {{VBOARD_BIN, bin + "vboard"},
         {VOLTSET_BIN, bin + "voltset"},
         {SPIPROBE_BIN, bin + "spiprobe"},
         {SPIPROBE_HIDDEN_BIN, bin + "spiprobe-hidden"},
         {OPENPROBE_BIN, bin + "openprobe"},
         {MAPPROBE_BIN, bin + "mapprobe"},
         {SPIDEVPROBE_BIN, bin + "spidevprobe"},
         {VOLTSEQ_BIN, bin + "voltseq"},
         {ORDINARY_PROBE_BIN, bin + "ordinary-probe"},
         {SHARE_PROBE_BIN, bin + "share-probe"},
         {DACDRIVE_LIB, std::string(VOLTSET_LIBDIR) + "/libdacdrive.so.1"},
         {VBOARD_EMU_LIB, std::string(VBOARD_EMU_RELPATH)}},
        &error_);
    // mkdtemp overwrites the X's in place, so this must be a writable array. If it fails, work_
    // stays empty and ok() is false.
    char tmpl[] = "/tmp/vboard-work-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) {
        work_ = tmpl;
        chmod(work_.c_str(), 0777); // the unprivileged runs write here too
    }
}

// Both folders belong to this object alone, which is why copying is deleted: a second owner would
// remove them under the first.
VirtualBoard::~VirtualBoard()
{
    testsupport::removeTree(root_);
    testsupport::removeTree(work_);
}

std::string VirtualBoard::bin(const std::string& name) const
{
    return root_ + "/" + VOLTSET_BINDIR + "/" + name;
}

BoardRun VirtualBoard::run(const Args& options, const Args& program, bool unprivileged,
                           const Args& wrapper) const
{
    // The order is wrapper, vboard, its options, then the program with its arguments, so a wrapper
    // such as strace starts vboard itself.
    Args argv = wrapper;
    argv.push_back(bin("vboard"));
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), program.begin(), program.end());
    testsupport::RunOptions opts;
    opts.pathPrepend = root_ + "/" + VOLTSET_BINDIR;
    opts.cwd = work_;
    opts.unprivileged = unprivileged;
    opts.timeoutMs = 10000;
    BoardRun r;
    r.result = testsupport::run(argv, opts);
    std::istringstream err(r.result.err);
    std::string line;
    const std::string prefix = "vboard: ";
    while (std::getline(err, line)) {
        // A line shorter than the prefix compares unequal, so it falls through to otherErr.
        if (line.compare(0, prefix.size(), prefix) == 0) {
            r.log.push_back(line.substr(prefix.size()));
        } else {
            // getline sets eof only when the last line had no newline, so otherErr gains no
            // newline that the program did not write.
            r.otherErr += line + (err.eof() ? "" : "\n");
        }
    }
    return r;
}

BoardRun VirtualBoard::voltset(const Args& args, const Args& options) const
{
    Args opts = {"--state", statePath(), "--vcd", vcdPath()};
    opts.insert(opts.end(), options.begin(), options.end());
    // The bare name is enough because run() puts the copy's bin folder first on PATH.
    Args program = {"voltset"};
    program.insert(program.end(), args.begin(), args.end());
    return run(opts, program);
}

std::string VirtualBoard::stateText() const
{
    return readFile(statePath());
}

std::string VirtualBoard::vcdText() const
{
    return readFile(vcdPath());
}

} // namespace vboardtest
