// SPDX-License-Identifier: GPL-3.0-or-later
// voltseq: sends a whole sequence of converter commands, read from files or
// from standard input, through one driver: on SPI0, through the kernel's SPI
// device with --device or, with -s, to the simulator; paced with --rate, or
// as fast as the link takes them. main only parses and dispatches.
#include <cstdio>
#include <string>

#include <frontend/OptionError.h>
#include <voltset/Version.h>

#include "Diagnostics.h"
#include "Options.h"
#include "Sequence.h"

int main(int argc, char* argv[])
{
    voltseq::Options options;
    std::string error;
    switch (voltseq::parseOptions(argc, argv, options, error)) {
    case voltseq::ParseStatus::Help:
        std::fputs(voltseq::usageText(), stdout);
        return 0;
    case voltseq::ParseStatus::Version:
        std::printf("%s %s\n", voltseq::kProgramName, VOLTSET_VERSION);
        return 0;
    case voltseq::ParseStatus::Error:
        return frontend::optionError(voltseq::kOptionErrors, error);
    case voltseq::ParseStatus::Run:
        break;
    }
    return voltseq::runSequence(options);
}
