// SPDX-License-Identifier: GPL-3.0-or-later
// Finds the interception module and runs PROGRAM with it preloaded,
// passing stop requests on and waiting for it.
#include "Launch.h"

#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <common/Escape.h>

namespace vboard {

std::string emulationLibrary(std::string& error)
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        error = std::string("emplacement de vboard introuvable : ") + std::strerror(errno);
        return "";
    }
    self[n] = '\0';
    std::string path(self);
    path = path.substr(0, path.rfind('/') + 1) + VBOARD_EMU_FROM_BIN;
    if (path.find_first_of(" :") != std::string::npos) {
        // LD_PRELOAD separates its entries with blanks and colons.
        error = "le chemin de la bibliothèque d'émulation contient un blanc ou « : » : " + path;
        return "";
    }
    if (access(path.c_str(), R_OK) != 0) {
        error = "bibliothèque d'émulation introuvable : " + path;
        return "";
    }
    // The loader only warns about a preloaded library it cannot load, and
    // runs PROGRAM without it, on the real /dev/mem: make sure it loads.
    // Its set-up touches nothing until a process maps the peripherals.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = "bibliothèque d'émulation inutilisable : " + std::string(why ? why : path);
        return "";
    }
    dlclose(handle);
    return path;
}

namespace {

// The stop requests vboard passes on to PROGRAM, and waits for it.
constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP};

volatile pid_t program = 0;
volatile sig_atomic_t stopWaiting = 0;

// A request sent to vboard (kill, a supervisor) goes on to PROGRAM; one
// from the terminal reached PROGRAM's process group already. Once PROGRAM
// has ended, a request stops the wait for what it left running.
void forward(int sig, siginfo_t* info, void*)
{
    if (program > 0 && info->si_code != SI_KERNEL) {
        kill(program, sig);
    } else if (program == 0) {
        stopWaiting = 1;
    }
}

// A request ignored when vboard started (nohup, a background job) stays
// ignored, for PROGRAM too.
bool ignoredAtStart(int sig)
{
    static bool known[NSIG], ignored[NSIG];
    if (!known[sig]) {
        struct sigaction sa {};
        sigaction(sig, nullptr, &sa);
        known[sig] = true;
        ignored[sig] = !(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_IGN;
    }
    return ignored[sig];
}

[[noreturn]] void execProgram(const Options& o, const std::string& library, const VcdFile& vcd,
                              const RunFolder& run, const sigset_t& mask)
{
    // Kept by PROGRAM's children too: whatever PROGRAM starts runs on the
    // board as well, and never reaches the real peripherals.
    const char* preload = getenv("LD_PRELOAD");
    setenv("LD_PRELOAD", preload && *preload ? (library + ":" + preload).c_str() : library.c_str(), 1);
    if (!o.statePath.empty()) {
        // Absolute, so that PROGRAM changing its folder changes nothing.
        std::string path = o.statePath;
        char cwd[PATH_MAX];
        if (path[0] != '/' && getcwd(cwd, sizeof cwd) != nullptr) {
            path = std::string(cwd) + "/" + path;
        }
        setenv("VBOARD_STATE", path.c_str(), 1);
    }
    // By path: a program that closes its descriptors keeps its VCD.
    if (!vcd.path.empty()) {
        setenv("VBOARD_VCD", vcd.path.c_str(), 1);
        setenv("VBOARD_VCD_ID", (std::to_string(vcd.device) + ":" + std::to_string(vcd.inode)).c_str(), 1);
    } else {
        unsetenv("VBOARD_VCD");
        unsetenv("VBOARD_VCD_ID");
    }
    setenv("VBOARD_FAILED", run.failedMark().c_str(), 1);
    setenv("VBOARD_SPIDEV", run.path().c_str(), 1);
    setenv("VBOARD_MISO", o.miso.c_str(), 1);
    setenv("VBOARD_SOC", o.soc.c_str(), 1);
    if (o.spidevFail != 0) {
        setenv("VBOARD_SPIDEV_FAIL", std::to_string(o.spidevFail).c_str(), 1);
    } else {
        unsetenv("VBOARD_SPIDEV_FAIL");
    }
    if (o.quiet) {
        setenv("VBOARD_QUIET", "1", 1);
    }
    for (int sig : kForwarded) {
        if (!ignoredAtStart(sig)) {
            signal(sig, SIG_DFL);
        }
    }
    if (!ignoredAtStart(SIGQUIT)) {
        signal(SIGQUIT, SIG_DFL);
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    std::vector<char*> argv;
    for (const std::string& a : o.program) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    const int err = errno;
    std::fprintf(stderr, "vboard: %s : %s\n", dacdrive_common::escapeControls(argv[0]).c_str(), std::strerror(err));
    _exit(err == ENOENT ? 127 : 126);
}

} // namespace

int runOnBoard(const Options& options, const std::string& library, const VcdFile& vcd,
               const RunFolder& run)
{
    std::fflush(nullptr);
    // Like system(): the terminal's interrupt and quit go to PROGRAM, and
    // vboard stays to report how it ended; a stop request sent to vboard
    // alone is passed on, never leaving PROGRAM running on its own. The
    // requests wait until PROGRAM's pid is known.
    ignoredAtStart(SIGQUIT); // noted before vboard ignores it
    signal(SIGQUIT, SIG_IGN);
    // What PROGRAM leaves running comes back to vboard, which waits for it
    // too: the state and the VCD are whole, and the run folder stays, until
    // the last of them ends.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    sigset_t blocked, mask;
    sigemptyset(&blocked);
    struct sigaction sa {};
    sa.sa_sigaction = forward;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : kForwarded) {
        if (!ignoredAtStart(sig)) {
            sigaddset(&blocked, sig);
            sigaction(sig, &sa, nullptr);
        }
    }
    sigprocmask(SIG_BLOCK, &blocked, &mask);
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "vboard: fork : %s\n", std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        execProgram(options, library, vcd, run, mask);
    }
    program = child;
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "vboard: waitpid : %s\n", std::strerror(errno));
            return 1;
        }
    }
    program = 0;
    sa.sa_flags = SA_SIGINFO; // a request now interrupts the wait
    for (int sig : kForwarded) {
        if (!ignoredAtStart(sig)) {
            sigaction(sig, &sa, nullptr);
        }
    }
    while (!stopWaiting && (waitpid(-1, nullptr, 0) > 0 || errno == EINTR)) {
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

} // namespace vboard
