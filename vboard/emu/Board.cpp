/*
 * Joins the devices, the wire and the converter into one board and carries it from configuration
 * to exit. The constructor only connects the parts. powerOn then loads the saved state and sets up
 * the VCD, and has to run before finish, which otherwise returns at once. In between, program
 * accesses arrive through the bus or the spidev calls, and each finished transfer of either kind
 * is handed to logTransfer, which describes it in one line on standard error. finish brings the
 * lines to rest, then writes the VCD and the state file.
 */
#include "Board.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <common/Escape.h>

#include "StateFile.h"

namespace vboard {

namespace {

std::string env(const char* name)
{
    const char* v = getenv(name);
    return v ? v : "";
}

// The bytes 0x10 and 0xff give "10 ff", and no bytes give "-". The buffer holds exactly a space,
// two digits and the terminating NUL.
std::string hexBytes(const std::vector<uint8_t>& bytes)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, "%s%02x", i ? " " : "", bytes[i]);
        out += b;
    }
    return out.empty() ? "-" : out;
}

// A quantity with its unit prefix, six significant digits.
std::string withUnit(double value, const char* const units[3])
{
    // Stops at the third unit however large the value is: 3906250 with the Hz units is divided
    // twice and gives "3.90625 MHz".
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
    std::snprintf(b, sizeof b, "CAN : mot 0x%06x", e.word);
    std::string out = b;
    // The clock count is mentioned only when it differs from the 24 of a whole frame.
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

} // namespace

BoardConfig configFromEnvironment()
{
    BoardConfig c;
    c.quiet = env("VBOARD_QUIET") == "1";
    c.statePath = env("VBOARD_STATE");
    const std::string fd = env("VBOARD_VCD_FD");
    // When the variable is unset, vcdFd keeps its -1, which powerOn takes as no VCD; atoi would
    // give 0, a valid descriptor number.
    if (!fd.empty()) {
        c.vcdFd = atoi(fd.c_str());
    }
    const std::string miso = env("VBOARD_MISO");
    c.miso = miso == "none" ? MisoWiring::None : miso == "mosi" ? MisoWiring::Mosi : MisoWiring::Sdo;
    if (!socFromName(env("VBOARD_SOC").c_str(), c.soc)) {
        c.soc = Soc::Bcm2835;
    }
    c.spidevFailAt = std::strtoull(env("VBOARD_SPIDEV_FAIL").c_str(), nullptr, 10);
    return c;
}

// Members are initialised in the order the class declares them, so config_ and state_ must stay
// declared before spidev_ and converter_, which are built from them. The argument has been moved
// from by then, hence config_.soc.
Board::Board(BoardConfig config)
    : config_(std::move(config)), spi_(gpio_, wire_),
      spidev_(wire_, config_.soc, config_.spidevFailAt), converter_(state_.model, state_.tally)
{
    wire_.attach(converter_);
    // The driver captures this, so the board must stay at its address. With Sdo the input reads
    // low while the converter is not selected; with None it is low throughout.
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
    bus_.map(Spi0::kOffset, Spi0::kSize, spi_);
}

void Board::powerOn()
{
    // Every mapping of the peripheral block calls this again; a second pass would load the file
    // over the running converter's state and attach another VCD writer.
    if (poweredOn_) {
        return;
    }
    poweredOn_ = true;
    if (!config_.statePath.empty()) {
        std::string error;
        if (!loadState(config_.statePath, state_, error)) {
            message("fichier d'état " + config_.statePath + " : " + error
                    + " ; convertisseur remis à zéro");
            // Drops whatever the failed load left behind, so the run starts from a default state
            // and not a mixture.
            state_ = BoardState{};
        }
    }
    converter_.setShiftRegister(state_.shiftRegister);
    if (config_.vcdFd >= 0) {
        // A file that an earlier run (or an earlier process of this run)
        // wrote is continued on its time line.
        uint64_t endNs = 0;
        const bool continuing = vcdFileEnd(config_.vcdFd, endNs);
        // The time is set before the writer is attached, so the changes it receives are stamped
        // from endNs onwards.
        wire_.setNow(endNs);
        vcd_ = std::make_unique<VcdWriter>(wire_, continuing);
        wire_.attach(*vcd_);
    }
}

