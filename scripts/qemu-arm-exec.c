// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * qemu-arm-exec: binfmt_misc interpreter (flags "P") that runs an ARM
 * program under qemu-arm (32-bit) or qemu-aarch64 (64-bit; QEMU_ARM names
 * the emulator) so that it looks, in /proc, like the program
 * itself: comm and argv[0] are the program's name, as on the board, so
 * that `pidof NAME` and /proc/<pid>/comm lookups find it.
 *
 *   qemu-arm-exec PROGRAM ARGV0 [ARG...]       (as the kernel calls it)
 *
 * It execs qemu-arm through a symbolic link named after PROGRAM, kept in
 * NAMES_DIR (the kernel takes comm from the name of the file executed),
 * with argv[0] set to that name, `-0 ARGV0` so that the program sees its
 * own argv[0], `-cpu QEMU_CPU` for the core of the board (when given) and
 * `-L LD_PREFIX` for the target's libraries. The dynamic loader variables
 * (LD_*) are handed to the emulated program only (-E, -U) so that they do
 * not act on qemu-arm itself; LD_LIBRARY_DIRS, the folders of the target's
 * libraries unpacked beside the cross ones (build-deps/ARCH), ends the
 * program's LD_LIBRARY_PATH.
 *
 * Built statically by scripts/test-cross.sh, with
 *   -DQEMU_ARM="..." -DQEMU_CPU="..." -DLD_PREFIX="..." -DNAMES_DIR="..."
 *   -DLD_LIBRARY_DIRS="..."
 * (QEMU_CPU empty: qemu's default core) and used only inside the private
 * user namespace that script sets up.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef QEMU_ARM
#define QEMU_ARM "/usr/bin/qemu-arm"
#endif
#ifndef QEMU_CPU
#define QEMU_CPU ""
#endif
#ifndef LD_PREFIX
#error LD_PREFIX must be defined
#endif
#ifndef NAMES_DIR
#error NAMES_DIR must be defined
#endif
#ifndef LD_LIBRARY_DIRS
#define LD_LIBRARY_DIRS ""
#endif

/* "LD_LIBRARY_PATH=" followed by VALUE and then LD_LIBRARY_DIRS, unless
 * VALUE holds them already (a program started by an emulated one); VALUE
 * NULL or empty: LD_LIBRARY_DIRS alone. */
static char* library_path(const char* value)
{
    static const char var[] = "LD_LIBRARY_PATH=";
    const char* dirs = LD_LIBRARY_DIRS;
    if (value == NULL || value[0] == '\0') {
        value = dirs;
    } else if (strstr(value, dirs) == NULL) {
        char* joined = malloc(strlen(var) + strlen(value) + 1 + strlen(dirs) + 1);
        if (joined != NULL) {
            sprintf(joined, "%s%s:%s", var, value, dirs);
        }
        return joined;
    }
    char* plain = malloc(strlen(var) + strlen(value) + 1);
    if (plain != NULL) {
        sprintf(plain, "%s%s", var, value);
    }
    return plain;
}

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s PROGRAM ARGV0 [ARG...]\n", argv[0]);
        return 127;
    }
    const char* program = argv[1];
    const char* argv0 = argv[2];

    /* comm is the first 15 characters of the name the kernel executes. */
    const char* base = strrchr(program, '/');
    base = base != NULL ? base + 1 : program;
    char name[256];
    snprintf(name, sizeof name, "%s", base);

    char link[4096];
    const char* emulator = QEMU_ARM;
    if (strchr(name, '/') == NULL && name[0] != '\0' && name[0] != '.'
        && snprintf(link, sizeof link, "%s/%s", NAMES_DIR, name) < (int)sizeof link) {
        if (symlink(QEMU_ARM, link) == 0 || errno == EEXIST) {
            emulator = link;
        }
    }

    /* qemu-arm NAME [-cpu CPU] -L LD_PREFIX [-E LD_x=...]... -0 ARGV0 PROGRAM ARG... */
    size_t nenv = 0;
    for (char** e = environ; *e != NULL; ++e) {
        ++nenv;
    }
    char** args = calloc((size_t)argc + 2 * nenv + 10, sizeof *args);
    char** env = calloc(nenv + 1, sizeof *env);
    if (args == NULL || env == NULL) {
        perror("qemu-arm-exec");
        return 127;
    }
    size_t a = 0, n = 0;
    args[a++] = name;
    if (QEMU_CPU[0] != '\0') {
        args[a++] = "-cpu";
        args[a++] = QEMU_CPU;
    }
    args[a++] = "-L";
    args[a++] = LD_PREFIX;
    int has_path = 0;
    for (char** e = environ; *e != NULL; ++e) {
        if (strncmp(*e, "LD_", 3) == 0) {
            args[a++] = "-E";
            args[a++] = *e;
            if (LD_LIBRARY_DIRS[0] != '\0' && strncmp(*e, "LD_LIBRARY_PATH=", 16) == 0) {
                args[a - 1] = library_path(*e + 16);
                has_path = 1;
            }
        } else {
            env[n++] = *e;
        }
    }
    if (LD_LIBRARY_DIRS[0] != '\0' && !has_path) {
        args[a++] = "-E";
        args[a++] = library_path(NULL);
    }
    for (size_t i = 0; i < a; ++i) {
        if (args[i] == NULL) {
            perror("qemu-arm-exec");
            return 127;
        }
    }
    args[a++] = "-0";
    args[a++] = (char*)argv0;
    args[a++] = (char*)program;
    for (int i = 3; i < argc; ++i) {
        args[a++] = argv[i];
    }
    args[a] = NULL;
    env[n] = NULL;

    execve(emulator, args, env);
    fprintf(stderr, "qemu-arm-exec: %s: %s\n", emulator, strerror(errno));
    return 127;
}
