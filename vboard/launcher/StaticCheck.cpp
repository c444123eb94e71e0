// SPDX-License-Identifier: GPL-3.0-or-later
// Reads PROGRAM's ELF header: a program without an interpreter cannot
// take the preloaded module.
#include "StaticCheck.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vboard {

// Finds the file a program name stands for, then reads the start of that file to tell whether the
// emulation library can load into it. Each check opens the path afresh, read-only, and closes it
// before returning. The ELF checks answer false for a file they cannot open, so main asks
// isUnreadable first, and it skips them all when findProgram returned an empty string.
std::string findProgram(const std::string& program)
{
    if (program.find('/') != std::string::npos) {
        return program;
    }
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // "<=" lets a trailing empty entry count, which stands for the current folder: with "/bin:",
    // the second pass starts at 5, the length, and tries "./" plus the name.
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

namespace {

// Looks for a PT_INTERP entry, reading the table one entry at a time at e_phoff plus i entries:
// with 64-bit headers of 56 bytes starting at 64, entry 2 is read at 176. The entry size must
// match Phdr because the loop steps by it.
template <typename Ehdr, typename Phdr> bool hasInterpreter(int fd, const Ehdr& eh)
{
    // Whatever its type (a static PIE is ET_DYN), a file the kernel runs
    // without an interpreter never loads the emulation library. One whose
    // program headers cannot be read is not run either.
    if (eh.e_phnum == 0 || eh.e_phentsize != sizeof(Phdr)) {
        return false;
    }
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Phdr ph;
        if (pread(fd, &ph, sizeof ph, static_cast<off_t>(eh.e_phoff + i * sizeof ph))
            != static_cast<ssize_t>(sizeof ph)) {
            return false;
        }
        if (ph.p_type == PT_INTERP) {
            return true;
        }
    }
    return false;
}

} // namespace

bool isUnreadable(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a refused permission counts; a missing file, for one, gives false.
        return errno == EACCES || errno == EPERM;
    }
    close(fd);
    return false;
}

// A file without the ELF magic, such as a script, gives false. The class byte picks the header
// layout, since 32-bit and 64-bit fields differ in size and place.
bool isStaticElf(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    unsigned char ident[EI_NIDENT];
    bool isStatic = false;
    if (pread(fd, ident, sizeof ident, 0) == static_cast<ssize_t>(sizeof ident)
        && std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
        if (ident[EI_CLASS] == ELFCLASS64) {
            Elf64_Ehdr eh;
            isStatic = pread(fd, &eh, sizeof eh, 0) == static_cast<ssize_t>(sizeof eh)
                && !hasInterpreter<Elf64_Ehdr, Elf64_Phdr>(fd, eh);
        } else if (ident[EI_CLASS] == ELFCLASS32) {
            Elf32_Ehdr eh;
            isStatic = pread(fd, &eh, sizeof eh, 0) == static_cast<ssize_t>(sizeof eh)
                && !hasInterpreter<Elf32_Ehdr, Elf32_Phdr>(fd, eh);
        }
    }
    close(fd);
    return isStatic;
}

bool isForeignElf(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // e_machine follows e_ident and e_type in both classes.
    unsigned char head[EI_NIDENT + 4];
    bool foreign = false;
    if (pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head)
        && std::memcmp(head, ELFMAG, SELFMAG) == 0) {
        // Puts the two bytes together low byte first: 0x3e 0x00 gives 62, EM_X86_64. A big-endian
        // file would read swapped here, but the data-encoding test below already makes it foreign.
        const unsigned machine = head[EI_NIDENT + 2] | (unsigned(head[EI_NIDENT + 3]) << 8);
        // The class test makes 32-bit x86 programs foreign too.
        foreign = head[EI_CLASS] != ELFCLASS64 || head[EI_DATA] != ELFDATA2LSB
            || machine != EM_X86_64;
    }
    close(fd);
    return foreign;
}

} // namespace vboard
