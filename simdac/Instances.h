// Looks for another running simdac of the same user. The driver talks to the
// first pid that `pidof simdac` prints, so two simulators would split frames.
#pragma once

#include <sys/types.h>

namespace simdac {

/// Pid of a live process (not a zombie) other than `self` whose command name
/// is `name` and whose real uid is `uid`; 0 when there is none.
pid_t findOtherInstance(const char* name, uid_t uid, pid_t self);

} // namespace simdac
