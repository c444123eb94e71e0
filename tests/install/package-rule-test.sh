#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What the install (and so the Debian package) holds per architecture,
# without building: the source is configured for this machine and with each
# cross toolchain file, and the install scripts CMake writes are read. The
# virtual board (vboard, its emulation library, manual pages and completion)
# is installed for x86_64 only, and there not with -DVOLTSET_VBOARD=OFF
# (the case native-no-vboard); voltset, voltseq, simdac and voltsetd with
# their pages (English and French) and completions everywhere, and the
# systemd units of voltsetd. An architecture whose toolchain is not
# installed here is named and left out.
#   package-rule-test.sh SOURCE-DIR CMAKE
set -uo pipefail
source_dir=$1 cmake=$2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# What the install scripts of a configured tree say they install.
installs() { find "$1" -name cmake_install.cmake -exec cat {} + | tr -s ' \n' '\n'; }
has() { grep -qF -- "$2" <<<"$1"; }

native_arch=$(uname -m)
for arch in native native-no-vboard armhf armel arm64; do
    options=()
    case $arch in
    native) ;;
    native-no-vboard) options=(-DVOLTSET_VBOARD=OFF) ;;
    *) options=("-DCMAKE_TOOLCHAIN_FILE=$source_dir/cmake/toolchain-$arch.cmake") ;;
    esac
    if ! "$cmake" -S "$source_dir" -B "$work/$arch" -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
        "${options[@]}" >"$work/$arch.log" 2>&1; then
        echo "package-rule: $arch not checked: it does not configure here (scripts/install-cross-deps.sh $arch installs its toolchain)"
        continue
    fi
    list=$(installs "$work/$arch")
    ships_vboard=0
    [[ $arch == native && $native_arch == x86_64 ]] && ships_vboard=1
    for program in voltset voltseq simdac voltsetd; do
        has "$list" "/bin/$program\"" || fail "$arch: $program not installed"
        for lang in en fr; do
            has "$list" "/man/$lang/$program.1.gz\"" || fail "$arch: $lang manual page of $program not installed"
        done
        has "$list" "/completion/$program" || fail "$arch: completion of $program not installed"
    done
    for unit in voltsetd.service voltsetd.socket; do
        has "$list" "/lib/systemd/system\"" && has "$list" "/packaging/$unit" ||
            fail "$arch: $unit not installed in lib/systemd/system"
    done
    for item in /bin/vboard\" libvboardemu /man/en/vboard.1.gz\" /man/fr/vboard.1.gz\" /completion/vboard; do
        if has "$list" "$item"; then
            ((ships_vboard)) || fail "$arch: installs $item, which this build leaves out"
        else
            ((!ships_vboard)) || fail "$arch: does not install $item"
        fi
    done
    echo "package-rule: $arch checked (virtual board shipped: $ships_vboard)"
done
[[ $failures -eq 0 ]]
