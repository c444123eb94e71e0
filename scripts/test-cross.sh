#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds the project and its tests for an ARM Debian architecture and
# runs the test suite under qemu user-mode emulation, on the core of the
# board that architecture is for:
#   armhf  ARMv7, qemu's Cortex-A7 (Raspberry Pi 2, 3, 4 in 32-bit mode)
#   armel  ARMv5TE code on qemu's ARM1176 (Raspberry Pi 1, Zero: BCM2835)
#   arm64  ARMv8-A, qemu-aarch64's Cortex-A72 (Raspberry Pi 4 with a 64-bit
#          system); then voltset and voltseq run once more on the
#          Cortex-A53 (Pi 3, Zero 2 W) and the Cortex-A76 (Pi 5)
#
#   scripts/test-cross.sh ARCH [BUILD_DIR]       (default: build-ARCH, in
#                                                the top folder of the tree)
#   scripts/test-cross.sh ARCH --run COMMAND...  (runs COMMAND, e.g. one
#                                                test program, in the same
#                                                namespaces)
#
# 1. installs what is missing (the build set of scripts/install-deps.sh,
#    groff-base and lintian, then scripts/install-cross-deps.sh ARCH);
# 2. configures with cmake/toolchain-ARCH.cmake and builds;
# 3. runs ctest. ctest starts each test executable through
#    CMAKE_CROSSCOMPILING_EMULATOR (qemu-arm or qemu-aarch64 -cpu CORE).
#    The ARM programs that the tests start in turn (simdac, voltset, ...)
#    need the kernel to hand ARM executables to the emulator: ctest
#    therefore runs inside private user, mount and PID namespaces in which a
#    binfmt_misc entry does that, through scripts/qemu-arm-exec.c (same
#    emulator, core and libraries as the toolchain file's emulator), so that
#    each program keeps its own name in /proc (pidof, comm). Nothing changes
#    outside those namespaces. Where they can't be made (no user namespaces,
#    or a kernel older than 6.7), ctest runs as it is and the tests that
#    start ARM programs fail.
#
# Environment: ARMHF_BINFMT / ARMEL_BINFMT / ARM64_BINFMT (for that ARCH) =
# auto (default) | on (fail without it) | off; JOBS (default: nproc);
# CTEST_ARGS (extra ctest arguments, split on spaces).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

# --- Inside the namespaces: register the ARM entry, then run the command ---
if [[ ${1:-} == --inside ]]; then
    go=$2 helper=$3 name=$4
    shift 4
    read -r _ <"$go" # the uid and gid maps are written
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    # Little-endian ELF of the target's class and machine, executable or
    # shared object (PIE): 32-bit EM_ARM (40), or 64-bit EM_AARCH64 (183).
    # F: the interpreter is opened now, so it runs for any user and in any
    # mount namespace below; P: argv[0] is passed on.
    case $name in
    arm64) class='\x02' machine='\xb7' ;;
    *) class='\x01' machine='\x28' ;;
    esac
    magic="\\x7fELF${class}\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00${machine}\\x00"
    mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    printf '%s' ":${name}:M::${magic}:${mask}:${helper}:PF" >/proc/sys/fs/binfmt_misc/register
    exec "$@"
fi

usage() {
    echo "usage: $0 armhf|armel|arm64 [BUILD_DIR]" >&2
    echo "       $0 armhf|armel|arm64 --run COMMAND..." >&2
    exit 2
}
arch=${1:-}
case $arch in
armhf | armel | arm64) shift ;;
*) usage ;;
esac

