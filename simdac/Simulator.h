// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator proper: takes the signals in order, checks each one, applies
// accepted frames to the model, prints them and keeps the state file current.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>

#include <dacmodel/DacModel.h>
#include "Options.h"
#include "SignalSource.h"

namespace simdac {

class Simulator {
public:
    Simulator(const Options& options, SignalSource& signals, pid_t self);

    /// Writes the first state file and prints the readiness line.
    /// Returns false, after a message, when the state file can't be written.
    bool start();

    /// Handles signals until a stop request, then the frames queued before
    /// it; prints the summary and writes the final state. Returns the exit
    /// status.
    int run();

    /// Longest time between two writes of the state file during a batch.
    static constexpr int64_t kStateIntervalMs = 100;

private:
    /// Handles one signal; returns true for a stop request.
    bool handle(int sig, const siginfo_t& info);
    void handleFrame(const siginfo_t& info);
    /// Handles the frames queued before the stop request, not those after.
    void finishQueued();
    bool stateDue() const;
    bool writeState();

    Options options_;
    SignalSource& signals_;
    pid_t self_;
    dacmodel::DacModel model_;
    dacmodel::Tally tally_;
    std::string lastStateError_;
    int64_t lastStateWrite_ = 0;
};

} // namespace simdac
