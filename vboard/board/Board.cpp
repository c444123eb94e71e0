// SPDX-License-Identifier: GPL-3.0-or-later
// The board of one process: its devices wired together, and the sessions
// on the converter and wire shared with every process of the run.
#include "BoardMachine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include <common/Escape.h>

#include <dacmodel/StateFile.h>
#include "StateLock.h"
#include "TransferLog.h"

namespace vboard {

namespace {

std::string env(const char* name)
{
    const char* v = getenv(name);
    return v ? v : "";
}


uint64_t frames(const dacmodel::Tally& t) { return t.accepted + t.rejected + t.noop; }

} // namespace

// SPI0 as the bus sees it: each access that may drive the wire runs in a
// session, and a transfer keeps its session from TA set to TA cleared.
class BoardMachine::SharedSpi : public Device {
public:
    explicit SharedSpi(BoardMachine& board) : board_(board) {}

    uint32_t read(uint32_t offset) override
    {
        if (offset != Spi0::kFifo) {
            return board_.spi_.read(offset); // only reading the FIFO moves the wire
        }
        board_.enterSession();
        const uint32_t value = board_.spi_.read(offset);
        holdForTransfer();
        board_.leaveSession();
        return value;
    }
    uint32_t peek(uint32_t offset) const override { return board_.spi_.peek(offset); }
    void write(uint32_t offset, uint32_t value) override
    {
        board_.enterSession();
        board_.spi_.write(offset, value);
        holdForTransfer();
        board_.leaveSession();
    }

private:
    void holdForTransfer()
    {
        const bool active = board_.spi_.transferActive();
        if (active && !board_.inTransfer_) {
            board_.inTransfer_ = true;
            ++board_.depth_;
        } else if (!active && board_.inTransfer_) {
            board_.inTransfer_ = false;
            --board_.depth_;
        }
    }

    BoardMachine& board_;
};

// A spidev call that may drive the wire: alone in the process, as SPI0's
// accesses are, and one session on the shared converter and wire.
class BoardMachine::WireCall {
public:
    explicit WireCall(BoardMachine& board) : exclusive_(board.host_), board_(board) { board_.enterSession(); }
    ~WireCall() { board_.leaveSession(); }
    WireCall(const WireCall&) = delete;
    WireCall& operator=(const WireCall&) = delete;

private:
    HeldAccesses exclusive_; // first: taken before the session, released after
    BoardMachine& board_;
};

BoardConfig configFromEnvironment()
{
    BoardConfig c;
    c.quiet = env("VBOARD_QUIET") == "1";
    c.statePath = env("VBOARD_STATE");
    c.vcdPath = env("VBOARD_VCD");
    c.vcdIdentity = env("VBOARD_VCD_ID");
    c.failedMark = env("VBOARD_FAILED");
    const std::string miso = env("VBOARD_MISO");
    c.miso = miso == "none" ? MisoWiring::None : miso == "mosi" ? MisoWiring::Mosi : MisoWiring::Sdo;
    if (!socFromName(env("VBOARD_SOC").c_str(), c.soc)) {
        c.soc = Soc::Bcm2835;
    }
    c.spidevFailAt = std::strtoull(env("VBOARD_SPIDEV_FAIL").c_str(), nullptr, 10);
    c.spidevFolder = env("VBOARD_SPIDEV");
    return c;
}

std::unique_ptr<Board> makeBoard(BoardConfig config, Host& host)
{
    return std::make_unique<BoardMachine>(std::move(config), host);
}

BoardMachine::BoardMachine(BoardConfig config, Host& host)
    : config_(std::move(config)), host_(host), spi_(gpio_, wire_),
      spidev_(wire_, config_.soc, config_.spidevFailAt, host), converter_(state_.model, state_.tally)
{
    wire_.attach(converter_);
    wire_.setMisoDriver([this] {
        switch (config_.miso) {
        case MisoWiring::Sdo:
            return converter_.selected() && converter_.sdo();
        case MisoWiring::Mosi:
            return wire_.level(MOSI);
        case MisoWiring::None:
            break;
        }
        return false;
    });
    spi_.onTransferEnd([this](const Transfer& t) { logTransfer(t); });
    spidev_.onTransferEnd([this](const Transfer& t) { logTransfer(t); });
    bus_.map(Gpio::kOffset, Gpio::kSize, gpio_);
    sharedSpi_ = std::make_unique<SharedSpi>(*this);
    bus_.map(Spi0::kOffset, Spi0::kSize, *sharedSpi_);
    // Descriptors of the devices inherited through execve are the
    // devices here too.
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(fds)) {
            const int fd = std::atoi(e->d_name);
            if (e->d_name[0] != '.' && fd != dirfd(fds) && host_.spidevOf(fd) >= 0) {
                spidev_.refresh(fd);
            }
        }
        closedir(fds);
    }
}

void BoardMachine::powerOn()
{
    if (poweredOn_) {
        return;
    }
    poweredOn_ = true;
    if (!config_.vcdPath.empty()) {
        vcd_ = std::make_unique<VcdWriter>(config_.vcdPath, config_.vcdIdentity, host_);
        wire_.attach(*vcd_);
    }
}

void BoardMachine::reportFailure(bool& reported, const std::string& text)
{
    if (!reported) {
        reported = true;
        message(text);
    }
    if (!config_.failedMark.empty()) {
        // Tells vboard, which then ends with its write-error status.
        const int fd = ::open(config_.failedMark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            host_.closeOwn(fd);
        }
    }
}

void BoardMachine::loadSharedState()
{
    BoardState loaded;
    std::string error;
    if (!loadState(config_.statePath, loaded, error)) {
        if (!stateReported_) {
            message("fichier d'état " + config_.statePath + " : " + error
                    + " ; convertisseur remis à zéro");
        }
        stateReported_ = true;
        loaded = BoardState{};
    }
    state_ = loaded; // in place: the converter keeps its references
    converter_.setShiftRegister(state_.shiftRegister);
}

