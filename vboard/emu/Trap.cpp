/*
 * Keeps a table of inaccessible mappings and turns loads and stores that hit them into bus reads
 * and writes. trapMap finds a free slot, gets the handlers installed and maps the pages. From then
 * on onSegv looks up a faulting address in the table and leaves in `pending` what onTrap needs to
 * finish the access. trapRemap and trapUnmap keep the table in step with the address space, while
 * trapCovers and trapReadInto serve callers that want to test or fetch a range without faulting.
 */
#include "Trap.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vboard {

namespace {

// A size of 0 marks a free slot, so the lookups test it before they trust `start`.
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

// The unsigned subtraction wraps for an address below `start`, so one comparison checks both
// bounds. With start 0x1000 and size 0x1000, 0x1FFF gives 0xFFF and matches, 0x2000 gives 0x1000
// and does not, and 0x0FFF wraps to a huge value.
const Region* regionOf(uintptr_t addr)
{
    for (const Region& r : regions) {
        if (r.size != 0 && addr - r.start < r.size) {
            return &r;
        }
    }
    return nullptr;
}

#if defined(__x86_64__)
// The access being single-stepped.
struct Pending {
    bool active = false;
    bool write = false;
    uintptr_t page = 0;
    // Points into the opened page, where onTrap finds what the instruction stored.
    uint32_t* word = nullptr;
    uint32_t address = 0;
    Bus* bus = nullptr;
};
Pending pending;

struct sigaction previousSegv, previousTrap;
bool installed = false;

const Region* findRegion(uintptr_t addr)
{
    return regionOf(addr);
}

// Hands a signal that is not ours to whatever handled it before.
void chain(const struct sigaction& previous, int sig, siginfo_t* info, void* context)
{
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
    } else {
        // Default action: reinstate it. Returning re-runs a faulting
        // instruction, which then ends the process as it would have; a
        // trap is not re-run, so it is raised again.
        signal(sig, SIG_DFL);
        if (sig != SIGSEGV) {
            raise(sig);
        }
    }
}

constexpr size_t kPage = 4096;
constexpr greg_t kTrapFlag = 0x100;
constexpr greg_t kWriteFault = 0x2; // page-fault error code, bit 1

void onSegv(int sig, siginfo_t* info, void* context)
{
    const uintptr_t addr = reinterpret_cast<uintptr_t>(info->si_addr);
    const Region* r = findRegion(addr);
    // A fault while an access is still being stepped also goes to the earlier handler, since
    // `pending` holds just one access.
    if (r == nullptr || pending.active) {
        chain(previousSegv, sig, info, context);
        return;
    }
    auto* uc = static_cast<ucontext_t*>(context);
    // The handler interrupts arbitrary code, which must not see errno changed by the calls made
    // here.
    const int savedErrno = errno;
    pending.active = true;
    pending.write = (uc->uc_mcontext.gregs[REG_ERR] & kWriteFault) != 0;
    pending.page = addr & ~(kPage - 1);
    pending.word = reinterpret_cast<uint32_t*>(addr & ~uintptr_t(3));
    // Aligned down to the 32-bit register: with start 0x7000 and blockOffset 0x100, a fault at
    // 0x7006 belongs to the word at 0x7004 and gives bus address 0x104.
    pending.address = r->blockOffset + static_cast<uint32_t>((addr & ~uintptr_t(3)) - r->start);
    pending.bus = r->bus;
    // Writable even for a load, because the handler itself stores the register's value in the
    // page.
    mprotect(reinterpret_cast<void*>(pending.page), kPage, PROT_READ | PROT_WRITE);
    // A read gets the register's value with its side effects; a write (or
    // the read half of a read-modify-write) sees it without them.
    *pending.word = pending.write ? r->bus->peek(pending.address) : r->bus->read(pending.address);
    // Set in the saved flags, so stepping starts only when the handler returns and the faulting
    // instruction runs again.
    uc->uc_mcontext.gregs[REG_EFL] |= kTrapFlag;
    errno = savedErrno;
}

