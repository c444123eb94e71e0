// SPDX-License-Identifier: GPL-3.0-or-later
// Where --state goes: the file a save replaces (a link's target) and the
// boot id written with the channels.
#pragma once

#include <string>

#include "SavedState.h"

namespace voltsetd {

class StateKeeper {
public:
    StateKeeper(std::string target, std::string bootId)
        : target_(std::move(target)), bootId_(std::move(bootId))
    {
    }

    /// Replaces the file atomically. False, with `error` set, when it could
    /// not be written; the file then stays as it was.
    bool save(const Channels& channels, std::string& error) const;

private:
    std::string target_;
    std::string bootId_;
};

} // namespace voltsetd
