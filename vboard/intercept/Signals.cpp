// SPDX-License-Identifier: GPL-3.0-or-later
// The C library entry points that set signal handlers and masks, taken
// over so that SIGSEGV and SIGTRAP stay with the emulation:
//   sigaction, __sigaction, signal, bsd_signal, ssignal, sysv_signal,
//   __sysv_signal, sigset, sigignore
//       for SIGSEGV and SIGTRAP, once owned, record the program's wish
//   sigprocmask, pthread_sigmask, sigsuspend, sighold, sigblock, sigsetmask,
//   pthread_attr_setsigmask_np (a new thread's first mask)
//       never block them
// Every other signal goes through unchanged (a handler's sa_mask loses the
// two as well).
#include "Signals.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

#include "NextSymbol.h"

namespace vboard {

namespace {

using SigactionFn = int (*)(int, const struct sigaction*, struct sigaction*);
using MaskFn = int (*)(int, const sigset_t*, sigset_t*);
using SuspendFn = int (*)(const sigset_t*);

SigactionFn realSigaction()
{
    static const SigactionFn fn = next<SigactionFn>("sigaction");
    return fn;
}

MaskFn realPthreadSigmask()
{
    static const MaskFn fn = next<MaskFn>("pthread_sigmask");
    return fn;
}

std::atomic<bool> owned{false};
struct sigaction programSegv, programTrap;

bool isFaultSignal(int sig) { return sig == SIGSEGV || sig == SIGTRAP; }

struct sigaction& programAction(int sig) { return sig == SIGSEGV ? programSegv : programTrap; }

void unblockFaultSignals(sigset_t& set)
{
    sigdelset(&set, SIGSEGV);
    sigdelset(&set, SIGTRAP);
}

// A copy of `set` without the two, or `set` when it cannot block them.
const sigset_t* withoutFaultSignals(int how, const sigset_t* set, sigset_t& copy)
{
    if (set == nullptr || how == SIG_UNBLOCK) {
        return set;
    }
    copy = *set;
    unblockFaultSignals(copy);
    return &copy;
}

int setAction(int sig, const struct sigaction* act, struct sigaction* old)
{
    if (owned && isFaultSignal(sig)) {
        struct sigaction& mine = programAction(sig);
        if (old != nullptr) {
            *old = mine;
        }
        if (act != nullptr) {
            mine = *act;
        }
        return 0;
    }
    struct sigaction copy;
    if (act != nullptr) {
        copy = *act;
        unblockFaultSignals(copy.sa_mask);
        act = &copy;
    }
    return realSigaction()(sig, act, old);
}

// signal() with the given flags: the BSD semantics of glibc's signal(),
// or System V's reset and no deferral.
sighandler_t setHandler(int sig, sighandler_t handler, int flags)
{
    struct sigaction act {}, old {};
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    if (!(flags & SA_NODEFER)) {
        sigaddset(&act.sa_mask, sig);
    }
    act.sa_flags = flags;
    if (setAction(sig, &act, &old) != 0) {
        return SIG_ERR;
    }
    return old.sa_handler;
}

// The two in the old int masks of sigblock and sigsetmask.
constexpr int kFaultBits = (1 << (SIGSEGV - 1)) | (1 << (SIGTRAP - 1));

} // namespace

bool ownFaultSignals(FaultHandler onSegv, FaultHandler onTrap)
{
    if (owned) {
        return true;
    }
    struct sigaction sa {};
    // Nothing interrupts an emulated access; the program's alternate
    // stack, if it has one, serves as it would for its own handler.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigfillset(&sa.sa_mask);
    sa.sa_sigaction = onSegv;
    if (realSigaction()(SIGSEGV, &sa, &programSegv) != 0) {
        return false;
    }
    sa.sa_sigaction = onTrap;
    if (realSigaction()(SIGTRAP, &sa, &programTrap) != 0) {
        realSigaction()(SIGSEGV, &programSegv, nullptr);
        return false;
    }
    owned = true;
    return true;
}

void chainToProgram(int sig, siginfo_t* info, void* context)
{
    const struct sigaction action = programAction(sig);
    const bool fault = info != nullptr && info->si_code > 0; // raised by the processor
    if (action.sa_handler == SIG_IGN && !(fault && sig == SIGSEGV)) {
        return;
    }
    if (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN) {
        // The default action: a fault re-runs its instruction and ends the
        // process as it would have; anything else is raised again, and
        // delivered once this handler returns.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        realSigaction()(sig, &dfl, nullptr);
        owned = owned && !isFaultSignal(sig);
        if (!(fault && sig == SIGSEGV)) {
            raise(sig);
        }
        return;
    }
    if (action.sa_flags & SA_RESETHAND) {
        programAction(sig).sa_handler = SIG_DFL;
        programAction(sig).sa_flags &= ~SA_SIGINFO;
    }
    // The mask the kernel would have set for the program's handler.
    sigset_t mask = static_cast<ucontext_t*>(context)->uc_sigmask, saved;
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&action.sa_mask, s) == 1) {
            sigaddset(&mask, s);
        }
    }
    unblockFaultSignals(mask);
    realPthreadSigmask()(SIG_SETMASK, &mask, &saved);
    if (action.sa_flags & SA_SIGINFO) {
        action.sa_sigaction(sig, info, context);
    } else {
        action.sa_handler(sig);
    }
    realPthreadSigmask()(SIG_SETMASK, &saved, nullptr);
}

