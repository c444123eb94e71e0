#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages a job needs, only those that are missing,
# non-interactively (see install-missing.sh). Sets:
#   build   build, install and package the product, run the demo
#   test    what the test suite adds to it (GoogleTest, valgrind, clang, ...)
#
#   scripts/install-deps.sh [SET|PACKAGE...]    (default: build test)
#
# Any other argument is taken as one more package name. The cross stages
# have their own scripts (install-armhf-deps.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

build=(
  build-essential cmake pkg-config # compilers, make, dpkg-dev (dpkg-shlibdeps for the package)
  file                             # which cpack's DEB generator runs on every packaged file
  libbcm2835-dev                   # the bcm2835 library, linked into voltset
  libsystemd-dev                   # sd-event and sd-daemon, linked into voltsetd (libsystemd0 at run time)
  libmicrohttpd-dev                # HTTP for voltsetd's front panel, --http (libmicrohttpd12 at run time)
  nlohmann-json3-dev               # JSON for the board emulation
  sysvinit-utils                   # pidof, which voltset -s runs to find simdac
  util-linux                       # unshare: the demo's private PID namespace
)
test=(
  libgtest-dev libgmock-dev        # GoogleTest and GoogleMock
  binutils                         # readelf: the checks of the built binaries
  groff-base                       # the checks of the manual pages
  valgrind                         # memcheck tests
  clang libclang-rt-14-dev         # the libFuzzer run
  sigrok-cli                       # the tests of the emulated board
  strace                           # what reaches the kernel under the emulated board; read errors injected into voltseq's sources
  python3-matplotlib               # scripts/vcd-to-png.py, drawn from a VCD in the tests
  chromium chromium-driver python3-selenium # voltsetd's front panel in a headless browser, and its screenshot
  lintian                          # the checks of the Debian package
  python3-pyvisa python3-pyvisa-py # voltsetd driven by a real SCPI client, and examples/pyvisa-ramp.py
  systemd man-db                   # systemd-analyze verify on voltsetd's units, with man for Documentation=
)

[[ $# -gt 0 ]] || set -- build test
packages=()
for arg in "$@"; do
  case $arg in
    build) packages+=("${build[@]}") ;;
    test) packages+=("${test[@]}") ;;
    *) packages+=("$arg") ;;
  esac
done
exec "$here/install-missing.sh" --label "install-deps ($*)" "${packages[@]}"
