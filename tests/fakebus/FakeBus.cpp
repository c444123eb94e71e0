// SPDX-License-Identifier: GPL-3.0-or-later
// The bcm2835 stand-in: a model of SPI0 good enough to check what the
// hardware driver puts on the wire. See <fakebus/FakeBus.h> for the controls
// and the log format.
#include <fakebus/FakeBus.h>

#include <bcm2835.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

namespace fakebus {
namespace {

// Records what a program does with the bcm2835 library and keeps just enough controller state to
// tell whether it would have worked. The extern "C" functions reach one shared State through
// begin(), which applies the environment settings first; they append a Call, write a log line and
// then check and update the model. Transfers combine the chip select, polarity and data mode set
// earlier into an Assertion. Calls are expected in the order init, spi_begin, configuration,
// transfer, spi_end, close; a breach is added to the error list and doesn't stop the program. Test
// code sets and reads the same State through the functions in fakebus.
constexpr unsigned kNoChipSelect = BCM2835_SPI_CS_NONE;

// printf into a std::string. Log lines are built this way rather than with
// std::string operators: instantiations that libstdc++ also exports would
// land in the dynamic symbol table of the programs that link this library.
__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...)
{
    // Longer text is cut to 511 characters. This limits the log lines; the recorded Call keeps its
    // bytes in full.
    char buf[512];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    // vsnprintf returns the length the text would have needed, which can exceed the buffer, or a
    // negative number on error. The first case is clamped and the second gives an empty string.
    return std::string(buf, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

struct State {
    bool envRead = false;
    // Negative means no log file; logLine() then does nothing.
    int logFd = -1;

    MisoMode miso = MisoMode::Loopback;
    uint8_t fixedByte = 0;
    // Position of the altered byte within a transfer; used in Flip mode only.
    unsigned flipIndex = 0;
    uint8_t flipMask = 0;
    bool failBegin = false;
    bool times = false;

    bool mapped = false;     // between a bcm2835_init and a bcm2835_close
    bool spiStarted = false; // between a successful spi_begin and spi_end
    unsigned chipSelect = 0;
    // One entry each for CE0 and CE1; 0 means active low.
    unsigned polarity[2] = {0, 0};
    unsigned dataMode = 0;

    std::vector<Call> calls;
    std::vector<Assertion> assertions;
    std::vector<std::string> errors;
};

// Built on first use, so it is ready even for callers in static initialisers. An exit handler
// registered after that first use runs before the destructor and can still read the log.
State& state()
{
    static State s;
    return s;
}

void logLine(const std::string& line)
{
    State& s = state();
    if (s.logFd < 0) {
        return;
    }
    std::string text = line;
    text.push_back('\n');
    // One write per line: lines stay whole and survive exit().
    ssize_t done = 0;
    // write() may accept part of the text or be interrupted by a signal, so the loop resumes at
    // `done`.
    while (done < static_cast<ssize_t>(text.size())) {
        const ssize_t n = ::write(s.logFd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Other write errors drop the rest of the line silently; the recorded calls are
        // unaffected.
        if (n <= 0) {
            return;
        }
        done += n;
    }
}

// Ends the program so that a mistyped setting can't pass for the default behaviour.
[[noreturn]] void badEnvironment(const char* name, const char* value)
{
    std::fprintf(stderr, "fakebus: cannot use %s=%s\n", name, value);
    std::abort();
}

// Reads a number with strtoul(..., 0) that must fill the whole text.
bool readNumber(const char* text, unsigned long max, unsigned long* out)
{
    // strtoul turns an empty text into 0 and leaves `end` at the terminator, which the check below
    // would accept.
    if (*text == '\0') {
        return false;
    }
    char* end = nullptr;
    // strtoul sets errno on overflow but never clears it, so an old value would look like a
    // failure.
    errno = 0;
    // Base 0 follows C notation: "0x10" is 16, "010" is 8 and "10" is 10.
    const unsigned long v = std::strtoul(text, &end, 0);
    // strtoul accepts a minus sign and wraps the value around, hence the test of the first
    // character.
    if (errno != 0 || *end != '\0' || v > max || text[0] == '-') {
        return false;
    }
    *out = v;
    return true;
}

void readMiso(State& s, const char* value)
{
    const std::string text = value;
    unsigned long a = 0;
    unsigned long b = 0;
    if (text == "loopback") {
        s.miso = MisoMode::Loopback;
    } else if (text.rfind("fixed:", 0) == 0 && readNumber(value + 6, 0xFF, &a)) {
        s.miso = MisoMode::Fixed;
        s.fixedByte = static_cast<uint8_t>(a);
    } else if (text.rfind("flip:", 0) == 0) {
        const std::string rest = text.substr(5);
        const size_t colon = rest.find(':');
        // The npos test must come first, as the second substr() relies on a real colon position. A
        // further colon makes the mask fail in readNumber().
        if (colon == std::string::npos || !readNumber(rest.substr(0, colon).c_str(), 0xFFFF, &a)
            || !readNumber(rest.substr(colon + 1).c_str(), 0xFF, &b)) {
            badEnvironment("FAKEBUS_MISO", value);
        }
        s.miso = MisoMode::Flip;
        s.flipIndex = static_cast<unsigned>(a);
        s.flipMask = static_cast<uint8_t>(b);
    } else {
        badEnvironment("FAKEBUS_MISO", value);
    }
}

// Applies the FAKEBUS_* variables once, at the first bcm2835 call.
State& begin()
{
    State& s = state();
    if (s.envRead) {
        return s;
    }
    // reset() sets this flag as well, so after a reset the variables are never applied.
    s.envRead = true;
    if (const char* miso = std::getenv("FAKEBUS_MISO")) {
        readMiso(s, miso);
    }
    if (const char* spiBegin = std::getenv("FAKEBUS_SPI_BEGIN")) {
        if (std::strcmp(spiBegin, "fail") == 0) {
            s.failBegin = true;
        } else if (std::strcmp(spiBegin, "ok") != 0) {
            badEnvironment("FAKEBUS_SPI_BEGIN", spiBegin);
        }
    }
    if (const char* times = std::getenv("FAKEBUS_TIMES")) {
        if (std::strcmp(times, "1") == 0) {
            s.times = true;
        } else if (std::strcmp(times, "0") != 0) {
            badEnvironment("FAKEBUS_TIMES", times);
        }
    }
    if (const char* log = std::getenv("FAKEBUS_LOG")) {
        // Appends, so an existing log is kept and several runs can share one file. O_CLOEXEC keeps
        // the descriptor out of programs started by exec.
        s.logFd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (s.logFd < 0) {
            badEnvironment("FAKEBUS_LOG", log);
        }
    }
    return s;
}

// Reports and returns; the caller decides whether to carry on.
void error(State& s, const std::string& what)
{
    s.errors.push_back(what);
    logLine(format("error %s", what.c_str()));
}

// The reference points into s.calls and holds until the next record() call. bcm2835_spi_transfernb
// depends on this when it fills in tx and rx later.
Call& record(State& s, const char* name, std::vector<uint32_t> args = {})
{
    s.calls.push_back(Call{name, std::move(args), {}, {}});
    return s.calls.back();
}

// Configuration written while SPI0 is not started is lost: spi_begin clears
// the controller, and without the mapping there is nothing to write to.
bool requireStarted(State& s, const char* name)
{
    if (!s.spiStarted) {
        error(s, format("%s while SPI0 is not started", name));
        return false;
    }
    return true;
}

std::string hexBytes(const std::vector<uint8_t>& bytes)
{
    std::string out;
    // Two hex digits and the terminator fit.
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        if (i != 0) {
            out += ' ';
        }
        out += buf;
    }
    return out;
}

} // namespace

// Ignores tx and rx, so expected calls can be written without bytes; tests that care compare tx
// separately.
bool operator==(const Call& a, const Call& b)
{
    return a.name == b.name && a.args == b.args;
}

std::ostream& operator<<(std::ostream& os, const Call& call)
{
    os << call.name << '(';
    for (size_t i = 0; i < call.args.size(); ++i) {
        os << (i == 0 ? "" : ", ") << call.args[i];
    }
    os << ')';
    if (!call.tx.empty() || !call.rx.empty()) {
        os << " tx=[" << hexBytes(call.tx) << "] rx=[" << hexBytes(call.rx) << ']';
    }
    return os;
}

// The first byte sent ends up most significant: 30 80 00 gives 0x308000. Beyond four bytes only
// the last four remain, and an empty transfer gives 0.
uint32_t Assertion::word() const
{
    uint32_t w = 0;
    for (uint8_t b : bytes) {
        w = (w << 8) | b;
    }
    return w;
}

void reset()
{
    State& s = state();
    // Must precede the assignment below, which overwrites logFd and would leak the open
    // descriptor.
    if (s.logFd >= 0) {
        ::close(s.logFd);
    }
    s = State{};
    // From here on the defaults and the setters rule, not the environment.
    s.envRead = true;
}

void setMisoLoopback()
{
    state().miso = MisoMode::Loopback;
}

void setMisoFixed(uint8_t byte)
{
    state().miso = MisoMode::Fixed;
    state().fixedByte = byte;
}

// An index at or past the end of a transfer changes nothing, so that transfer behaves like
// loopback.
void setMisoFlip(unsigned index, uint8_t mask)
{
    state().miso = MisoMode::Flip;
    state().flipIndex = index;
    state().flipMask = mask;
}

// Takes effect at the next bcm2835_spi_begin; an SPI0 that is already started stays so.
void failSpiBegin(bool fail)
{
    state().failBegin = fail;
}

// Returns a snapshot, which later bus calls do not extend.
std::vector<Call> calls()
{
    return state().calls;
}

std::vector<std::string> callNames()
{
    std::vector<std::string> names;
    for (const Call& c : state().calls) {
        names.push_back(c.name);
    }
    return names;
}

std::vector<Assertion> assertions()
{
    return state().assertions;
}

// Gives one word per assertion, so refused transfers and those sent with no chip select are absent
// here but present in calls().
std::vector<uint32_t> frames()
{
    std::vector<uint32_t> words;
    for (const Assertion& a : state().assertions) {
        words.push_back(a.word());
    }
    return words;
}

std::vector<std::string> errors()
{
    return state().errors;
}

} // namespace fakebus

using fakebus::State;

extern "C" {

int bcm2835_init(void)
{
    State& s = fakebus::begin();
    fakebus::record(s, "bcm2835_init");
    s.mapped = true;
    fakebus::logLine("bcm2835_init -> 1");
    return 1;
}

int bcm2835_close(void)
{
    State& s = fakebus::begin();
    fakebus::record(s, "bcm2835_close");
    s.mapped = false;
    // Without the mapping SPI0 is unusable, so a transfer after close is an error even if
    // bcm2835_spi_end was left out.
    s.spiStarted = false;
    fakebus::logLine("bcm2835_close -> 1");
    return 1;
}

int bcm2835_spi_begin(void)
{
    State& s = fakebus::begin();
    fakebus::record(s, "bcm2835_spi_begin");
    int ok = 1;
    if (!s.mapped) {
        fakebus::error(s, "bcm2835_spi_begin before bcm2835_init");
        ok = 0;
    } else if (s.failBegin) {
        // A requested failure is no misuse by the driver, so it adds nothing to the error list.
        ok = 0;
    } else {
        // The controller comes up cleared: CE0, active low, mode 0.
        s.spiStarted = true;
        s.chipSelect = BCM2835_SPI_CS0;
        s.polarity[0] = s.polarity[1] = 0;
        s.dataMode = BCM2835_SPI_MODE0;
    }
    fakebus::logLine(fakebus::format("bcm2835_spi_begin -> %d", ok));
    return ok;
}

void bcm2835_spi_end(void)
{
    State& s = fakebus::begin();
    fakebus::record(s, "bcm2835_spi_end");
    fakebus::logLine("bcm2835_spi_end");
    if (!s.mapped) {
        fakebus::error(s, "bcm2835_spi_end without bcm2835_init");
    }
    s.spiStarted = false;
}

void bcm2835_spi_chipSelect(uint8_t cs)
{
    State& s = fakebus::begin();
    // Recorded before the checks, so refused calls appear in the log too.
    fakebus::record(s, "bcm2835_spi_chipSelect", {cs});
    fakebus::logLine(fakebus::format("bcm2835_spi_chipSelect cs=%u", cs));
    if (!fakebus::requireStarted(s, "bcm2835_spi_chipSelect")) {
        return;
    }
    // BCM2835_SPI_CS_NONE is the highest value accepted.
    if (cs > BCM2835_SPI_CS_NONE) {
        fakebus::error(s, fakebus::format("bcm2835_spi_chipSelect: no chip select %u", cs));
        return;
    }
    s.chipSelect = cs;
}

void bcm2835_spi_setChipSelectPolarity(uint8_t cs, uint8_t active)
{
    State& s = fakebus::begin();
    fakebus::record(s, "bcm2835_spi_setChipSelectPolarity", {cs, active});
    fakebus::logLine(
        fakebus::format("bcm2835_spi_setChipSelectPolarity cs=%u active=%u", cs, active));
    if (!fakebus::requireStarted(s, "bcm2835_spi_setChipSelectPolarity")) {
        return;
    }
    // Also keeps `cs` within the two entries of the polarity array.
    if (cs > BCM2835_SPI_CS1) {
        fakebus::error(
            s, fakebus::format("bcm2835_spi_setChipSelectPolarity: no chip select %u", cs));
        return;
    }
    // Any non-zero level is stored as 1, whereas the recorded call keeps the raw argument.
    s.polarity[cs] = active != 0 ? 1 : 0;
}

void bcm2835_spi_setDataMode(uint8_t mode)
{
    State& s = fakebus::begin();
    fakebus::record(s, "bcm2835_spi_setDataMode", {mode});
    fakebus::logLine(fakebus::format("bcm2835_spi_setDataMode mode=%u", mode));
    if (!fakebus::requireStarted(s, "bcm2835_spi_setDataMode")) {
        return;
    }
    if (mode > BCM2835_SPI_MODE3) {
        fakebus::error(s, fakebus::format("bcm2835_spi_setDataMode: no mode %u", mode));
        return;
    }
    s.dataMode = mode;
}

void bcm2835_spi_setClockDivider(uint16_t divider)
{
    State& s = fakebus::begin();
    fakebus::record(s, "bcm2835_spi_setClockDivider", {divider});
    fakebus::logLine(fakebus::format("bcm2835_spi_setClockDivider divider=%u", divider));
    // The divider is recorded but has no effect on the model, so the result is not needed; the
    // call is there for its error report.
    fakebus::requireStarted(s, "bcm2835_spi_setClockDivider");
}

void bcm2835_spi_transfernb(char* tbuf, char* rbuf, uint32_t len)
{
    State& s = fakebus::begin();
    if (s.times) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Nanoseconds in one number: 2 s and 5 ns print as 2000000005. The line precedes the
        // transfer's own log line.
        fakebus::logLine(fakebus::format("at %lld", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec));
    }
    fakebus::Call& call = fakebus::record(s, "bcm2835_spi_transfernb", {len});
    // Null buffers are accepted when `len` is 0, as nothing is then read or written.
    if (len > 0 && (tbuf == nullptr || rbuf == nullptr)) {
        fakebus::logLine(fakebus::format("bcm2835_spi_transfernb len=%u", len));
        fakebus::error(s, "bcm2835_spi_transfernb: null buffer");
        return;
    }
    // Bytes are compared and logged as unsigned, whatever the sign of char.
    std::vector<uint8_t> tx(len);
    // Copied in full before `rbuf` is written, so both pointers may name the same buffer.
    for (uint32_t i = 0; i < len; ++i) {
        tx[i] = static_cast<uint8_t>(tbuf[i]);
    }
    // Stored before the check below, so a refused transfer still shows what the driver tried to
    // send; its rx stays empty and `rbuf` is left untouched.
    call.tx = tx;
    if (!s.spiStarted) {
        fakebus::logLine(fakebus::format("bcm2835_spi_transfernb tx=%s len=%u",
                                         fakebus::hexBytes(tx).c_str(), len));
        fakebus::error(s, "bcm2835_spi_transfernb while SPI0 is not started");
        return;
    }

    // Loopback is the starting point, and the other modes modify it. Flipping index 2 with 0x01
    // turns 30 80 00 into 30 80 01.
    std::vector<uint8_t> rx = tx;
    if (s.miso == fakebus::MisoMode::Fixed) {
        rx.assign(len, s.fixedByte);
    } else if (s.miso == fakebus::MisoMode::Flip && s.flipIndex < len) {
        rx[s.flipIndex] ^= s.flipMask;
    }
    for (uint32_t i = 0; i < len; ++i) {
        rbuf[i] = static_cast<char>(rx[i]);
    }
    call.rx = rx;
    fakebus::logLine(fakebus::format("bcm2835_spi_transfernb tx=%s rx=%s len=%u",
                                     fakebus::hexBytes(tx).c_str(),
                                     fakebus::hexBytes(rx).c_str(), len));

    if (s.chipSelect == fakebus::kNoChipSelect) {
        return; // no line asserted: bits on the wire, but nobody selected
    }
    // Polarity has no entry for BCM2835_SPI_CS2, so CE0's is used; indexing with it directly would
    // leave the array.
    const unsigned line = s.chipSelect == BCM2835_SPI_CS2 ? 0 : s.chipSelect;
    // Copies the settings as they are now, so later configuration calls do not alter assertions
    // already recorded.
    s.assertions.push_back(fakebus::Assertion{s.chipSelect, s.polarity[line], s.dataMode, tx});
    char word[16];
    std::string hex;
    for (uint8_t b : tx) {
        std::snprintf(word, sizeof word, "%02x", b);
        hex += word;
    }
    // Written without spaces and at full length, so leading zeros survive: 00 00 00 logs as
    // 0x000000 with bits=24.
    fakebus::logLine(fakebus::format("frame 0x%s cs=%u bits=%u", hex.c_str(), s.chipSelect,
                                     8 * len));
}

} // extern "C"
