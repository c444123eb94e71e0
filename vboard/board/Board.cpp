// SPDX-License-Identifier: GPL-3.0-or-later
#include "Board.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <time.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <common/Escape.h>

#include "NextSymbol.h"
#include "StateFile.h"
#include "Trap.h"

namespace vboard {

namespace {

std::string env(const char* name)
{
    const char* v = getenv(name);
    return v ? v : "";
}

// The bytes kept of `total`, then how many were left out.
std::string hexBytes(const std::vector<uint8_t>& bytes, uint64_t total)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, "%s%02x", i ? " " : "", bytes[i]);
        out += b;
    }
    if (total > bytes.size()) {
        out += " (+" + std::to_string(total - bytes.size()) + " octets)";
    }
    return out.empty() ? "-" : out;
}

// A quantity with its unit prefix, six significant digits.
std::string withUnit(double value, const char* const units[3])
{
    unsigned u = 0;
    while (u < 2 && value >= 1000.0) {
        value /= 1000.0;
        ++u;
    }
    char b[32];
    std::snprintf(b, sizeof b, "%g %s", value, units[u]);
    return b;
}

std::string describeEvent(const ConverterEvent& e)
{
    char b[160];
    const dacmodel::Frame& f = e.result.frame;
    std::snprintf(b, sizeof b, "CNA : mot 0x%06x", e.word);
    std::string out = b;
    if (e.clocks != 24) {
        std::snprintf(b, sizeof b, " après %u fronts", e.clocks);
        out += b;
    }
    if (e.result.outcome != dacmodel::Outcome::Applied) {
        return out + ", sans effet";
    }
    out += std::string(" ") + dacmodel::commandName(f.command) + " canal ";
    out += f.address == dacmodel::kAddressAll ? std::string("tous")
                                            : std::string(1, dacmodel::channelName(f.address));
    if (f.command != 1 && f.command != 4) {
        out += " valeur " + std::to_string(f.value);
    }
    return out;
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The lock beside a state file, one per state file: a hidden sibling
// named after it. Its owner's pid is written in it. When it cannot be
// made (a folder one cannot write), the folder itself is locked.
int openStateLock(const std::string& statePath, bool& holdsPid)
{
    const size_t slash = statePath.rfind('/');
    const std::string name = slash == std::string::npos ? statePath : statePath.substr(slash + 1);
    const std::string lockPath = folderOf(statePath) + "/." + name + ".lock";
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | flags, 0666);
    if (fd < 0 && errno == EACCES) {
        fd = ::open(lockPath.c_str(), O_RDONLY | flags); // another user's: locked all the same
    }
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        holdsPid = true;
        return fd;
    }
    if (fd >= 0) {
        closeOwn(fd);
    }
    holdsPid = false;
    return ::open(folderOf(statePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The pid the lock's holder wrote, or 0.
long lockHolder(int fd)
{
    char b[24] = {};
    const ssize_t n = pread(fd, b, sizeof b - 1, 0);
    return n > 0 ? std::strtol(b, nullptr, 10) : 0;
}

// Takes the lock, waiting in short naps with the stop requests (interrupt,
// termination, hang-up) deliverable meanwhile: the board's accesses run
// with every signal blocked, and a process waiting for another that holds
// the converter stays stoppable. After a second, says once who holds it.
void waitForLock(int fd, bool holdsPid)
{
    sigset_t stops, old;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    for (int naps = 0; flock(fd, LOCK_EX | LOCK_NB) != 0; ++naps) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return;
        }
        if (naps == 100) {
            const long holder = holdsPid ? lockHolder(fd) : 0;
            Board::message(holder > 0 ? "le convertisseur est tenu par un autre processus (pid "
                                            + std::to_string(holder) + ") ; en attente"
                                      : std::string("le convertisseur est tenu par un autre processus ; en attente"));
        }
        // Not through the C library: the emulation takes sigprocmask over.
        syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &stops, &old, _NSIG / 8);
        const struct timespec nap = {0, 10 * 1000 * 1000};
        nanosleep(&nap, nullptr);
        syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old, nullptr, _NSIG / 8);
    }
    if (holdsPid) {
        const std::string pid = std::to_string(getpid()) + "\n";
        if (ftruncate(fd, 0) == 0) {
            ssize_t ignored = pwrite(fd, pid.data(), pid.size(), 0);
            (void)ignored;
        }
    }
}

