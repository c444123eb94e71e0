// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a program under a seccomp filter that refuses one system call with
// a given errno, as a container's or a service manager's filter may:
//   refuse-syscall pidfd_open|pidfd_send_signal ERRNO PROGRAM [ARG...]
// ERRNO is a number. Exits 125 when no filter can be installed here (a
// user-mode emulator, a kernel without seccomp).
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#if defined(__x86_64__)
#define NATIVE_ARCH AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define NATIVE_ARCH AUDIT_ARCH_I386
#elif defined(__aarch64__)
#define NATIVE_ARCH AUDIT_ARCH_AARCH64
#elif defined(__arm__)
#define NATIVE_ARCH AUDIT_ARCH_ARM
#endif

int main(int argc, char* argv[])
{
    if (argc < 4) {
        fprintf(stderr, "usage: refuse-syscall pidfd_open|pidfd_send_signal ERRNO PROGRAM [ARG...]\n");
        return 2;
    }
    // Numbers shared by every architecture since these calls came.
    unsigned nr;
    if (strcmp(argv[1], "pidfd_open") == 0) {
        nr = 434;
    } else if (strcmp(argv[1], "pidfd_send_signal") == 0) {
        nr = 424;
    } else {
        fprintf(stderr, "refuse-syscall: unknown call %s\n", argv[1]);
        return 2;
    }
    const unsigned err = (unsigned)atoi(argv[2]);
#ifdef NATIVE_ARCH
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (err & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog filter = {(unsigned short)(sizeof code / sizeof code[0]), code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
        || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        fprintf(stderr, "refuse-syscall: no filter here: %s\n", strerror(errno));
        return 125;
    }
#else
    (void)nr;
    (void)err;
    fprintf(stderr, "refuse-syscall: no filter for this architecture\n");
    return 125;
#endif
    execv(argv[3], argv + 3);
    fprintf(stderr, "refuse-syscall: %s: %s\n", argv[3], strerror(errno));
    return 127;
}