void BoardMachine::saveSharedState()
{
    state_.shiftRegister = converter_.shiftRegister();
    std::string error;
    if (!dacmodel::replaceFile(config_.statePath, formatState(getpid(), state_), error)) {
        reportFailure(stateReported_, "fichier d'état : " + error);
    }
}

void BoardMachine::enterSession()
{
    if (depth_++ > 0) {
        return;
    }
    if (!config_.statePath.empty()) {
        bool holdsPid = false;
        lockFd_ = openStateLock(host_, config_.statePath, holdsPid);
        if (lockFd_ >= 0) {
            waitForLock(lockFd_, holdsPid);
        }
        loadSharedState();
    }
    if (vcd_) {
        std::string error;
        vcdOpen_ = vcd_->begin(wire_, error);
        if (!vcdOpen_) {
            reportFailure(vcdReported_, "VCD " + config_.vcdPath + " : " + error);
        }
    }
    shiftAtEntry_ = converter_.shiftRegister();
    framesAtEntry_ = frames(state_.tally);
}

void BoardMachine::leaveSession(bool last)
{
    if (depth_ == 0 || --depth_ > 0) {
        return;
    }
    if (vcdOpen_) {
        std::string error;
        if (!vcd_->end(wire_, last, error)) {
            reportFailure(vcdReported_, "écriture du VCD : " + error);
        }
        vcdOpen_ = false;
    }
    if (!config_.statePath.empty()) {
        // At the end, written even unchanged: the file shows the converter.
        if (last || converter_.shiftRegister() != shiftAtEntry_
            || frames(state_.tally) != framesAtEntry_) {
            saveSharedState();
        }
        if (lockFd_ >= 0) {
            host_.closeOwn(lockFd_);
            lockFd_ = -1;
        }
    }
}

void BoardMachine::spidevOpened(int fd, int device, int access)
{
    const std::lock_guard<std::recursive_mutex> hold(spidevLock_);
    spidev_.refresh(); // what was closed behind the C library meanwhile
    spidev_.opened(fd, device, access);
}

int BoardMachine::spidevRequest(int fd, unsigned long request, void* arg)
{
    const std::lock_guard<std::recursive_mutex> hold(spidevLock_);
    spidev_.refresh(fd);
    const WireCall call(*this);
    return spidev_.ioctl(fd, request, arg);
}

long BoardMachine::spidevWrite(int fd, const void* data, size_t size)
{
    const std::lock_guard<std::recursive_mutex> hold(spidevLock_);
    spidev_.refresh(fd);
    const WireCall call(*this);
    return spidev_.write(fd, data, size);
}

long BoardMachine::spidevRead(int fd, void* data, size_t size)
{
    const std::lock_guard<std::recursive_mutex> hold(spidevLock_);
    spidev_.refresh(fd);
    const WireCall call(*this);
    return spidev_.read(fd, data, size);
}

// Every close comes here, the session's own files' too: only the
// descriptors of the devices are looked at.
void BoardMachine::spidevClosed(int fd)
{
    if (host_.spidevOf(fd) < 0) {
        return;
    }
    const std::lock_guard<std::recursive_mutex> hold(spidevLock_);
    spidev_.refresh(fd);
    spidev_.closed(fd);
}

void BoardMachine::spidevDuplicated(int from, int to)
{
    const std::lock_guard<std::recursive_mutex> hold(spidevLock_);
    spidev_.refresh(from);
    spidev_.duplicated(from, to);
}

void BoardMachine::forkPrepare()
{
    spidevLock_.lock();
}

void BoardMachine::forkParent()
{
    spidevLock_.unlock();
}

void BoardMachine::forkChild()
{
    new (&spidevLock_) std::recursive_mutex;
    // A transfer held open on SPI0 (TA set) stays the parent's: the
    // child's copies of its lock and VCD descriptors go, and its next
    // access opens a session of its own.
    if (lockFd_ >= 0) {
        host_.closeOwn(lockFd_);
        lockFd_ = -1;
    }
    if (vcd_) {
        vcd_->forget();
    }
    vcdOpen_ = false;
    depth_ = 0;
    inTransfer_ = false;
    forked_ = true;
    spidev_.forked();
}

// Messages may quote input (the state file's path, a device's name): its
// control bytes go out escaped.
void Board::message(const std::string& text)
{
    const std::string line = "vboard: " + dacdrive_common::escapeControls(text) + "\n";
    // The system call itself: standard error could be a spidev device,
    // whose writes this library takes over.
    syscall(SYS_write, STDERR_FILENO, line.data(), line.size());
}

void BoardMachine::logTransfer(const Transfer& t)
{
    const ConverterEvent event = converter_.takeEvent();
    if (!config_.quiet) {
        message(transferLine(t, event));
    }
}

void BoardMachine::finish()
{
    if (!poweredOn_) {
        return; // this process never reached the board: nothing to keep
    }
    const std::lock_guard<std::recursive_mutex> hold(spidevLock_);
    const HeldAccesses noAccessMeanwhile(host_); // other threads may still be running
    // A forked child ends only what it left held itself; the board's own
    // end (the state written, the VCD's last stamp) is its parent's.
    if (forked_ && !inTransfer_ && !spidev_.holdsChipSelect()) {
        return;
    }
    if (inTransfer_) {
        inTransfer_ = false;
        --depth_;
    }
    if (depth_ == 0) {
        enterSession();
        spidev_.releaseChipSelects(); // the lines at rest when the process ends
        leaveSession(!forked_);
    }
}

} // namespace vboard