root=$(cd "$here/.." && pwd)
toolchain=$root/cmake/toolchain-$arch.cmake
run_only=0
build="build-$arch"
if [[ ${1:-} == --run ]]; then
    run_only=1
    shift
    [[ $# -gt 0 ]] || usage
else
    build=${1:-build-$arch}
fi
jobs=${JOBS:-$(nproc)}
mode_var=${arch^^}_BINFMT
mode=${!mode_var:-auto}
read -r -a ctest_extra <<<"${CTEST_ARGS:-}"

# Runs "$@" in new user, mount and PID namespaces: every uid and gid mapped to
# itself (tests drop to nobody), binfmt_misc of their own.
in_arm_namespaces() {
    local tmp helper go upid status=0 self
    tmp=$(mktemp -d)
    chmod 755 "$tmp"
    mkdir -m 1777 "$tmp/names" # emulator links named after the programs
    helper=$tmp/qemu-arm-exec
    gcc -static -O2 -Wall -o "$helper" \
        -DQEMU_ARM="\"$qemu\"" \
        -DQEMU_CPU="\"$cpu\"" \
        -DLD_PREFIX="\"$cross_root\"" \
        -DNAMES_DIR="\"$tmp/names\"" \
        -DLD_LIBRARY_DIRS="\"$deps_path\"" \
        "$here/qemu-arm-exec.c"
    go=$tmp/go
    mkfifo -m 600 "$go"
    self=$(readlink /proc/self/ns/user)
    unshare --user --mount --pid --fork --mount-proc --kill-child -- \
        "$here/test-cross.sh" --inside "$go" "$helper" "$arch" "$@" &
    upid=$!
    # unshare ignores SIGINT and SIGTERM while it waits, and its child (the
    # namespace's init) does not reliably die with it: on interruption, kill
    # that init, which ends everything in the namespace, then unshare.
    trap 'kill -KILL $(cat "/proc/$upid/task/$upid/children" 2>/dev/null) "$upid" 2>/dev/null' INT TERM
    for _ in $(seq 200); do
        [[ $(readlink "/proc/$upid/ns/user" 2>/dev/null) != "$self" ]] && break
        sleep 0.05
    done
    # Only root may map the whole range; anyone else gets the fallback.
    if ! { echo "0 0 4294967295" >"/proc/$upid/uid_map" &&
        echo "0 0 4294967295" >"/proc/$upid/gid_map"; } 2>/dev/null; then
        kill "$upid" 2>/dev/null || true
        wait "$upid" 2>/dev/null || true
        trap - INT TERM
        rm -rf "$tmp"
        return 125
    fi
    echo go >"$go"
    wait "$upid" || status=$?
    trap - INT TERM
    rm -rf "$tmp"
    return "$status"
}

# Whether the namespaces and their binfmt_misc entry work here: an ARM probe,
# started by a native shell, must run on the emulated core.
binfmt_works() {
    local dir status=0
    command -v gcc >/dev/null && command -v unshare >/dev/null || return 1
    dir=$(mktemp -d)
    printf 'int main(void){return 42;}\n' >"$dir/probe.c"
    "$triplet-gcc" -o "$dir/probe" "$dir/probe.c" || { rm -rf "$dir"; return 1; }
    # shellcheck disable=SC2016 # $1 is for the inner sh
    in_arm_namespaces sh -c '"$1"' sh "$dir/probe" >/dev/null 2>&1 || status=$?
    rm -rf "$dir"
    [[ $status -eq 42 ]]
}

if [[ $run_only -eq 0 ]]; then
    # The native compiler and CMake; groff for the checks of the manual
    # pages and lintian for the package's, which run on the host. The rest
    # of the test set (GoogleTest, valgrind, clang) serves native builds only.
    "$here/install-deps.sh" build groff-base lintian
    "$here/install-cross-deps.sh" "$arch"
fi

# The toolchain file's choices: triplet, target root, the emulator and its
# core, and the library folders of the target's packages unpacked in
# build-deps/ARCH (the emulated programs' LD_LIBRARY_PATH).
mapfile -t settings < <(cmake -DTOOLCHAIN="$toolchain" -P "$root/cmake/print-cross-settings.cmake")
[[ ${#settings[@]} -eq 5 ]] || { echo "test-cross: cannot read $toolchain" >&2; exit 1; }
triplet=${settings[0]} cross_root=${settings[1]} qemu=${settings[2]} cpu=${settings[3]} deps_path=${settings[4]}

# The target's own C library from multiarch (libc6:ARCH) must not sit beside
# the cross one: the emulated loader, from /usr/TRIPLET, would find that
# libc first under /lib/TRIPLET and run two builds of glibc together, which
# hangs programs right after fork.
if [[ $(dpkg-query -W -f='${db:Status-Status}' "libc6:$arch" 2>/dev/null) == installed ]]; then
    echo "test-cross: libc6:$arch is installed, and its C library would be mixed with" >&2
    echo "the cross one (/usr/$triplet) under the emulator; remove it first:" >&2
    echo "  apt-get purge libc6:$arch   (nothing of the cross build needs it)" >&2
    exit 1
fi

if [[ $run_only -eq 1 ]]; then
    in_arm_namespaces "$@"
    exit
fi

cd "$root" # a relative BUILD_DIR is taken from the top of the source tree

exec_ok=OFF
if [[ $mode != off ]] && binfmt_works; then
    exec_ok=ON
elif [[ $mode == on ]]; then
    echo "test-cross: no user namespace with binfmt_misc here ($mode_var=on)" >&2
    exit 1
fi

# DACTEST_TARGET_EXEC tells the tests that ARM programs can be started
# directly, as on the board.
cmake -S "$root" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_INSTALL_PREFIX=/usr \
    -DBUILD_TESTING=ON \
    -DDACTEST_TARGET_EXEC=$exec_ok
cmake --build "$build" -j "$jobs"
build=$(cd "$build" && pwd)

ctest_cmd=(ctest --test-dir "$build" --output-on-failure -j "$jobs" "${ctest_extra[@]}")
status=0
if [[ $exec_ok == ON ]]; then
    echo "test-cross: running ctest with $arch programs handed to $(basename "$qemu")${cpu:+ -cpu $cpu}"
    in_arm_namespaces "${ctest_cmd[@]}" || status=$?
else
    echo "test-cross: no private binfmt_misc; tests that start $arch programs will fail" >&2
    "${ctest_cmd[@]}" || status=$?
fi

# The other cores of the boards the architecture is for: the programs once
# more, each on that core, to show that they use nothing it lacks.
extra_cores=()
[[ $arch != arm64 ]] || extra_cores=(cortex-a53 cortex-a76)
if [[ $exec_ok == ON ]]; then
    for core in "${extra_cores[@]}"; do
        cpu=$core in_arm_namespaces "$here/cross-core-check.sh" "$core" "$build/bin" || status=1
    done
elif [[ ${#extra_cores[@]} -gt 0 ]]; then
    echo "test-cross: no private binfmt_misc; the runs on ${extra_cores[*]} are left out" >&2
fi
exit "$status"
