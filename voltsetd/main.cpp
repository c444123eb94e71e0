// SPDX-License-Identifier: GPL-3.0-or-later
// voltsetd: the converter as a SCPI instrument. main reads the options and
// hands over to the daemon (Daemon.h).
#include <cstdio>
#include <string>

#include <frontend/OptionError.h>
#include <voltset/Version.h>

#include "Daemon.h"
#include "Options.h"

namespace {

const frontend::OptionErrorStyle kOptionErrors{"voltsetd : ", "voltsetd", nullptr};

} // namespace

int main(int argc, char* argv[])
{
    voltsetd::Options options;
    std::string error;
    switch (voltsetd::parseOptions(argc, argv, options, error)) {
    case voltsetd::ParseStatus::Help:
        fputs(voltsetd::usageText(), stdout);
        return 0;
    case voltsetd::ParseStatus::Version:
        printf("voltsetd %s\n", VOLTSET_VERSION);
        return 0;
    case voltsetd::ParseStatus::Error:
        return frontend::optionError(kOptionErrors, error);
    case voltsetd::ParseStatus::Run:
        break;
    }
    return voltsetd::runDaemon(options);
}
