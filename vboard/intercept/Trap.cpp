// SPDX-License-Identifier: GPL-3.0-or-later
// The trapped peripheral block: its regions, the fault and trap handlers
// that carry out or single-step each access, and the access lock.
#include "Trap.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#if defined(__x86_64__)
#include "CpuContext.h"
#include "Decode.h"
#include "Signals.h"
#endif

namespace vboard {

namespace {

struct Region {
    uintptr_t start = 0;
    size_t size = 0;
    uint32_t blockOffset = 0;
    Bus* bus = nullptr;
};

Region regions[kMaxTrapRegions];
unsigned regionCount = 0;

Region* regionAt(uintptr_t start)
{
    for (Region& r : regions) {
        if (r.size != 0 && r.start == start) {
            return &r;
        }
    }
    return nullptr;
}

const Region* regionOf(uintptr_t addr)
{
    for (const Region& r : regions) {
        if (r.size != 0 && addr - r.start < r.size) {
            return &r;
        }
    }
    return nullptr;
}

// One access at a time in the process, held with every signal blocked.
// The thread that holds it may take it again: a spidev call or the end of
// the process holds it around work that can itself fault on the block or
// come back through the C library's entry points.
std::atomic_flag busy = ATOMIC_FLAG_INIT;
std::atomic<pid_t> holder{0};
unsigned holds = 0; // touched by the holder only

pid_t currentThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void lock()
{
    const pid_t self = currentThread();
    if (holder.load(std::memory_order_relaxed) == self) {
        ++holds;
        return;
    }
    while (busy.test_and_set(std::memory_order_acquire)) {
        sched_yield();
    }
    holder.store(self, std::memory_order_relaxed);
    holds = 1;
}

void unlock()
{
    if (--holds == 0) {
        holder.store(0, std::memory_order_relaxed);
        busy.clear(std::memory_order_release);
    }
}

// A child forked by one thread while another was in an access has only
// the forking thread: nobody would release the lock.
void releaseInChild()
{
    holds = 0;
    holder.store(0, std::memory_order_relaxed);
    busy.clear(std::memory_order_release);
}

uint32_t busAddress(const Region& r, uintptr_t word)
{
    return r.blockOffset + static_cast<uint32_t>(word - r.start);
}

// Reads the `n` bytes at `addr` word by word, in address order, each word
// read once with its side effects.
void readBytes(const Region& r, uintptr_t addr, size_t n, uint8_t* out)
{
    const uintptr_t first = addr & ~uintptr_t(3), last = (addr + n - 1) & ~uintptr_t(3);
    for (uintptr_t w = first; w <= last; w += 4) {
        const uint32_t value = r.bus->read(busAddress(r, w));
        for (unsigned b = 0; b < 4; ++b) {
            const uintptr_t at = w + b;
            if (at >= addr && at < addr + n) {
                out[at - addr] = static_cast<uint8_t>(value >> (8 * b));
            }
        }
    }
}

#if defined(__x86_64__)

const Region* findRegion(uintptr_t addr)
{
    return regionOf(addr);
}

constexpr greg_t kTrapFlag = 0x100;
constexpr greg_t kWriteFault = 0x2; // page-fault error code, bit 1

// Writes the `n` bytes at `addr` word by word, in address order; a word
// written in part keeps its other bytes.
void writeBytes(const Region& r, uintptr_t addr, unsigned n, const uint8_t* in)
{
    const uintptr_t first = addr & ~uintptr_t(3), last = (addr + n - 1) & ~uintptr_t(3);
    for (uintptr_t w = first; w <= last; w += 4) {
        const bool whole = w >= addr && w + 4 <= addr + n;
        uint32_t value = whole ? 0 : r.bus->peek(busAddress(r, w));
        for (unsigned b = 0; b < 4; ++b) {
            const uintptr_t at = w + b;
            if (at >= addr && at < addr + n) {
                value = (value & ~(0xFFu << (8 * b))) | (uint32_t(in[at - addr]) << (8 * b));
            }
        }
        r.bus->write(busAddress(r, w), value);
    }
}

void loadInteger(CpuContext& cpu, const MoveInsn& m, const uint8_t* bytes)
{
    uint64_t v = 0;
    std::memcpy(&v, bytes, m.size); // little-endian
    if (m.signExtend && (v >> (8 * m.size - 1)) & 1) {
        v |= ~uint64_t(0) << (8 * m.size);
    }
    const uint64_t old = cpu.reg(m.reg);
    switch (m.destSize) {
    case 1:
        cpu.setReg(m.reg, m.highByte ? (old & ~uint64_t(0xFF00)) | ((v & 0xFF) << 8)
                                     : (old & ~uint64_t(0xFF)) | (v & 0xFF));
        break;
    case 2:
        cpu.setReg(m.reg, (old & ~uint64_t(0xFFFF)) | (v & 0xFFFF));
        break;
    case 4:
        cpu.setReg(m.reg, v & 0xFFFFFFFFu); // a 32-bit write clears the upper half
        break;
    default:
        cpu.setReg(m.reg, v);
    }
}

// Carries out a decoded move on the bus; false (nothing done) when the
// saved registers do not hold the operand.
bool emulate(CpuContext& cpu, const MoveInsn& m, const Region& r, uintptr_t addr)
{
    uint8_t bytes[64] = {};
    if (m.kind == MoveInsn::Load) {
        if (m.vector && !cpu.readVector(m.reg, 0, bytes, m.size)) {
            return false;
        }
        readBytes(r, addr, m.size, bytes);
        if (!m.vector) {
            loadInteger(cpu, m, bytes);
            return true;
        }
        cpu.writeVector(m.reg, 0, bytes, m.size);
        if (m.zeroUpper) {
            // Parts the processor does not have stay as they are.
            const uint8_t zero = 0;
            for (unsigned at = m.size; at < m.vectorWidth; ++at) {
                cpu.writeVector(m.reg, at, &zero, 1);
            }
        }
        return true;
    }
    if (m.kind == MoveInsn::StoreImmediate) {
        std::memcpy(bytes, &m.immediate, sizeof m.immediate);
    } else if (m.vector) {
        if (!cpu.readVector(m.reg, 0, bytes, m.size)) {
            return false;
        }
    } else {
        const uint64_t v = m.highByte ? cpu.reg(m.reg) >> 8 : cpu.reg(m.reg);
        std::memcpy(bytes, &v, sizeof v);
    }
    writeBytes(r, addr, m.size, bytes);
    return true;
}

// The access being single-stepped: an instruction that is not a plain
// move. The lock stays held until its SIGTRAP, and the step runs with
// every other signal blocked. An instruction that reaches past a page's
// end into the next trapped page opens that one too: all are closed at
// the SIGTRAP.
struct OpenPage {
    bool write = false;
    uintptr_t page = 0;
    uint32_t* word = nullptr;
    uint32_t address = 0;
    Bus* bus = nullptr;
};
struct Pending {
    bool active = false;
    pid_t thread = 0;
    OpenPage open[4];
    unsigned count = 0;
    sigset_t mask;
};
Pending pending;

void openPage(ucontext_t* uc, const Region& r, uintptr_t addr)
{
    if (pending.count == sizeof pending.open / sizeof pending.open[0]) {
        static const char text[] = "vboard: une instruction touche trop de pages des périphériques\n";
        ssize_t ignored = ::write(STDERR_FILENO, text, sizeof text - 1);
        (void)ignored;
        abort();
    }
    OpenPage& o = pending.open[pending.count++];
    o.write = (uc->uc_mcontext.gregs[REG_ERR] & kWriteFault) != 0;
    o.page = addr & ~(kPageSize - 1);
    o.word = reinterpret_cast<uint32_t*>(addr & ~uintptr_t(3));
    o.address = busAddress(r, addr & ~uintptr_t(3));
    o.bus = r.bus;
    mprotect(reinterpret_cast<void*>(o.page), kPageSize, PROT_READ | PROT_WRITE);
    // A read gets the register's value with its side effects; a write (or
    // the read half of a read-modify-write) sees it without them.
    *o.word = o.write ? r.bus->peek(o.address) : r.bus->read(o.address);
}

void step(ucontext_t* uc, const Region& r, uintptr_t addr)
{
    pending.active = true;
    pending.thread = currentThread();
    pending.count = 0;
    openPage(uc, r, addr);
    pending.mask = uc->uc_sigmask;
    sigfillset(&uc->uc_sigmask);
    sigdelset(&uc->uc_sigmask, SIGTRAP);
    sigdelset(&uc->uc_sigmask, SIGSEGV);
    uc->uc_mcontext.gregs[REG_EFL] |= kTrapFlag;
}

void onSegv(int sig, siginfo_t* info, void* context)
{
    const uintptr_t addr = reinterpret_cast<uintptr_t>(info->si_addr);
    const Region* found = info->si_code > 0 ? findRegion(addr) : nullptr;
    if (found == nullptr) {
        chainToProgram(sig, info, context);
        return;
    }
    auto* uc = static_cast<ucontext_t*>(context);
    const int savedErrno = errno;
    lock();
    const Region r = *found;
    CpuContext cpu(uc);
    const auto* code = reinterpret_cast<const uint8_t*>(cpu.ip());
    const size_t toPageEnd = kPageSize - (cpu.ip() & (kPageSize - 1));
    const size_t readable = toPageEnd < kMaxInstructionLength ? toPageEnd : kMaxInstructionLength;
    MoveInsn move;
    if (pending.active && pending.thread == currentThread()) {
        openPage(uc, r, addr); // the stepped instruction's next page; unlocked by onTrap
    } else if (decodeMove(code, readable, move) && emulate(cpu, move, r, addr)) {
        cpu.setIp(cpu.ip() + move.length);
        unlock();
    } else {
        step(uc, r, addr); // unlocked by onTrap
    }
    errno = savedErrno;
}

void onTrap(int sig, siginfo_t* info, void* context)
{
    if (!pending.active || pending.thread != currentThread()) {
        chainToProgram(sig, info, context);
        return;
    }
    auto* uc = static_cast<ucontext_t*>(context);
    const int savedErrno = errno;
    uc->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
    uc->uc_sigmask = pending.mask;
    for (unsigned i = 0; i < pending.count; ++i) {
        const OpenPage& o = pending.open[i];
        if (o.write) {
            o.bus->write(o.address, *o.word);
        }
        mprotect(reinterpret_cast<void*>(o.page), kPageSize, PROT_NONE);
    }
    const unsigned opened = pending.count;
    pending.active = false;
    pending.count = 0;
    for (unsigned i = 0; i < opened; ++i) {
        unlock();
    }
    errno = savedErrno;
}
#endif

} // namespace

TrapGuard::TrapGuard()
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved_);
    lock();
}

