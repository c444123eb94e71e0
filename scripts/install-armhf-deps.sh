#!/usr/bin/env bash
# Installs what cross-building and testing for 32-bit ARM hard-float (armhf)
# needs on a Debian 12 amd64 host, non-interactively and only what is missing:
#   - the cross compilers (g++-arm-linux-gnueabihf) with the armhf libc and
#     libstdc++ under /usr/arm-linux-gnueabihf, which qemu-arm loads via -L;
#   - the armhf bcm2835 static library and header (multiarch);
#   - GoogleTest and GoogleMock for armhf (multiarch libgtest-dev:armhf and
#     libgmock-dev:armhf, which install beside the amd64 ones at the same
#     version) and the source package googletest (/usr/src/googletest);
#   - qemu-user (qemu-arm) to run armhf programs and tests on the host.
# Idempotent: checks with dpkg-query first; runs apt-get update only when
# something has to be installed. Needs root (or sudo) for the install step.
set -euo pipefail

ARCH=armhf
PACKAGES=(
  g++-arm-linux-gnueabihf
  libc6-armhf-cross
  libstdc++6-armhf-cross
  libc6-dev-armhf-cross
  qemu-user
  "libbcm2835-dev:${ARCH}"
  "libgtest-dev:${ARCH}"
  "libgmock-dev:${ARCH}"
  googletest
)

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  SUDO=(sudo)
fi

is_installed() {
  # Arch-less names are matched on any architecture ("all" or the host's).
  local status
  status=$(dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | head -n1) || return 1
  [[ $status == installed ]]
}

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! is_installed "$pkg"; then
    missing+=("$pkg")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "armhf dependencies: all present"
  exit 0
fi

echo "armhf dependencies: installing ${missing[*]}"

if ! dpkg --print-foreign-architectures | grep -qx "$ARCH"; then
  "${SUDO[@]}" dpkg --add-architecture "$ARCH"
fi

export DEBIAN_FRONTEND=noninteractive
# A third-party source that has no armhf index (or cannot be reached) makes
# apt-get update complain; the Debian indexes are what matter here, and the
# install below fails clearly if they are missing.
"${SUDO[@]}" apt-get update -q || echo "apt-get update reported errors; trying the install anyway" >&2
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

for pkg in "${PACKAGES[@]}"; do
  if ! is_installed "$pkg"; then
    echo "armhf dependencies: $pkg is still missing" >&2
    exit 1
  fi
done
echo "armhf dependencies: installed"
