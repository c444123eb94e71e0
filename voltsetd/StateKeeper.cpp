// SPDX-License-Identifier: GPL-3.0-or-later
// Saving the model in the state file.
#include "StateKeeper.h"

#include <dacmodel/StateFile.h>

namespace voltsetd {

bool StateKeeper::save(const Channels& channels, std::string& error) const
{
    return dacmodel::replaceFile(target_, formatStateFile(bootId_, channels), error);
}

} // namespace voltsetd
