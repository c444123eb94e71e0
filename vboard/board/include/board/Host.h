// SPDX-License-Identifier: GPL-3.0-or-later
// What the board needs from the process it runs in and cannot do on its
// own: the access lock of the program's trapped accesses, a close that the
// program's own close does not see, and which descriptors are the spidev
// devices. The interception module gives the real ones; the board's tests
// give plain ones.
#pragma once

namespace vboard {

class Host {
public:
    virtual ~Host() = default;

    /// Takes the access lock: waits for the trapped access in progress,
    /// if any, and keeps every other one out (signals blocked) until the
    /// matching release. Nested calls on one thread nest.
    virtual void holdAccesses() = 0;
    virtual void releaseAccesses() = 0;

    /// Closes one of the board's own descriptors (the state lock, the
    /// VCD), past the close that the program's calls reach.
    virtual void closeOwn(int fd) = 0;

    /// 0 or 1 when `fd` refers to that spidev device; -1 otherwise.
    virtual int spidevOf(int fd) = 0;
    /// The access the open of spidev descriptor `fd` asked for (O_RDONLY,
    /// O_WRONLY, O_RDWR or O_PATH).
    virtual int spidevAccessOf(int fd) = 0;
};

/// The access lock for as long as it lives.
class HeldAccesses {
public:
    explicit HeldAccesses(Host& host) : host_(host) { host_.holdAccesses(); }
    ~HeldAccesses() { host_.releaseAccesses(); }
    HeldAccesses(const HeldAccesses&) = delete;
    HeldAccesses& operator=(const HeldAccesses&) = delete;

private:
    Host& host_;
};

} // namespace vboard