TrapGuard::~TrapGuard()
{
    unlock();
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

namespace {

// The mask before the outermost trapHold of this thread.
thread_local sigset_t heldMask;
thread_local unsigned heldDepth = 0;

} // namespace

void trapHold()
{
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved);
    lock();
    if (heldDepth++ == 0) {
        heldMask = saved;
    }
}

void trapRelease()
{
    unlock();
    if (--heldDepth == 0) {
        pthread_sigmask(SIG_SETMASK, &heldMask, nullptr);
    }
}

void trapForkPrepare()
{
    lock();
}

void trapForkParent()
{
    unlock();
}

void trapForkChild()
{
    releaseInChild();
}

bool trapSupported()
{
#if defined(__x86_64__)
    return true;
#else
    return false;
#endif
}

void* trapMap(Bus& bus, size_t size, uint32_t blockOffset)
{
#if defined(__x86_64__)
    if (!ownFaultSignals(onSegv, onTrap)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    TrapGuard guard;
    Region* slot = nullptr;
    for (Region& r : regions) {
        if (r.size == 0) {
            slot = &r;
            break;
        }
    }
    if (slot == nullptr) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        return MAP_FAILED;
    }
    *slot = Region{reinterpret_cast<uintptr_t>(p), size, blockOffset, &bus};
    ++regionCount;
    return p;
#else
    (void)bus;
    (void)size;
    (void)blockOffset;
    errno = ENOSYS;
    return MAP_FAILED;
#endif
}

