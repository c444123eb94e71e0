// SPDX-License-Identifier: GPL-3.0-or-later
// The checks of the options that choose the driver.
#include <frontend/DriverOptions.h>

namespace frontend {

const char* devicePathProblem(const char* path)
{
    return *path == '\0' ? "--device demande un chemin non vide" : nullptr;
}

const char* driverConflict(bool simulator, bool device)
{
    return simulator && device ? "--device et -s s'excluent" : nullptr;
}

} // namespace frontend
