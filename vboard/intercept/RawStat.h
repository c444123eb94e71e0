// SPDX-License-Identifier: GPL-3.0-or-later
// stat of a name or a descriptor straight from the kernel, for the
// emulation's own checks: the library takes the C library's stat
// functions over, and the older system calls differ between architectures
// (no newfstatat on 32-bit ARM, a struct layout of their own). statx is
// the same everywhere; toStat fills any of the C library's stat
// structures from it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

namespace vboard {

/// statx(2) of `path` relative to `dirfd` with `flags` (AT_EMPTY_PATH with
/// "" for the descriptor itself, AT_SYMLINK_NOFOLLOW), as the C library's
/// fstatat asks it: 0, or -1 with errno set.
inline int rawStatx(int dirfd, const char* path, int flags, struct statx* out)
{
    return static_cast<int>(
        syscall(SYS_statx, dirfd, path, flags | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, out));
}

inline dev_t deviceOfStatx(const struct statx& x)
{
    return makedev(x.stx_dev_major, x.stx_dev_minor);
}

/// `st` (struct stat or stat64, whichever the caller has) from `x`.
template <typename Stat>
void toStat(const struct statx& x, Stat* st)
{
    std::memset(st, 0, sizeof *st);
    st->st_dev = deviceOfStatx(x);
    st->st_ino = x.stx_ino;
    st->st_mode = x.stx_mode;
    st->st_nlink = x.stx_nlink;
    st->st_uid = x.stx_uid;
    st->st_gid = x.stx_gid;
    st->st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
    st->st_size = static_cast<decltype(st->st_size)>(x.stx_size);
    st->st_blksize = static_cast<decltype(st->st_blksize)>(x.stx_blksize);
    st->st_blocks = static_cast<decltype(st->st_blocks)>(x.stx_blocks);
    st->st_atim.tv_sec = static_cast<time_t>(x.stx_atime.tv_sec);
    st->st_atim.tv_nsec = x.stx_atime.tv_nsec;
    st->st_mtim.tv_sec = static_cast<time_t>(x.stx_mtime.tv_sec);
    st->st_mtim.tv_nsec = x.stx_mtime.tv_nsec;
    st->st_ctim.tv_sec = static_cast<time_t>(x.stx_ctime.tv_sec);
    st->st_ctim.tv_nsec = x.stx_ctime.tv_nsec;
}

} // namespace vboard