void onTrap(int sig, siginfo_t* info, void* context)
{
    if (!pending.active) {
        chain(previousTrap, sig, info, context);
        return;
    }
    auto* uc = static_cast<ucontext_t*>(context);
    const int savedErrno = errno;
    // Left set, the flag would raise another trap after the next instruction, with no access
    // pending.
    uc->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
    if (pending.write) {
        // The whole word goes to the bus even for a narrower store; the peeked value supplies the
        // other bytes. If peek gave 0x11223344 and the program stores 0xAA at byte 1, the bus gets
        // 0x1122AA44. This has to come before the page is closed, as it reads from it.
        pending.bus->write(pending.address, *pending.word);
    }
    mprotect(reinterpret_cast<void*>(pending.page), kPage, PROT_NONE);
    pending.active = false;
    errno = savedErrno;
}

bool install()
{
    // Installing twice would save our own handlers as the previous ones, and chain would then call
    // back into them.
    if (installed) {
        return true;
    }
    struct sigaction sa {};
    // SA_NODEFER keeps the signal unblocked during its handler, so a fault inside onSegv enters it
    // again and is chained instead of ending the process at once.
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = onSegv;
    if (sigaction(SIGSEGV, &sa, &previousSegv) != 0) {
        return false;
    }
    sa.sa_sigaction = onTrap;
    if (sigaction(SIGTRAP, &sa, &previousTrap) != 0) {
        return false;
    }
    installed = true;
    return true;
}
#endif

} // namespace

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
    Region* slot = nullptr;
    for (Region& r : regions) {
        if (r.size == 0) {
            slot = &r;
            break;
        }
    }
    if (slot == nullptr || !install()) {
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
    for (Region& r : regions) {
        if (r.size != 0 && r.start == reinterpret_cast<uintptr_t>(addr)) {
            const size_t size = r.size;
            // Cleared before the unmapping, so the table never names addresses the kernel may
            // already have given to another mapping.
            r = Region{};
            --regionCount;
            munmap(addr, size);
            return true;
        }
    }
    return false;
}

bool trapRemap(void* old, size_t oldSize, size_t newSize, int flags, void* wanted, void*& moved)
{
    Region* r = regionAt(reinterpret_cast<uintptr_t>(old));
    if (r == nullptr) {
        return false;
    }
    constexpr size_t page = 4096;
    // Compares page counts, not bytes: 5000 to 8192 stays at two pages and passes, 8193 needs a
    // third and is refused.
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
    // Rounded up to whole pages but never beyond the old size: 8192 shrunk to 100 becomes 4096,
    // while 5000 remapped to 5000 stays 5000.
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
        // Both ranges are half-open, so one that ends exactly where a region starts does not touch
        // it.
        if (r.size != 0 && first < r.start + r.size && first + size > r.start) {
            return true;
        }
    }
    return false;
}

bool trapReadInto(const void* data, size_t size, void* out)
{
    const uintptr_t first = reinterpret_cast<uintptr_t>(data);
    const Region* r = regionOf(first);
    // Compares with the bytes left in the region, which cannot overflow as `first + size` could.
    if (r == nullptr || size > r->start + r->size - first) {
        return false;
    }
    auto* bytes = static_cast<unsigned char*>(out);
    // Starts at the register holding the first byte. For 4 bytes from offset 2, the registers at 0
    // and 4 are read, and bytes 2 and 3 of one and 0 and 1 of the other are kept.
    for (uintptr_t word = first & ~uintptr_t(3); word < first + size; word += 4) {
        const uint32_t value = r->bus->read(r->blockOffset + static_cast<uint32_t>(word - r->start));
        for (unsigned i = 0; i < 4; ++i) {
            const uintptr_t at = word + i;
            if (at >= first && at < first + size) {
                bytes[at - first] = static_cast<unsigned char>(value >> (8 * i));
            }
        }
    }
    return true;
}

} // namespace vboard