void Board::spidevOpened(int fd, int device)
{
    // Once the board is built, spidev_ is used only under this lock, here, in the calls below and
    // in finish.
    const std::lock_guard<std::recursive_mutex> hold(spidevLock_);
    spidev_.opened(fd, device);
}

bool Board::spidevOwns(int fd) const
{
    const std::lock_guard<std::recursive_mutex> hold(spidevLock_);
    return spidev_.owns(fd);
}

int Board::spidevRequest(int fd, unsigned long request, void* arg)
{
    const std::lock_guard<std::recursive_mutex> hold(spidevLock_);
    return spidev_.ioctl(fd, request, arg);
}

void Board::spidevClosed(int fd)
{
    const std::lock_guard<std::recursive_mutex> hold(spidevLock_);
    spidev_.closed(fd);
}

void Board::spidevDuplicated(int from, int to)
{
    const std::lock_guard<std::recursive_mutex> hold(spidevLock_);
    spidev_.duplicated(from, to);
}

// Messages may quote input (the state file's path, a device's name): its
// control bytes go out escaped.
void Board::message(const std::string& text)
{
    // The newline is added after escaping, or it would be escaped as well.
    const std::string line = "vboard: " + dacdrive_common::escapeControls(text) + "\n";
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

void Board::logTransfer(const Transfer& t)
{
    // Taken before the quiet test, so that quiet changes the log and not the calls the converter
    // receives.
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
        line += t.lengths.size() == 1 && t.lengths[0] == 1 ? " octet) : " : " octets) : ";
    }
    line += t.chipSelect < 3 ? "CE" + std::to_string(t.chipSelect) : "aucun CE";
    line += " MOSI " + hexBytes(t.mosi) + " MISO " + hexBytes(t.miso);
    std::snprintf(b, sizeof b, " mode %u", t.mode);
    line += b;
    line += ", " + withUnit(double(t.sourceHz) / t.divider, hz);
    // A divider of 65536 is shown as 0, the way the BCM2835 clock register encodes it, while the
    // rate above uses the real number: 250 MHz / 65536 gives "3.8147 kHz".
    line += std::string(" (") + t.dividerName + " "
        + std::to_string(t.divider == 65536 ? 0 : t.divider) + ")";
    line += ", " + std::to_string(t.mosi.size() * 8) + " coups d'horloge en "
        + withUnit(double(t.clockNs), ns);
    if (!t.reachedWire) {
        line += " ; rien sur le fil : GPIO";
        for (unsigned pin = 7; pin <= 11; ++pin) {
            // Bit n stands for GPIO n, so a mask of 0x600 lists pins 9 and 10.
            if (t.pinsNotAlt0 & (1u << pin)) {
                line += " " + std::to_string(pin);
            }
        }
        line += " pas en ALT0";
    } else if (event.executed) {
        line += " ; " + describeEvent(event);
    } else {
        line += " ; CAN : non sélectionné";
    }
    message(line);
}

void Board::finish()
{
    if (!poweredOn_) {
        return; // this process never reached the board: nothing to keep
    }
    {
        const std::lock_guard<std::recursive_mutex> hold(spidevLock_);
        // Has to precede both writes below, so that the line changes it causes are in the VCD and
        // their effect on the converter is in the saved state.
        spidev_.releaseChipSelect(); // the lines at rest when the process ends
    }
    // A failed VCD write is reported and the state file is still written.
    if (vcd_ && !vcd_->writeTo(config_.vcdFd)) {
        message(std::string("écriture du VCD : ") + std::strerror(errno));
    }
    if (!config_.statePath.empty()) {
        // The register is kept apart from the model and tally, so it is copied back here, the
        // counterpart of setShiftRegister in powerOn.
        state_.shiftRegister = converter_.shiftRegister();
        std::string error;
        if (!dacmodel::replaceFile(config_.statePath, formatState(getpid(), state_), error)) {
            message("fichier d'état : " + error);
        }
    }
}

} // namespace vboard
