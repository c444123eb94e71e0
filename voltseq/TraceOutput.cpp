// SPDX-License-Identifier: GPL-3.0-or-later
// Watch over standard output.
#include "TraceOutput.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "Diagnostics.h"

namespace voltseq {

void TraceOutput::before()
{
    if (!failed_) {
        errno = 0;
    }
}

void TraceOutput::after()
{
    // Once a flush has failed, the stream stays failed and writes nothing
    // more: errno is still the failed write's.
    if (failed_ || !std::cout.fail()) {
        return;
    }
    const int error = errno;
    failed_ = true;
    if (error != EPIPE) {
        programError(std::string("écriture impossible sur la sortie standard : ")
                     + (error != 0 ? std::strerror(error) : "erreur inconnue"));
    }
}

} // namespace voltseq
