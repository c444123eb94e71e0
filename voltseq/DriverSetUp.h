// SPDX-License-Identifier: GPL-3.0-or-later
// The drivers' set-up ends the process from inside their constructors when
// it fails, with their own message on standard output. While one is being
// set up, an exit handler adds voltseq's own line on standard error, so
// that the user sees why the run stopped even with standard output sent
// elsewhere.
#pragma once

namespace voltseq {

/// Marks a driver's set-up for its lifetime. Should the process end while
/// it lasts, "voltseq: arrêt avant la fin ; <why>" goes to standard error.
class DriverSetUp {
public:
    explicit DriverSetUp(const char* why);
    ~DriverSetUp();
    DriverSetUp(const DriverSetUp&) = delete;
    DriverSetUp& operator=(const DriverSetUp&) = delete;
};

} // namespace voltseq