uint64_t frames(const dacmodel::Tally& t) { return t.accepted + t.rejected + t.noop; }

} // namespace

// SPI0 as the bus sees it: each access that may drive the wire runs in a
// session, and a transfer keeps its session from TA set to TA cleared.
class Board::SharedSpi : public Device {
public:
    explicit SharedSpi(Board& board) : board_(board) {}

    uint32_t read(uint32_t offset) override
    {
        if (offset != 0x04) {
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

    Board& board_;
};

// A spidev call that may drive the wire: alone in the process, as SPI0's
// accesses are, and one session on the shared converter and wire.
class Board::WireCall {
public:
    explicit WireCall(Board& board) : board_(board) { board_.enterSession(); }
    ~WireCall() { board_.leaveSession(); }
    WireCall(const WireCall&) = delete;
    WireCall& operator=(const WireCall&) = delete;

private:
    TrapGuard exclusive_; // first: taken before the session, released after
    Board& board_;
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

Board::Board(BoardConfig config)
    : config_(std::move(config)), spi_(gpio_, wire_),
      spidev_(wire_, config_.soc, config_.spidevFailAt), converter_(state_.model, state_.tally)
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
    setSpidevStandIns(config_.spidevFolder);
    // Descriptors of the devices inherited through execve are the
    // devices here too.
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(fds)) {
            const int fd = std::atoi(e->d_name);
            if (e->d_name[0] != '.' && fd != dirfd(fds) && spidevOfDescriptor(fd) >= 0) {
                spidev_.refresh(fd);
            }
        }
        closedir(fds);
    }
}

void Board::powerOn()
{
    if (poweredOn_) {
        return;
    }
    poweredOn_ = true;
    if (!config_.vcdPath.empty()) {
        vcd_ = std::make_unique<VcdWriter>(config_.vcdPath, config_.vcdIdentity);
        wire_.attach(*vcd_);
    }
}

void Board::reportFailure(bool& reported, const std::string& text)
{
    if (!reported) {
        reported = true;
        message(text);
    }
    if (!config_.failedMark.empty()) {
        // Tells vboard, which then ends with its write-error status.
        const int fd = ::open(config_.failedMark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            closeOwn(fd);
        }
    }
}

void Board::loadSharedState()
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

void Board::saveSharedState()
{
    state_.shiftRegister = converter_.shiftRegister();
    std::string error;
    if (!dacmodel::replaceFile(config_.statePath, formatState(getpid(), state_), error)) {
        reportFailure(stateReported_, "fichier d'état : " + error);
    }
}

void Board::enterSession()
{
    if (depth_++ > 0) {
        return;
    }
    if (!config_.statePath.empty()) {
        bool holdsPid = false;
        lockFd_ = openStateLock(config_.statePath, holdsPid);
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

void Board::leaveSession(bool last)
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
            closeOwn(lockFd_);
            lockFd_ = -1;
        }
    }
}

void Board::spidevOpened(int fd, int device, int access)
{
    const std::lock_guard<std::recursive_mutex> hold(spidevLock_);
    spidev_.refresh(); // what was closed behind the C library meanwhile
    spidev_.opened(fd, device, access);
}

int Board::spidevRequest(int fd, unsigned long request, void* arg)
{
    const std::lock_guard<std::recursive_mutex> hold(spidevLock_);
    spidev_.refresh(fd);
    const WireCall call(*this);
    return spidev_.ioctl(fd, request, arg);
}

