#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what cross-building and testing for an ARM Debian architecture
# (armhf, armel or arm64) needs on a Debian 12 amd64 host, non-interactively and only
# what is missing:
#
#   scripts/install-cross-deps.sh armhf|armel|arm64
#
#   - the cross compilers (g++-TRIPLET) with the target's libc and libstdc++
#     under /usr/TRIPLET, which qemu-arm (qemu-aarch64) loads via -L;
#   - the target's bcm2835 static library and header;
#   - GoogleTest and GoogleMock for the target (multiarch libgtest-dev:ARCH
#     and libgmock-dev:ARCH, which install beside the amd64 ones at the same
#     version) and the source package googletest (/usr/src/googletest);
#   - qemu-user (qemu-arm, qemu-aarch64) to run the target's programs and tests on the host.
#   - libsystemd-dev:ARCH, the target's libsystemd (sd-event, sd-daemon),
#     which voltsetd links, with libsystemd0:ARCH and the libraries it
#     needs at run time (unpacked, see below);
#   - libmicrohttpd-dev:ARCH, the target's libmicrohttpd, the HTTP of
#     voltsetd's front panel, with libmicrohttpd12:ARCH and what it needs
#     (unpacked too);
#   - nlohmann-json3-dev, the header-only JSON parser of the virtual board's
#     state file and of the tests' reader, the same for every architecture.
#
# libbcm2835-dev:armhf and :arm64 install beside the amd64 package. libbcm2835-dev:armel
# does not (dpkg refuses: its manual pages differ from the amd64 ones), so for
# armel the package is fetched with `apt-get download` and unpacked into
# build-deps/armel at the top of the source tree, where
# cmake/toolchain-armel.cmake looks first; nothing of the system is
# overwritten. A libbcm2835-dev:armel installed with dpkg serves as well.
#
# The -dev packages of the shared libraries that the programs link
# (libsystemd-dev, libmicrohttpd-dev) are unpacked into build-deps/ARCH the
# same way, with every package they depend on: their run-time libraries and
# what those need in turn, and the -dev packages whose pkg-config files
# theirs require (libmicrohttpd.pc requires gnutls.pc, which requires
# nettle.pc, ...). Installing them with dpkg would pull in the target's multiarch C
# library (libc6:ARCH), which must not sit beside the cross one under the
# emulator (see scripts/test-cross.sh). What the cross packages provide
# (libc6, libgcc-s1, libstdc++6 and their -dev side) is left out. The
# toolchain file points pkg-config there (PKG_CONFIG_SYSROOT_DIR) and the
# linker (-rpath-link), the emulator gives the target's loader those
# folders (LD_LIBRARY_PATH of the emulated program only), and
# build-deps/ARCH/DEBIAN/symbols and shlibs, gathered from those packages,
# give the cross .deb's dpkg-shlibdeps their package names and versions.
#
# Idempotent: the packages through install-missing.sh, the unpacked one by
# its files; apt-get runs only when something has to be fetched. Needs root
# (or sudo) for the install step.
set -euo pipefail

arch=${1:-}
case $arch in
armhf) triplet=arm-linux-gnueabihf unpacked=() ;;
armel) triplet=arm-linux-gnueabi unpacked=(libbcm2835-dev) ;;
arm64) triplet=aarch64-linux-gnu unpacked=() ;;
*) echo "usage: $0 armhf|armel|arm64" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
deps=$root/build-deps/$arch

