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
# Idempotent, through install-missing.sh: apt-get runs only when something
# has to be installed. Needs root (or sudo) for the install step.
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

here=$(cd "$(dirname "$0")" && pwd)
"$here/install-missing.sh" --label "armhf dependencies" --arch "$ARCH" "${PACKAGES[@]}"
