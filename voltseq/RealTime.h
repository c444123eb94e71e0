// --realtime: the whole process locked in memory and scheduled SCHED_FIFO,
// so that neither paging nor ordinary tasks delay a deadline.
#pragma once

#include <string>

namespace voltseq {

/// The fixed SCHED_FIFO priority: that of the kernel's threaded interrupt
/// handlers, and not above, so that the interrupts the run depends on
/// (timers, the bus) are never held back by it.
constexpr int kRealtimePriority = 50;

/// Switches the process to SCHED_FIFO at kRealtimePriority and locks all
/// its memory, current and future. False, with the reason and how to allow
/// it in `error`, when the system refuses either.
bool enterRealtime(std::string& error);

} // namespace voltseq
