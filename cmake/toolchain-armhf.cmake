# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-building for 32-bit ARM hard-float (Debian armhf, ARMv7: Raspberry Pi
# 2, 3 and 4 with a 32-bit system) on a Debian amd64 host, with Debian's
# cross compilers and multiarch armhf -dev packages
# (scripts/install-armhf-deps.sh installs them).
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
#
# Target programs run under qemu-arm as a Cortex-A7, the Pi 2's core: the
# oldest core of the boards this build is for.

set(VOLTSET_CROSS_ARCH armhf)
set(VOLTSET_CROSS_TRIPLET arm-linux-gnueabihf)
set(VOLTSET_QEMU_CPU cortex-a7)
# Debian's armhf baseline, as readelf -A names it: the shipped binaries are
# checked against it (ARMv7, VFPv3-D16, no NEON).
set(VOLTSET_TARGET_CPU_ARCHS v7)
set(VOLTSET_TARGET_FP_ARCHS VFPv3-D16)
# The Machine that readelf -h names in the shipped binaries.
set(VOLTSET_TARGET_MACHINE ARM)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-cross-common.cmake)
