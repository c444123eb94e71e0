// SPDX-License-Identifier: GPL-3.0-or-later
// A reader of standard output that goes away never stops the frames.
#include <frontend/OutputPolicy.h>

#include <csignal>

namespace frontend {

void keepSendingWithoutReader()
{
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace frontend
