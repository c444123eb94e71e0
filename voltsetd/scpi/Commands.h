// SPDX-License-Identifier: GPL-3.0-or-later
// What each command does once its header is resolved: its parameters
// checked, its frames sent through the engine, its reply written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Engine.h"
#include "HeaderTree.h"
#include "Status.h"

namespace scpi {

/// Runs the units of one line for one client.
class CommandRunner {
public:
    CommandRunner(Engine& engine, Connection& client, LineResult& result)
        : engine_(engine), client_(client), result_(result)
    {
    }

    /// Runs `command` with `params`; `reply` is set for a query that
    /// answered. Nothing is sent, and no reply given, when it fails.
    Fault run(const Resolved& command, const std::vector<std::string_view>& params,
              std::optional<std::string>& reply);

private:
    Fault runSetting(const Resolved& command, const std::vector<std::string_view>& params);
    Fault runQuery(const Resolved& command, const std::vector<std::string_view>& params, std::string& reply);
    Fault send(int command, int channel, uint16_t value);
    Fault setLevel(const Resolved& command, std::string_view param);
    Fault setOutput(unsigned channel, std::string_view param);
    Fault trigger();
    std::string level(const Resolved& command, uint16_t code) const;

    Engine& engine_;
    Connection& client_;
    LineResult& result_;
};

} // namespace scpi
