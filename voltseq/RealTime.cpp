// SPDX-License-Identifier: GPL-3.0-or-later
// Real-time scheduling and locked memory for --realtime.
#include "RealTime.h"

#include <sched.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

namespace voltseq {

// Asks for the real-time class first and the memory lock second, and returns to SCHED_OTHER when
// the lock is refused. runSequence calls it once the files are loaded and before the first
// command, and skips it for --dry-run.
bool enterRealtime(std::string& error)
{
    const std::string priority = std::to_string(kRealtimePriority);
    sched_param param{};
    param.sched_priority = kRealtimePriority;
    if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0) {
        error = "--realtime refusé : SCHED_FIFO priorité " + priority + " non permis ("
            + std::strerror(errno) + ") ; permettez-le par « rtprio " + priority
            + " » dans /etc/security/limits.conf, ou par « setcap cap_sys_nice,cap_ipc_lock+ep voltseq »";
        return false;
    }
    if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
        // Kept before the next system call, which may overwrite errno.
        const int err = errno;
        // Back to the ordinary class: nothing real-time is left half done.
        param.sched_priority = 0;
        // SCHED_OTHER accepts no priority but 0, hence the reset of param before this call.
        sched_setscheduler(0, SCHED_OTHER, &param);
        error = std::string("--realtime refusé : mémoire non verrouillable par mlockall (")
            + std::strerror(err) + ") ; permettez-le par « memlock unlimited » dans "
            "/etc/security/limits.conf, ou par « setcap cap_sys_nice,cap_ipc_lock+ep voltseq »";
        return false;
    }
    return true;
}

} // namespace voltseq
