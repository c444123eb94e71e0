#!/usr/bin/env bash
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
#     which voltsetd links;
#   - libmicrohttpd-dev:ARCH, the target's libmicrohttpd, the HTTP of
#     voltsetd's front panel;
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
  "libsystemd-dev:$arch"
  "libmicrohttpd-dev:$arch"
  googletest
  nlohmann-json3-dev
)
[[ ${#unpacked[@]} -gt 0 ]] || packages+=("libbcm2835-dev:$arch")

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

# An unpacked package is there when dpkg has it, or when every regular file
# it ships (listed at unpacking) is in the private folder.
is_unpacked() {
  local list=$deps/$1.files f
  is_installed "$1:$arch" && return 0
  [[ -s $list ]] || return 1
  while IFS= read -r f; do
    [[ -f $deps/$f ]] || return 1
  done <"$list"
}

to_unpack=()
for pkg in "${unpacked[@]}"; do
  is_unpacked "$pkg" || to_unpack+=("$pkg")
done

if [[ ${#to_unpack[@]} -eq 0 ]]; then
  echo "$arch dependencies: all present"
  exit 0
fi

echo "$arch dependencies: unpacking ${to_unpack[*]}"
export DEBIAN_FRONTEND=noninteractive
updated=0
apt_update() {
  # A third-party source that has no index for the architecture (or cannot
  # be reached) makes apt-get update complain; the Debian indexes are what
  # matter here, and the install below fails clearly if they are missing.
  "${SUDO[@]}" apt-get update -q || echo "apt-get update reported errors; trying anyway" >&2
  updated=1
}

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
  mkdir -p "$deps"
  dpkg-deb -x "$tmp"/*.deb "$deps"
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
echo "$arch dependencies: installed"