bool trapUnmap(void* addr)
{
    TrapGuard guard;
    for (Region& r : regions) {
        if (r.size != 0 && r.start == reinterpret_cast<uintptr_t>(addr)) {
            const size_t size = r.size;
            r = Region{};
            --regionCount;
            syscall(SYS_munmap, addr, size); // the C library's munmap is this library's
            return true;
        }
    }
    return false;
}

bool trapRemap(void* old, size_t oldSize, size_t newSize, int flags, void* wanted, void*& moved)
{
    TrapGuard guard;
    Region* r = regionAt(reinterpret_cast<uintptr_t>(old));
    if (r == nullptr) {
        // A part of a mapping, not from its start: refused rather than
        // leaving pages of the block that the emulation no longer knows.
        if (!trapCovers(old, oldSize != 0 ? oldSize : 1)) {
            return false;
        }
        moved = MAP_FAILED;
        errno = EFAULT;
        return true;
    }
    if (flags & MREMAP_DONTUNMAP) {
        // The kernel keeps no copy of a device's memory mapping behind.
        moved = MAP_FAILED;
        errno = EINVAL;
        return true;
    }
    constexpr size_t page = kPageSize;
    if ((newSize + page - 1) / page > (oldSize + page - 1) / page) {
        moved = MAP_FAILED;
        errno = EFAULT;
        return true;
    }
    // The system call itself: the C library's mremap is this library's.
    const long p = syscall(SYS_mremap, old, oldSize, newSize, flags, wanted);
    if (p == -1) {
        moved = MAP_FAILED;
        return true;
    }
    moved = reinterpret_cast<void*>(p);
    r->start = static_cast<uintptr_t>(p);
    r->size = std::min(r->size, (newSize + page - 1) & ~(page - 1));
    return true;
}

bool trapCovers(const void* data, size_t size)
{
    if (regionCount == 0 || size == 0) {
        return false;
    }
    const uintptr_t first = reinterpret_cast<uintptr_t>(data);
    for (const Region& r : regions) {
        if (r.size != 0 && first < r.start + r.size && first + size > r.start) {
            return true;
        }
    }
    return false;
}

bool trapReadInto(const void* data, size_t size, void* out)
{
    TrapGuard guard;
    const uintptr_t first = reinterpret_cast<uintptr_t>(data);
    const Region* r = regionOf(first);
    if (r == nullptr || size > r->start + r->size - first) {
        return false;
    }
    readBytes(*r, first, size, static_cast<uint8_t*>(out));
    return true;
}

} // namespace vboard
