// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the listening sockets, and removing the Unix ones at the end.
#include "ListenSockets.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace voltsetd {

namespace {

constexpr int kBacklog = 64;

// Asks the kernel for the address actually bound, so that a socket opened with port 0 is shown
// with the port it was given.
std::string bound(int fd)
{
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        return "?";
    }
    return formatAddress(a, length);
}

bool setNonBlocking(int fd)
{
    // The current flags are read first because F_SETFL replaces the whole set.
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

sockaddr_un unixAddress(const std::string& path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Has no length check: the path must be shorter than sun_path, as parseListenAddress ensures.
    // The zeroed structure supplies the ending NUL.
    std::memcpy(a.sun_path, path.data(), path.size());
    return a;
}

// Whether a socket file is left by a process that is gone: nothing
// accepts on it any more.
bool staleSocket(const std::string& path)
{
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    const sockaddr_un a = unixAddress(path);
    // Only ECONNREFUSED counts as stale. A successful connection means a live listener, and any
    // other error, such as a denied permission, leaves the file in place.
    const bool refused = connect(probe, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0
        && errno == ECONNREFUSED;
    close(probe);
    return refused;
}

} // namespace

ListenSockets::~ListenSockets()
{
    // Harmless after an explicit closeAll, which empties both lists. The explicit calls in
    // Daemon.cpp matter because fail() ends with exit, which does not destroy local objects.
    closeAll();
}

bool ListenSockets::takePassed(size_t& taken, std::string& error)
{
    // The argument 1 removes systemd's variables from the environment, so child processes do not
    // take the sockets for theirs. A failure comes back as a negative errno value, hence
    // strerror(-n).
    const int n = sd_listen_fds(1);
    taken = 0;
    if (n < 0) {
        error = std::string("sockets de systemd inutilisables : ") + strerror(-n);
        return false;
    }
    for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + n; ++fd) {
        // sd_is_socket gives 0 for a mismatch and a negative value for an error; both are refused.
        if (sd_is_socket(fd, AF_UNSPEC, SOCK_STREAM, 1) <= 0 || !setNonBlocking(fd)) {
            error = "le descripteur " + std::to_string(fd)
                + " passé par systemd n'est pas un socket de flux en écoute";
            return false;
        }
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        // Not recorded in made_, so closeAll closes a passed Unix socket but leaves its file.
        sockets_.push_back({fd, bound(fd)});
    }
    // A count of 0 makes runDaemon open the --listen addresses; any other count makes it skip
    // them.
    taken = static_cast<size_t>(n);
    return true;
}

bool ListenSockets::open(const std::vector<ListenAddress>& addresses, std::string& error)
{
    for (const ListenAddress& address : addresses) {
        if (!openOne(address, error)) {
            // All or nothing: one failure also closes the sockets already opened and removes their
            // files.
            closeAll();
            return false;
        }
    }
    return true;
}

bool ListenSockets::openOne(const ListenAddress& address, std::string& error)
{
    if (address.unixSocket) {
        return openUnix(address.path, error);
    }
    const std::string shown = formatAddress(address.ip, address.ipLength);
    const int fd = socket(address.ip.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "écoute impossible sur " + shown + " : " + strerror(errno);
        return false;
    }
    const int on = 1;
    // Lets a restarted daemon bind its port while old connections are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address.ip.ss_family == AF_INET6) {
        // [::]:PORT and 0.0.0.0:PORT can then both be listened on.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address.ip), address.ipLength) != 0
        || listen(fd, kBacklog) != 0) {
        error = "écoute impossible sur " + shown + " : " + strerror(errno);
        close(fd);
        return false;
    }
    sockets_.push_back({fd, bound(fd)});
    return true;
}

bool ListenSockets::openUnix(const std::string& path, std::string& error)
{
    const std::string shown = "unix:" + path;
    struct stat st;
    // lstat does not follow a symbolic link, so a link is refused as not being a socket, even when
    // it points to one.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = "écoute impossible sur " + shown + " : le fichier existe et n'est pas un socket";
            return false;
        }
        if (!staleSocket(path)) {
            error = "écoute impossible sur " + shown + " : un autre programme y écoute";
            return false;
        }
        // ENOENT is accepted: the file vanished after lstat, which leaves the path free all the
        // same.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            error = "écoute impossible sur " + shown + " : " + strerror(errno);
            return false;
        }
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "écoute impossible sur " + shown + " : " + strerror(errno);
        return false;
    }
    const sockaddr_un a = unixAddress(path);
    // The file is made with no more than 0660, then given exactly that.
    const mode_t mask = umask(0117);
    const int rc = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    const int err = errno;
    // The umask belongs to the whole process, so it is restored right after bind, on failure too.
    umask(mask);
    if (rc != 0) {
        error = "écoute impossible sur " + shown + " : " + strerror(err);
        close(fd);
        return false;
    }
    // listen comes last, so no client can connect before the mode is set. This lstat gets the
    // device and inode that closeAll compares.
    if (chmod(path.c_str(), 0660) != 0 || lstat(path.c_str(), &st) != 0 || listen(fd, kBacklog) != 0) {
        error = "écoute impossible sur " + shown + " : " + strerror(errno);
        close(fd);
        // The file is not in made_ yet, so closeAll would not remove it.
        unlink(path.c_str());
        return false;
    }
    made_.push_back({path, st.st_dev, st.st_ino});
    sockets_.push_back({fd, shown});
    return true;
}

void ListenSockets::closeAll()
{
    for (const ListenSocket& s : sockets_) {
        close(s.fd);
    }
    sockets_.clear();
    for (const MadeFile& f : made_) {
        struct stat st;
        // Another process may have put its own socket at this path since; a different device or
        // inode means the file is not ours and stays.
        if (lstat(f.path.c_str(), &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino) {
            unlink(f.path.c_str());
        }
    }
    made_.clear();
}

} // namespace voltsetd
