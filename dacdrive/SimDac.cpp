// Simulator driver: lookup of the simulator by process name, delivery of
// each frame word as a queued real-time signal.
#include <dacdrive/SimDac.h>

#include <common/SimulatorProcess.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <locale>
#include <sstream>

// System call numbers shared by every architecture; older C libraries
// have neither these names nor wrappers.
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace {

int pidfdOpen(int pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int pidfdSendSignal(int pidfd, int sig, siginfo_t* info)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, info, 0));
}

// Pins `pid` when it is a simulator of the caller. Returns true with the
// pidfd in `pinned`, or -1 there when the kernel has no pidfds (the id
// itself is then kept and checked again at each send).
bool pinSimulator(int pid, int& pinned)
{
    const int sig = SIGRTMIN;
    const uid_t uid = getuid();
    pinned = -1;
    if (!dacdrive_common::expectsFrames(pid, uid, sig)) {
        return false;
    }
    const int fd = pidfdOpen(pid);
    if (fd < 0) {
        // ESRCH: gone since the check. Anything else (no pidfds before
        // Linux 5.3, a filter that forbids them, no free descriptor):
        // fall back on the id.
        return errno != ESRCH;
    }
    // The id may have been reused between the check and the pin: check the
    // pinned process again, then make sure it still lives, so that what was
    // read was its own status.
    if (!dacdrive_common::expectsFrames(pid, uid, sig)) {
        close(fd);
        return false;
    }
    if (pidfdSendSignal(fd, 0, nullptr) != 0) {
        const int err = errno;
        close(fd);
        // A pidfd that cannot carry signals here (ENOSYS, or EINVAL from a
        // layer in between, such as a user-mode emulator), or a filter that
        // forbids the call (EPERM: the check above found a process of this
        // user, which the kernel itself would let us signal): fall back on
        // the id, as without pidfds.
        return err == ENOSYS || err == EINVAL || err == EPERM;
    }
    pinned = fd;
    return true;
}

} // namespace

SimDac::SimDac()
    : ILtc2600()
{
    FILE* lookup = popen("pidof simdac", "r");
    if (lookup == nullptr) {
        puts("Echec d'exécution de la commande : 'pidof'");
        exit(1);
    }
    _pidfd = -1;

    // An empty output reads as 0. The size limit of 4095 is deliberate.
    char line[4096] = {0};
    if (fgets(line, 4095, lookup) == nullptr) {
        line[0] = '\0';
    }
    // The ids in the order listed, each read as atoi reads the first, on
    // the whole line however long; the first simulator of this user among
    // them is the one.
    const std::string listed = dacdrive_common::wholeListedLine(lookup, line);
    pid = dacdrive_common::firstListedId(listed.c_str(), [this](int32_t id) { return pinSimulator(id, _pidfd); });
    if (pid == 0) {
        puts("!! Le simulateur de DAC n'est pas en cours d'exécution !!");
        exit(1);
    }
    pclose(lookup);
}

SimDac::SimDac(const SimDac& other)
    : ILtc2600(other)
    , _spiFrame(other._spiFrame)
    , pid(other.pid)
    , _pidfd(other._pidfd < 0 ? -1 : fcntl(other._pidfd, F_DUPFD_CLOEXEC, 0))
{
}

SimDac& SimDac::operator=(const SimDac& other)
{
    if (this != &other) {
        const int fd = other._pidfd < 0 ? -1 : fcntl(other._pidfd, F_DUPFD_CLOEXEC, 0);
        if (_pidfd >= 0) {
            close(_pidfd);
        }
        _spiFrame = other._spiFrame;
        pid = other.pid;
        _pidfd = fd;
    }
    return *this;
}

SimDac::~SimDac()
{
    if (_pidfd >= 0) {
        close(_pidfd);
    }
}

int SimDac::sendFrame(u_int8_t* theData)
{
    const uint32_t word = (static_cast<uint32_t>(theData[0]) << 16)
        | (static_cast<uint32_t>(theData[1]) << 8) | static_cast<uint32_t>(theData[2]);
    // The whole value is cleared first: where a pointer is wider than an
    // int, the bytes beyond sival_int would otherwise reach the simulator
    // uninitialised.
    std::memset(&_spiFrame, 0, sizeof _spiFrame);
    _spiFrame.sival_int = static_cast<int>(word);

    // Formatted privately so that the caller's stream keeps its own state.
    std::ostringstream line;
    line.imbue(std::locale::classic());
    line << std::hex << std::setfill('0');
    line << "Envoi de la trame [0x" << std::setw(2) << static_cast<unsigned>(theData[0])
         << "][0x" << std::setw(2) << static_cast<unsigned>(theData[1]) << "][0x" << std::setw(2)
         << static_cast<unsigned>(theData[2]) << "]";
    line << std::dec << " au simulateur de DAC (pid : " << pid << ")";
    std::cout << line.str() << std::endl;

    // A frame sent leaves errno as it was: the pinned send may fail on the
    // way to the fallback, and callers read errno after a failed write to
    // standard output.
    const int callerErrno = errno;
    if (queueFrame() != 0) {
        perror("sigqueue");
        return -1;
    }
    errno = callerErrno;
    return 0;
}

int SimDac::queueFrame()
{
    const int sig = SIGRTMIN;
    if (_pidfd >= 0) {
        // A pidfd turns readable once its process has ended. Until its
        // parent reaps it, the kernel still accepts signals for it and
        // drops them: that frame would be lost without a word.
        pollfd ended = {_pidfd, POLLIN, 0};
        if (poll(&ended, 1, 0) == 1 && (ended.revents & POLLIN) != 0) {
            errno = ESRCH;
            return -1;
        }
        // What sigqueue would pass: the frame word, SI_QUEUE, the sender.
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        info.si_signo = sig;
        info.si_code = SI_QUEUE;
        info.si_pid = getpid();
        info.si_uid = getuid();
        info.si_value = _spiFrame;
        if (pidfdSendSignal(_pidfd, sig, &info) == 0) {
            return 0;
        }
        // Valid arguments give EINVAL only where a layer in between (a
        // user-mode emulator) cannot pass the signal's information on.
        if (errno != ENOSYS && errno != EINVAL) {
            return -1;
        }
    }
    // No pidfds: the id may have changed hands since the lookup.
    if (!dacdrive_common::expectsFrames(pid, getuid(), sig)) {
        errno = ESRCH;
        return -1;
    }
    return sigqueue(pid, sig, _spiFrame);
}
