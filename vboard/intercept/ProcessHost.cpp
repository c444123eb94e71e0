// SPDX-License-Identifier: GPL-3.0-or-later
// The host the board is given in the preloaded module.
#include "ProcessHost.h"

#include "NextSymbol.h"
#include "SpidevStandIn.h"
#include "Trap.h"

namespace vboard {

namespace {

class ProcessHost final : public Host {
public:
    void holdAccesses() override { trapHold(); }
    void releaseAccesses() override { trapRelease(); }
    void closeOwn(int fd) override { vboard::closeOwn(fd); }
    int spidevOf(int fd) override { return spidevOfDescriptor(fd); }
    int spidevAccessOf(int fd) override { return vboard::spidevAccessOf(fd); }
};

} // namespace

Host& processHost()
{
    // Never destroyed: the board uses it until the library's destructor.
    static ProcessHost* const host = new ProcessHost;
    return *host;
}

} // namespace vboard
