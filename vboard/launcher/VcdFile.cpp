// SPDX-License-Identifier: GPL-3.0-or-later
// Resolves and opens the file given to --vcd, refusing what the run must
// not write to.
#include "VcdFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <board/LinuxLimits.h>
#include <board/VcdFormat.h>

namespace vboard {

namespace {

std::string errnoText()
{
    return std::strerror(errno);
}

// The walk through a --vcd path, one component at a time: every link on
// the way, a folder's or the file's, in a chain or not, is followed only
// when its owner is the caller or root (one planted by another user in a
// shared folder is refused), and only to somewhere.
class VcdPathWalk {
public:
    enum class Step { Next, Done, Failed };

    explicit VcdPathWalk(std::string path) : rest_(std::move(path)) {}
    ~VcdPathWalk() { enter(AT_FDCWD); }
    VcdPathWalk(const VcdPathWalk&) = delete;
    VcdPathWalk& operator=(const VcdPathWalk&) = delete;

    /// Takes the next component; Done with `name` set to the last one,
    /// which lies in the folder takeFolder() hands over; Failed with `error` set.
    Step step(std::string& name, std::string& error);
    /// The open folder (or AT_FDCWD) the walk ended in, now the caller's.
    int takeFolder()
    {
        const int fd = dirFd_;
        dirFd_ = AT_FDCWD;
        return fd;
    }

private:
    void enter(int fd)
    {
        if (dirFd_ != AT_FDCWD) {
            close(dirFd_);
        }
        dirFd_ = fd;
    }
    Step failed(std::string& error, const std::string& why)
    {
        enter(AT_FDCWD);
        error = why;
        return Step::Failed;
    }
    Step fromRoot(std::string& name, std::string& error);
    Step missing(const std::string& part, bool last, std::string& name, std::string& error);
    Step followLink(const std::string& part, uid_t owner, bool last, const std::string& after,
                    std::string& error);
    Step enterFolder(const std::string& part, const std::string& after, std::string& error);

