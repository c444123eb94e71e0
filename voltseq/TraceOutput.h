// SPDX-License-Identifier: GPL-3.0-or-later
// Watch over standard output, where the operation trace goes. The frames
// are the job and the trace only tells about them, so a write error never
// stops the sequence: a broken pipe (the reader went away, as with
// `| head`) is taken silently, any other error is reported once on
// standard error. SIGPIPE must be ignored for the write to fail at all
// (frontend::keepSendingWithoutReader).
#pragma once

namespace voltseq {

class TraceOutput {
public:
    /// Call before writing to standard output...
    void before();
    /// ... and after: notices the first failed write and reports it.
    void after();

private:
    bool failed_ = false;
};

} // namespace voltseq
