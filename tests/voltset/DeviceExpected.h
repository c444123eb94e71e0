// SPDX-License-Identifier: GPL-3.0-or-later
// What the kernel's SPI device driver prints when its set-up fails, spelled
// out for the tests, and the set-up failures as a table of files that the
// tests make themselves: a missing path, a regular file (a real ENOTTY), a
// file that the ordinary user running the program may not open, and a
// socket, which no open reaches (ENXIO, as a node whose device is gone).
#pragma once

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace device_expected {

inline std::string missing(const std::string& path)
{
    return "\nImpossible d'ouvrir le périphérique SPI " + path
        + " : No such file or directory. Activez la SPI : `dtparam=spi=on` dans config.txt, puis "
          "redémarrez.\n";
}

inline std::string refused(const std::string& path)
{
    return "\nImpossible d'ouvrir le périphérique SPI " + path
        + " : Permission denied. Rejoignez le groupe spi : `sudo adduser $USER spi`, puis "
          "reconnectez-vous.\n";
}

// A node there, nothing behind it: no hint to enable SPI.
inline std::string noDevice(const std::string& path)
{
    return "\nImpossible d'ouvrir le périphérique SPI " + path + " : No such device or address.\n";
}

inline std::string notSpidev(const std::string& path)
{
    return "\nLe périphérique " + path
        + " refuse le mode SPI 0 sur 8 bits : Inappropriate ioctl for device. Est-ce bien un "
          "périphérique spidev (/dev/spidevB.C) ?\n";
}

enum class Make { Nothing, RegularFile, ClosedFile, Socket };

struct SetUpRow {
    std::string name;
    Make make;
    std::string (*message)(const std::string& path);
};

inline std::ostream& operator<<(std::ostream& os, const SetUpRow& row)
{
    return os << row.name;
}

inline const std::vector<SetUpRow>& setUpRows()
{
    static const std::vector<SetUpRow> rows = {
        {"missing_path", Make::Nothing, missing},
        {"regular_file", Make::RegularFile, notSpidev},
        {"file_the_user_may_not_open", Make::ClosedFile, refused},
        {"socket_no_device_behind", Make::Socket, noDevice},
    };
    return rows;
}

/// Makes the row's file at `path` in a folder the unprivileged user can
/// search. The program runs as that user (nobody when the tests run as
/// root): a regular file it may open read-write, or one it may not open at
/// all (root's, mode 0600, or, run as an ordinary user, its own at mode
/// 0000). False when the file could not be made.
inline bool makeFile(const SetUpRow& row, const std::string& path)
{
    if (row.make == Make::Nothing) {
        return true;
    }
    if (row.make == Make::Socket) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) {
            return false;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool bound = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0) {
            close(fd);
        }
        return bound && chmod(path.c_str(), 0666) == 0; // open then fails with ENXIO, whoever runs it
    }
    {
        std::ofstream file(path);
        file << "not a device\n";
        if (!file) {
            return false;
        }
    }
    if (row.make == Make::RegularFile) {
        return chmod(path.c_str(), 0666) == 0;
    }
    return chmod(path.c_str(), geteuid() == 0 ? 0600 : 0000) == 0;
}

/// Empty where an SPI request on the row's regular file fails with ENOTTY,
/// as the kernel answers; otherwise why the row cannot be checked here. A
/// user-mode emulator without the SPI requests (qemu-user) answers ENOSYS,
/// and the driver's message then names that cause instead.
inline std::string kernelAnswerMissing(const SetUpRow& row, const std::string& path)
{
    if (row.make != Make::RegularFile) {
        return "";
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::string("cannot open ") + path + ": " + std::strerror(errno);
    }
    uint8_t mode = 0;
    const int answer = ioctl(fd, SPI_IOC_RD_MODE, &mode) == 0 ? 0 : errno;
    close(fd);
    if (answer == ENOTTY) {
        return "";
    }
    return std::string("an SPI request on a regular file gives \"") + std::strerror(answer)
        + "\" here, not the kernel's ENOTTY (a user-mode emulator)";
}

} // namespace device_expected
