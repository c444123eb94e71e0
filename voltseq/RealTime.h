// SPDX-License-Identifier: GPL-3.0-or-later
// --realtime: the whole process locked in memory and scheduled SCHED_FIFO,
// so that neither paging nor ordinary tasks delay a deadline.
#pragma once

#include <string>

namespace voltseq {

/// The fixed SCHED_FIFO priority: one below the kernel's threaded interrupt
/// handlers (50), which therefore preempt it, so that the interrupts the
/// run depends on (timers, the bus) are never held back by it.
constexpr int kRealtimePriority = 49;

/// Switches the process to SCHED_FIFO at kRealtimePriority, with
/// SCHED_RESET_ON_FORK so that no child it starts (the simulator lookup)
/// inherits the class, and locks all its memory, current and future. False, with the reason and how to allow
/// it in `error`, when the system refuses either.
bool enterRealtime(std::string& error);

} // namespace voltseq