packages=(
  "g++-$triplet"
  "libc6-$arch-cross"
  "libstdc++6-$arch-cross"
  "libc6-dev-$arch-cross"
  qemu-user
  "libgtest-dev:$arch"
  "libgmock-dev:$arch"
  googletest
  nlohmann-json3-dev
)
[[ ${#unpacked[@]} -gt 0 ]] || packages+=("libbcm2835-dev:$arch")

# Unpacked with everything they depend on, never installed with dpkg.
linked=(libsystemd-dev libmicrohttpd-dev)
# What the cross packages give the target already (libc6-ARCH-cross,
# libstdc++6-ARCH-cross, libc6-dev-ARCH-cross): not fetched, and not
# followed further.
provided=(libc6 libc6-dev libc-dev libgcc-s1 libstdc++6 gcc-12-base linux-libc-dev libcrypt1 libcrypt-dev)

"$root/scripts/install-missing.sh" --label "$arch dependencies" --arch "$arch" "${packages[@]}"

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  SUDO=(sudo)
fi

is_installed() {
  local status
  status=$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null) || return 1
  [[ $status == installed ]]
}

export DEBIAN_FRONTEND=noninteractive
updated=0
apt_update() {
  # A third-party source that has no index for the architecture (or cannot
  # be reached) makes apt-get update complain; the Debian indexes are what
  # matter here, and the install below fails clearly if they are missing.
  "${SUDO[@]}" apt-get update -q || echo "apt-get update reported errors; trying anyway" >&2
  updated=1
}

# depends_of PACKAGE: the ARCH packages PACKAGE:ARCH depends on (Depends and
# Pre-Depends; of alternatives, the first), one a line, without the
# architecture.
depends_of() {
  local out
  out=$(apt-cache depends --no-recommends --no-suggests --no-conflicts \
    --no-breaks --no-replaces --no-enhances "$1:$arch" 2>/dev/null) || return 1
  awk -v arch=":$arch" '
    /^  (Pre)?Depends: / || /^ \|(Pre)?Depends: / {
      alt = ($0 ~ /^ \|/)
      name = $2
      if (!skip && name !~ /^</) { sub(arch "$", "", name); print name }
      skip = alt   # the rest of a group of alternatives
      next
    }' <<<"$out"
}

# closure PACKAGE...: those packages and every package they need,
# recursively, but for what the cross packages provide.
closure() {
  local -A seen=()
  local queue=("$@") pkg dep deps_list
  for pkg in "${provided[@]}"; do seen[$pkg]=1; done
  while [[ ${#queue[@]} -gt 0 ]]; do
    pkg=${queue[0]}
    queue=("${queue[@]:1}")
    [[ -z ${seen[$pkg]:-} ]] || continue
    seen[$pkg]=1
    echo "$pkg"
    if ! deps_list=$(depends_of "$pkg"); then
      [[ $updated -eq 0 ]] || return 1
      apt_update
      deps_list=$(depends_of "$pkg") || return 1
    fi
    while IFS= read -r dep; do
      [[ -z $dep || -n ${seen[$dep]:-} ]] || queue+=("$dep")
    done <<<"$deps_list"
  done
}
if ! resolved=$(closure "${linked[@]}"); then
  echo "$arch dependencies: cannot resolve what ${linked[*]} need for $arch" >&2
  exit 1
fi
mapfile -t linked_closure <<<"$resolved"
# libbcm2835-dev:armel may also come from dpkg; these only from the folder,
# where pkg-config and the emulator look.
from_dpkg=("${unpacked[@]}")
unpacked+=("${linked_closure[@]}")

# An unpacked package is there when dpkg has it (where allowed), or when
# every file and link it ships (listed at unpacking) is in the private folder.
is_unpacked() {
  local list=$deps/$1.files f
  if [[ " ${from_dpkg[*]} " == *" $1 "* ]] && is_installed "$1:$arch"; then
    return 0
  fi
  [[ -s $list ]] || return 1
  while IFS= read -r f; do
    [[ -f $deps/$f || -L $deps/$f ]] || return 1
  done <"$list"
}

to_unpack=()
for pkg in "${unpacked[@]}"; do
  is_unpacked "$pkg" || to_unpack+=("$pkg")
done

# The symbols and shlibs files of the unpacked libraries, gathered where
# dpkg-shlibdeps looks for those of a library it finds in build-deps/ARCH
# (the DEBIAN folder of the tree the library is in).
gather_control() {
  local kind pkg
  mkdir -p "$deps/DEBIAN"
  for kind in symbols shlibs; do
    for pkg in "${linked_closure[@]}"; do
      [[ ! -f $deps/control/$pkg.$kind ]] || cat "$deps/control/$pkg.$kind"
    done >"$deps/DEBIAN/$kind.new"
    mv "$deps/DEBIAN/$kind.new" "$deps/DEBIAN/$kind"
  done
}

if [[ ${#to_unpack[@]} -eq 0 ]]; then
  gather_control
  echo "$arch dependencies: all present"
  exit 0
fi

echo "$arch dependencies: unpacking ${to_unpack[*]}"

# Fetches PACKAGE:ARCH and unpacks it into the private folder, with the list
# of its files beside it (kept only once everything is in place).
unpack() {
  local pkg=$1 tmp
  tmp=$(mktemp -d)
  # apt-get download fetches as the _apt user where it can write.
  [[ $(id -u) -ne 0 ]] || chown _apt "$tmp" 2>/dev/null || true
  if ! (cd "$tmp" && apt-get download -q "$pkg:$arch"); then
    [[ $updated -eq 0 ]] || { rm -rf "$tmp"; return 1; }
    apt_update
    (cd "$tmp" && apt-get download -q "$pkg:$arch") || { rm -rf "$tmp"; return 1; }
  fi
  mkdir -p "$deps/control"
  dpkg-deb -x "$tmp"/*.deb "$deps"
  # A link to an absolute path points into the folder, not at the host.
  local link target kind
  while IFS= read -r link; do
    target=$(readlink "$link")
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$deps$target")" "$link"
  done < <(dpkg-deb --fsys-tarfile "$tmp"/*.deb | tar -tv | awk '$1 ~ /^l/ && $NF ~ /^\// { print $(NF - 2) }' |
    sed "s|^\./|$deps/|")
  dpkg-deb -e "$tmp"/*.deb "$tmp/control"
  for kind in symbols shlibs; do
    rm -f "$deps/control/$pkg.$kind"
    [[ ! -f $tmp/control/$kind ]] || cp "$tmp/control/$kind" "$deps/control/$pkg.$kind"
  done
  dpkg-deb --fsys-tarfile "$tmp"/*.deb | tar -t | sed -n 's|^\./||; /[^/]$/p' >"$tmp/files"
  mv "$tmp/files" "$deps/$pkg.files"
  rm -rf "$tmp"
}
for pkg in "${to_unpack[@]}"; do
  unpack "$pkg" || { echo "$arch dependencies: cannot fetch $pkg:$arch" >&2; exit 1; }
  echo "$arch dependencies: $pkg:$arch unpacked into ${deps#"$root"/}"
done

for pkg in "${unpacked[@]}"; do
  if ! is_unpacked "$pkg"; then
    echo "$arch dependencies: $pkg:$arch is still missing" >&2
    exit 1
  fi
done
gather_control
echo "$arch dependencies: installed"
