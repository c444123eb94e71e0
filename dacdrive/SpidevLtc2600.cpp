// SPDX-License-Identifier: GPL-3.0-or-later
// Hardware driver through spidev: opening and configuring the device, one
// SPI message per frame.
#include <dacdrive/SpidevLtc2600.h>

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <common/Escape.h>

namespace {

// The set-up failure of the family: the message on standard output, then
// status 255 (exit(-1)), as for SPI0. The device's path in it is the
// user's: its control bytes are shown escaped.
[[noreturn]] void setUpFailed(const std::string& message)
{
    puts(("\n" + dacdrive_common::escapeControls(message)).c_str());
    exit(-1);
}

[[noreturn]] void openFailed(const char* device, int err)
{
    const std::string message = std::string("Impossible d'ouvrir le périphérique SPI ") + device
        + " : " + strerror(err) + ".";
    // The hint to enable SPI fits a node that is not there at all; a node
    // without its device (ENXIO, ENODEV: a terminal without a controlling
    // one, a device gone, a socket) gets the plain message.
    switch (err) {
    case ENOENT:
        setUpFailed(message + " Activez la SPI : `dtparam=spi=on` dans config.txt, puis redémarrez.");
    case EACCES:
    case EPERM:
        setUpFailed(message
                    + " Rejoignez le groupe spi : `sudo adduser $USER spi`, puis reconnectez-vous.");
    default:
        setUpFailed(message);
    }
}

[[noreturn]] void modeRefused(const char* device, int err)
{
    std::string message = std::string("Le périphérique ") + device
        + " refuse le mode SPI 0 sur 8 bits : " + strerror(err) + ".";
    if (err == ENOTTY) {
        message += " Est-ce bien un périphérique spidev (/dev/spidevB.C) ?";
    }
    setUpFailed(message);
}

// Takes the device's lock on `fd` without waiting (see Lock). A descriptor
// that takes no lock at all leaves the device unlocked, as before locks.
void lockDevice(int fd, const char* device, SpidevLtc2600::Lock lock)
{
    const bool exclusive = lock == SpidevLtc2600::Lock::Exclusive;
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
        return;
    }
    const std::string shown = dacdrive_common::escapeControls(device);
    if (!exclusive) {
        setUpFailed(std::string("Le périphérique ") + device
                    + " appartient à voltsetd, qui le tient seul : envoyez vos commandes en SCPI"
                      " à ce voltsetd (par défaut TCP 127.0.0.1:5025, ou son --listen), par exemple"
                      " « SOUR1:VOLT 2.5 ».");
    }
    // Only shared holders (voltset, voltseq) leave room for a shared lock.
    const bool sharedOnly = flock(fd, LOCK_SH | LOCK_NB) == 0;
    fprintf(stderr, "Le périphérique %s est déjà utilisé %s\n", shown.c_str(),
            sharedOnly ? "par un voltset ou un voltseq en cours : réessayez quand il aura fini."
                       : "par un autre voltsetd : un seul voltsetd par périphérique.");
    exit(1);
}

// The bits of the mode that shape the wire: clock polarity and phase, and
// the bit order. Others (such as the chip-select level some kernels report
// for a GPIO chip select) stay the kernel's business.
constexpr uint8_t kWireModeBits = SPI_CPOL | SPI_CPHA | SPI_LSB_FIRST;

} // namespace

SpidevLtc2600::SpidevLtc2600(const char* device, uint32_t speedHz)
    : SpidevLtc2600(device, speedHz, Lock::Shared)
{
}

SpidevLtc2600::SpidevLtc2600(const char* device, uint32_t speedHz, Lock lock)
    : ILtc2600()
    , _fd(-1)
    , _speedHz(speedHz)
    , _lastError(0)
{
    _fd = open(device, O_RDWR | O_CLOEXEC);
    if (_fd < 0) {
        openFailed(device, errno);
    }
    lockDevice(_fd, device, lock);
    uint8_t mode = SPI_MODE_0;
    if (ioctl(_fd, SPI_IOC_WR_MODE, &mode) != 0) {
        modeRefused(device, errno);
    }
    uint8_t bits = 8;
    if (ioctl(_fd, SPI_IOC_WR_BITS_PER_WORD, &bits) != 0) {
        modeRefused(device, errno);
    }
    uint8_t readBack = 0;
    if (ioctl(_fd, SPI_IOC_RD_MODE, &readBack) != 0) {
        modeRefused(device, errno);
    }
    if ((readBack & kWireModeBits) != SPI_MODE_0) {
        char text[16];
        snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(readBack));
        setUpFailed(std::string("Le périphérique ") + device + " garde le mode " + text
                    + " au lieu du mode SPI 0.");
    }
}

SpidevLtc2600::SpidevLtc2600(const SpidevLtc2600& other)
    : ILtc2600(other)
    , _fd(other._fd < 0 ? -1 : fcntl(other._fd, F_DUPFD_CLOEXEC, 0))
    , _speedHz(other._speedHz)
    , _lastError(other._lastError)
{
}

SpidevLtc2600& SpidevLtc2600::operator=(const SpidevLtc2600& other)
{
    if (this != &other) {
        const int fd = other._fd < 0 ? -1 : fcntl(other._fd, F_DUPFD_CLOEXEC, 0);
        if (_fd >= 0) {
            close(_fd);
        }
        _fd = fd;
        _speedHz = other._speedHz;
        _lastError = other._lastError;
    }
    return *this;
}

SpidevLtc2600::~SpidevLtc2600()
{
    if (_fd >= 0) {
        close(_fd);
    }
}

int SpidevLtc2600::lastTransferError() const
{
    return _lastError;
}

uint32_t SpidevLtc2600::speedHz() const
{
    return _speedHz;
}

int SpidevLtc2600::sendFrame(uint8_t* theData)
{
    uint8_t rData[3] = {0, 0, 0};
    spi_ioc_transfer transfer;
    std::memset(&transfer, 0, sizeof transfer);
    transfer.tx_buf = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(theData));
    transfer.rx_buf = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(rData));
    transfer.len = 3;
    transfer.speed_hz = _speedHz;
    transfer.bits_per_word = 8;
    transfer.cs_change = 0;

    if (ioctl(_fd, SPI_IOC_MESSAGE(1), &transfer) < 0) {
        _lastError = errno != 0 ? errno : EIO;
        perror("SPI_IOC_MESSAGE");
        return -1;
    }
    _lastError = 0;

    // All three positions count, zero bytes included.
    for (int i = 0; i < 3; ++i) {
        if (rData[i] != theData[i]) {
            return -1;
        }
    }
    return 0;
}
