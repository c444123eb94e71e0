#!/usr/bin/env bash
# Cross-builds the project and its tests for armhf and runs the test suite
# under qemu-arm user-mode emulation.
#
#   scripts/test-armhf.sh [BUILD_DIR]        (default: build-armhf, in the
#                                            top folder of the source tree)
#   scripts/test-armhf.sh --run COMMAND...   (runs COMMAND, e.g. one test
#                                            program, in the same namespaces)
#
# 1. installs what is missing (the build set of scripts/install-deps.sh,
#    then scripts/install-armhf-deps.sh);
# 2. configures with cmake/toolchain-armhf.cmake and builds;
# 3. runs ctest. ctest starts each test executable through
#    CMAKE_CROSSCOMPILING_EMULATOR (qemu-arm). The armhf programs that the
#    tests start in turn (simdac, voltset, ...) need the kernel to hand ARM
#    executables to qemu-arm: ctest therefore runs inside private user,
#    mount and PID namespaces in which a binfmt_misc entry does that, through
#    scripts/qemu-armhf-exec.c, so that each program keeps its own name in
#    /proc (pidof, comm). Nothing changes outside those namespaces. Where
#    they can't be made (no user namespaces, or a kernel older than 6.7),
#    ctest runs as it is and the tests that start armhf programs fail.
#
# Environment: ARMHF_BINFMT=auto (default) | on (fail without it) | off;
# JOBS (default: nproc); CTEST_ARGS (extra ctest arguments, split on spaces).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

# --- Inside the namespaces: register the ARM entry, then run the command ---
if [[ ${1:-} == --inside ]]; then
    go=$2 helper=$3
    shift 3
    read -r _ <"$go" # the uid and gid maps are written
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    # 32-bit little-endian ELF, machine EM_ARM (40), executable or shared
    # object (PIE). F: the interpreter is opened now, so it runs for any user
    # and in any mount namespace below; P: argv[0] is passed on.
    magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00'
    mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    printf '%s' ":armhf:M::${magic}:${mask}:${helper}:PF" >/proc/sys/fs/binfmt_misc/register
    exec "$@"
fi

root=$(cd "$here/.." && pwd)
run_only=0
build="build-armhf"
if [[ ${1:-} == --run ]]; then
    run_only=1
    shift
    [[ $# -gt 0 ]] || { echo "usage: $0 --run COMMAND..." >&2; exit 2; }
else
    build=${1:-build-armhf}
fi
jobs=${JOBS:-$(nproc)}
mode=${ARMHF_BINFMT:-auto}
read -r -a ctest_extra <<<"${CTEST_ARGS:-}"

# Runs "$@" in new user, mount and PID namespaces: every uid and gid mapped to
# itself (tests drop to nobody), binfmt_misc of their own.
in_armhf_namespaces() {
    local tmp helper go upid status=0 self
    tmp=$(mktemp -d)
    chmod 755 "$tmp"
    mkdir -m 1777 "$tmp/names" # qemu-arm links named after the programs
    helper=$tmp/qemu-armhf-exec
    gcc -static -O2 -Wall -o "$helper" \
        -DQEMU_ARM="\"$(command -v qemu-arm)\"" \
        -DLD_PREFIX="\"/usr/arm-linux-gnueabihf\"" \
        -DNAMES_DIR="\"$tmp/names\"" \
        "$here/qemu-armhf-exec.c"
    go=$tmp/go
    mkfifo -m 600 "$go"
    self=$(readlink /proc/self/ns/user)
    unshare --user --mount --pid --fork --mount-proc --kill-child -- \
        "$here/test-armhf.sh" --inside "$go" "$helper" "$@" &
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

# Whether the namespaces and their binfmt_misc entry work here: an armhf
# probe, started by a native shell, must run.
binfmt_works() {
    local dir status=0
    command -v gcc >/dev/null && command -v unshare >/dev/null || return 1
    dir=$(mktemp -d)
    printf 'int main(void){return 42;}\n' >"$dir/probe.c"
    arm-linux-gnueabihf-gcc -o "$dir/probe" "$dir/probe.c" || { rm -rf "$dir"; return 1; }
    # shellcheck disable=SC2016 # $1 is for the inner sh
    in_armhf_namespaces sh -c '"$1"' sh "$dir/probe" >/dev/null 2>&1 || status=$?
    rm -rf "$dir"
    [[ $status -eq 42 ]]
}

if [[ $run_only -eq 1 ]]; then
    in_armhf_namespaces "$@"
    exit
fi

cd "$root" # a relative BUILD_DIR is taken from the top of the source tree
"$here/install-deps.sh" build # the native compiler and CMake
"$here/install-armhf-deps.sh"

exec_ok=OFF
if [[ $mode != off ]] && binfmt_works; then
    exec_ok=ON
elif [[ $mode == on ]]; then
    echo "test-armhf: no user namespace with binfmt_misc here (ARMHF_BINFMT=on)" >&2
    exit 1
fi

# DACTEST_TARGET_EXEC tells the tests that armhf programs can be started
# directly, as on the board.
cmake -S "$root" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" \
    -DCMAKE_INSTALL_PREFIX=/usr \
    -DBUILD_TESTING=ON \
    -DDACTEST_TARGET_EXEC=$exec_ok
cmake --build "$build" -j "$jobs"
build=$(cd "$build" && pwd)

ctest_cmd=(ctest --test-dir "$build" --output-on-failure -j "$jobs" "${ctest_extra[@]}")
if [[ $exec_ok == ON ]]; then
    echo "test-armhf: running ctest with armhf programs handed to qemu-arm"
    in_armhf_namespaces "${ctest_cmd[@]}"
else
    echo "test-armhf: no private binfmt_misc; tests that start armhf programs will fail" >&2
    "${ctest_cmd[@]}"
fi
