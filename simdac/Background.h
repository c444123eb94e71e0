// SPDX-License-Identifier: GPL-3.0-or-later
// --background: simdac starts detached and the command returns once the
// simulator is ready (its readiness line printed), or with the failed
// start's status.
#pragma once

#include <csignal>

namespace simdac {

class Background {
public:
    /// Forks. In the calling process, waits until the simulator is ready or
    /// has ended and returns the status to exit with (0 once ready). In the
    /// simulator, returns -1: it goes on detached (its own session, stdin
    /// from /dev/null, no other inherited descriptor) and calls ready()
    /// after its readiness line. The caller waits under `callerMask`, the
    /// mask it had before simdac blocked its signals.
    int detach(const sigset_t& callerMask);

    /// In the simulator: releases the waiting caller. With `silent`, its
    /// later output and messages go to /dev/null, so that nothing keeps the
    /// caller's output open.
    void ready(bool silent);

private:
    int readyFd_ = -1;
};

} // namespace simdac
