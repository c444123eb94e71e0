// SPDX-License-Identifier: GPL-3.0-or-later
// What standard output may do to a run. The frames are the job; the trace
// on standard output only tells about them, so a reader that goes away
// (`| head`, a closed terminal, a client gone mid-reply) never stops the
// frames. Each program then decides what a failed write means to it.
#pragma once

namespace frontend {

/// From here on, a write to a pipe or socket whose reader has gone fails
/// with EPIPE instead of ending the process: SIGPIPE is ignored. Called
/// once the program is about to send (after the simulator lookup where it
/// can be, so that its pidof keeps the usual disposition).
void keepSendingWithoutReader();

} // namespace frontend