int realSigmask(int how, const sigset_t* set, sigset_t* old)
{
    return realPthreadSigmask()(how, set, old);
}

} // namespace vboard

using vboard::setAction;

extern "C" {

__attribute__((visibility("default"))) int sigaction(int sig, const struct sigaction* act,
                                                     struct sigaction* old)
{
    return setAction(sig, act, old);
}

__attribute__((visibility("default"))) int __sigaction(int sig, const struct sigaction* act,
                                                       struct sigaction* old)
{
    return setAction(sig, act, old);
}

__attribute__((visibility("default"))) sighandler_t signal(int sig, sighandler_t handler)
{
    return vboard::setHandler(sig, handler, SA_RESTART);
}

__attribute__((visibility("default"))) sighandler_t bsd_signal(int sig, sighandler_t handler)
{
    return vboard::setHandler(sig, handler, SA_RESTART);
}

__attribute__((visibility("default"))) sighandler_t ssignal(int sig, sighandler_t handler)
{
    return vboard::setHandler(sig, handler, SA_RESTART);
}

__attribute__((visibility("default"))) sighandler_t sysv_signal(int sig, sighandler_t handler)
{
    return vboard::setHandler(sig, handler, SA_RESETHAND | SA_NODEFER);
}

__attribute__((visibility("default"))) sighandler_t __sysv_signal(int sig, sighandler_t handler)
{
    return vboard::setHandler(sig, handler, SA_RESETHAND | SA_NODEFER);
}

__attribute__((visibility("default"))) sighandler_t sigset(int sig, sighandler_t handler)
{
    if (vboard::owned && vboard::isFaultSignal(sig)) {
        // SIG_HOLD would block it: the handler stays as it is.
        if (handler == SIG_HOLD) {
            return vboard::programAction(sig).sa_handler;
        }
        return vboard::setHandler(sig, handler, 0);
    }
    using Fn = sighandler_t (*)(int, sighandler_t);
    static const Fn real = vboard::next<Fn>("sigset");
    return real(sig, handler);
}

__attribute__((visibility("default"))) int sigignore(int sig)
{
    return vboard::setHandler(sig, SIG_IGN, 0) == SIG_ERR ? -1 : 0;
}

__attribute__((visibility("default"))) int sigprocmask(int how, const sigset_t* set, sigset_t* old)
{
    sigset_t copy;
    using Fn = int (*)(int, const sigset_t*, sigset_t*);
    static const Fn real = vboard::next<Fn>("sigprocmask");
    return real(how, vboard::withoutFaultSignals(how, set, copy), old);
}

__attribute__((visibility("default"))) int pthread_sigmask(int how, const sigset_t* set,
                                                           sigset_t* old)
{
    sigset_t copy;
    return vboard::realPthreadSigmask()(how, vboard::withoutFaultSignals(how, set, copy), old);
}

__attribute__((visibility("default"))) int pthread_attr_setsigmask_np(pthread_attr_t* attr,
                                                                      const sigset_t* mask)
{
    sigset_t copy;
    using Fn = int (*)(pthread_attr_t*, const sigset_t*);
    static const Fn real = vboard::next<Fn>("pthread_attr_setsigmask_np");
    if (real == nullptr) {
        return ENOSYS;
    }
    return real(attr, vboard::withoutFaultSignals(SIG_SETMASK, mask, copy));
}

__attribute__((visibility("default"))) int sigsuspend(const sigset_t* mask)
{
    sigset_t copy;
    using Fn = int (*)(const sigset_t*);
    static const Fn real = vboard::next<Fn>("sigsuspend");
    return real(vboard::withoutFaultSignals(SIG_SETMASK, mask, copy));
}

__attribute__((visibility("default"))) int sighold(int sig)
{
    if (vboard::isFaultSignal(sig)) {
        return 0;
    }
    using Fn = int (*)(int);
    static const Fn real = vboard::next<Fn>("sighold");
    return real(sig);
}

__attribute__((visibility("default"))) int sigblock(int mask)
{
    using Fn = int (*)(int);
    static const Fn real = vboard::next<Fn>("sigblock");
    return real(mask & ~vboard::kFaultBits);
}

__attribute__((visibility("default"))) int sigsetmask(int mask)
{
    using Fn = int (*)(int);
    static const Fn real = vboard::next<Fn>("sigsetmask");
    return real(mask & ~vboard::kFaultBits);
}

} // extern "C"
