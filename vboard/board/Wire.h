// SPDX-License-Identifier: GPL-3.0-or-later
// The five SPI0 lines between the board and the converter, on a virtual
// time line in nanoseconds. Whoever drives a line sets it; every change is
// passed to the listeners (the converter at its pins, the VCD writer) in
// the order they were attached. At one instant, listeners see a clock edge
// before the data change that the same edge causes, so a device samples
// the value that was on the line just before the edge.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vboard {

enum Signal : unsigned { SCLK, MOSI, MISO, CE0, CE1, kSignalCount };

/// The names the VCD file and the log use.
const char* signalName(Signal s);

class WireListener {
public:
    virtual ~WireListener() = default;
    virtual void onChange(uint64_t timeNs, Signal signal, bool level) = 0;
};

class Wire {
public:
    Wire();

    bool level(Signal s) const { return levels_[s]; }
    uint64_t now() const { return now_; }

    void attach(WireListener& listener) { listeners_.push_back(&listener); }
    /// What drives MISO, asked again after every change of another line.
    void setMisoDriver(std::function<bool()> driver) { misoDriver_ = std::move(driver); }

    void set(Signal s, bool level);
    void advance(uint64_t ns) { now_ += ns; }
    /// Continues the time line of an earlier run.
    void setNow(uint64_t ns) { now_ = ns; }

private:
    void change(Signal s, bool level);

    bool levels_[kSignalCount];
    uint64_t now_ = 0;
    std::vector<WireListener*> listeners_;
    std::function<bool()> misoDriver_;
};

} // namespace vboard