long Board::spidevWrite(int fd, const void* data, size_t size)
{
    const std::lock_guard<std::recursive_mutex> hold(spidevLock_);
    spidev_.refresh(fd);
    const WireCall call(*this);
    return spidev_.write(fd, data, size);
}

long Board::spidevRead(int fd, void* data, size_t size)
{
    const std::lock_guard<std::recursive_mutex> hold(spidevLock_);
    spidev_.refresh(fd);
    const WireCall call(*this);
    return spidev_.read(fd, data, size);
}

// Every close comes here, the session's own files' too: only the
// descriptors of the devices are looked at.
void Board::spidevClosed(int fd)
{
    if (spidevOfDescriptor(fd) < 0) {
        return;
    }
    const std::lock_guard<std::recursive_mutex> hold(spidevLock_);
    spidev_.refresh(fd);
    spidev_.closed(fd);
}

void Board::spidevDuplicated(int from, int to)
{
    const std::lock_guard<std::recursive_mutex> hold(spidevLock_);
    spidev_.refresh(from);
    spidev_.duplicated(from, to);
}

void Board::forkPrepare()
{
    spidevLock_.lock();
    trapForkPrepare();
}

void Board::forkParent()
{
    trapForkParent();
    spidevLock_.unlock();
}

void Board::forkChild()
{
    trapForkChild();
    new (&spidevLock_) std::recursive_mutex;
    // A transfer held open on SPI0 (TA set) stays the parent's: the
    // child's copies of its lock and VCD descriptors go, and its next
    // access opens a session of its own.
    if (lockFd_ >= 0) {
        closeOwn(lockFd_);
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

void Board::logTransfer(const Transfer& t)
{
    const ConverterEvent event = converter_.takeEvent();
    if (config_.quiet) {
        return;
    }
    static const char* const hz[3] = {"Hz", "kHz", "MHz"};
    static const char* const ns[3] = {"ns", "µs", "ms"};
    char b[64];
    std::string line;
    if (!t.device.empty()) {
        // spidev0.0 (3 octets) : ..., or (2+1 octets) for two transfers
        line = t.device + " (";
        for (size_t i = 0; i < t.lengths.size(); ++i) {
            line += (i ? "+" : "") + std::to_string(t.lengths[i]);
        }
        if (t.transfers > t.lengths.size()) {
            line += "+..."; // more transfers than the line lists
        }
        line += t.transfers == 1 && t.lengths[0] == 1 ? " octet) : " : " octets) : ";
    }
    line += t.chipSelect < 3 ? "CE" + std::to_string(t.chipSelect) : "aucun CE";
    line += " MOSI " + hexBytes(t.mosi, t.bytes) + " MISO " + hexBytes(t.miso, t.bytes);
    std::snprintf(b, sizeof b, " mode %u", t.mode);
    line += b;
    line += ", " + withUnit(double(t.sourceHz) / t.divider, hz);
    line += std::string(" (") + t.dividerName + " "
        + std::to_string(t.divider == 65536 ? 0 : t.divider) + ")";
    line += ", " + std::to_string(t.bytes * 8) + " coups d'horloge en "
        + withUnit(double(t.clockNs), ns);
    if (!t.reachedWire) {
        line += " ; rien sur le fil : GPIO";
        for (unsigned pin = 7; pin <= 11; ++pin) {
            if (t.pinsNotAlt0 & (1u << pin)) {
                line += " " + std::to_string(pin);
            }
        }
        line += " pas en ALT0";
    } else if (event.executed) {
        line += " ; " + describeEvent(event);
    } else {
        line += " ; CNA : non sélectionné";
    }
    message(line);
}

void Board::finish()
{
    if (!poweredOn_) {
        return; // this process never reached the board: nothing to keep
    }
    const std::lock_guard<std::recursive_mutex> hold(spidevLock_);
    TrapGuard noAccessMeanwhile; // other threads may still be running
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