    std::string rest_;     // what is left to walk
    int dirFd_ = AT_FDCWD; // where it stands
    int links_ = 0;
    bool fileIsLink_ = false; // what is left comes from the file's own link
};

VcdPathWalk::Step VcdPathWalk::step(std::string& name, std::string& error)
{
    if (!rest_.empty() && rest_[0] == '/') {
        const Step root = fromRoot(name, error);
        if (root != Step::Next) {
            return root;
        }
    }
    const size_t slash = rest_.find('/');
    const std::string part = rest_.substr(0, slash);
    std::string after;
    if (slash != std::string::npos) {
        const size_t from = rest_.find_first_not_of('/', slash);
        after = from == std::string::npos ? "" : rest_.substr(from);
    }
    const bool last = slash == std::string::npos;
    struct stat st;
    if (fstatat(dirFd_, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return missing(part, last, name, error);
    }
    if (S_ISLNK(st.st_mode)) {
        return followLink(part, st.st_uid, last, after, error);
    }
    if (last || after.empty()) {
        name = part;
        return Step::Done;
    }
    return enterFolder(part, after, error);
}

// An absolute path, or a link's absolute target: the walk starts again at /.
VcdPathWalk::Step VcdPathWalk::fromRoot(std::string& name, std::string& error)
{
    const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        return failed(error, errnoText());
    }
    enter(root);
    rest_.erase(0, rest_.find_first_not_of('/'));
    if (rest_.empty()) {
        name = ".";
        return Step::Done;
    }
    return Step::Next;
}

// A component that is not there: the file, created there, unless a link
// led to it.
VcdPathWalk::Step VcdPathWalk::missing(const std::string& part, bool last, std::string& name,
                                       std::string& error)
{
    if (errno == ENOENT && fileIsLink_) {
        return failed(error, "lien qui ne mène à rien : " + errnoText());
    }
    if (errno == ENOENT && last) {
        name = part; // created there
        return Step::Done;
    }
    return failed(error, errnoText());
}

VcdPathWalk::Step VcdPathWalk::followLink(const std::string& part, uid_t owner, bool last,
                                          const std::string& after, std::string& error)
{
    if (owner != geteuid() && owner != 0) {
        return failed(error, "lien d'un autre utilisateur (" + std::to_string(owner) + ")");
    }
    if (++links_ > kMaxSymlinks) {
        errno = ELOOP;
        return failed(error, errnoText());
    }
    char target[PATH_MAX];
    const ssize_t n = readlinkat(dirFd_, part.c_str(), target, sizeof target - 1);
    if (n <= 0) {
        return failed(error, errnoText());
    }
    target[n] = '\0';
    fileIsLink_ = fileIsLink_ || last;
    rest_ = std::string(target) + (last ? "" : "/" + after);
    if (last && !rest_.empty() && rest_.back() == '/') {
        rest_.pop_back();
    }
    return Step::Next;
}

VcdPathWalk::Step VcdPathWalk::enterFolder(const std::string& part, const std::string& after,
                                           std::string& error)
{
    const int next = openat(dirFd_, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
        return failed(error, errnoText());
    }
    enter(next);
    rest_ = after;
    return Step::Next;
}

// The folder and name a --vcd path leads to, resolved one component at a
// time (VcdPathWalk). `dirFd` is then an open folder (or AT_FDCWD) and
// `name` one component.
bool resolveVcdPath(const std::string& path, int& dirFd, std::string& name, std::string& error)
{
    VcdPathWalk walk(path);
    VcdPathWalk::Step step;
    do {
        step = walk.step(name, error);
    } while (step == VcdPathWalk::Step::Next);
    dirFd = step == VcdPathWalk::Step::Done ? walk.takeFolder() : AT_FDCWD;
    return step == VcdPathWalk::Step::Done;
}

// Continues a VCD of the virtual board or an empty file, refuses one whose
// end is cut and any other file.
bool checkOrReplace(int fd, VcdFile& out, std::string& error)
{
    uint64_t endNs = 0;
    switch (vcdFileState(fd, endNs)) {
    case VcdState::Empty:
    case VcdState::Intact:
        lseek(fd, 0, SEEK_END); // the emulation continues it
        return true;
    case VcdState::Damaged:
        // A write that failed (a full disk) cut it: going on would make a
        // file no reader accepts.
        out.damaged = true;
        error = "sa fin est abîmée (dernière ligne incomplète, écriture interrompue ?) ; "
                "le supprimer ou en donner un autre";
        close(fd);
        out.fd = -1;
        return false;
    case VcdState::Foreign:
        break;
    }
    // Anything else holds something that is not the board's: never
    // emptied, whoever owns it.
    close(fd);
    out.fd = -1;
    error = "ni vide ni un VCD de vboard, il n'est pas remplacé ; le supprimer ou en donner un autre";
    return false;
}

} // namespace

bool openVcd(const std::string& path, VcdFile& out, std::string& error)
{
    int dirFd = AT_FDCWD;
    std::string name;
    if (!resolveVcdPath(path, dirFd, name, error)) {
        return false;
    }
    // Never through a link, never blocking on a FIFO or a terminal; a new
    // file is created, exclusively, only where nothing is.
    // PROGRAM's emulation opens it again by path, and checks it is this file.
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = openat(dirFd, name.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
        fd = openat(dirFd, name.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd < 0 && errno == EEXIST) {
            fd = openat(dirFd, name.c_str(), flags); // another run created it meanwhile
        }
    }
    const int openErrno = errno;
    if (dirFd != AT_FDCWD) {
        close(dirFd);
    }
    errno = openErrno;
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        error = errno == ELOOP ? "lien symbolique refusé"
            : errno == EISDIR  ? "ce n'est pas un fichier ordinaire"
                               : errnoText();
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        error = "ce n'est pas un fichier ordinaire";
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The name the kernel gives the open file: absolute, links resolved.
    char absolute[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(self.c_str(), absolute, sizeof absolute - 1);
    if (n <= 0) {
        error = errnoText();
        close(fd);
        return false;
    }
    absolute[n] = '\0';
    out = VcdFile{fd, absolute, false, st.st_dev, st.st_ino};
    // Under the lock the emulation writes under: another run may be
    // appending to it right now.
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    const bool ok = checkOrReplace(fd, out, error);
    if (out.fd >= 0) {
        flock(fd, LOCK_UN);
    }
    return ok;
}

} // namespace vboard
