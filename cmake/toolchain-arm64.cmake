# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-building for 64-bit ARM (Debian arm64, ARMv8-A: Raspberry Pi 3, 4, 5
# and Zero 2 W with a 64-bit system) on a Debian amd64 host, with Debian's
# cross compilers and multiarch arm64 -dev packages
# (scripts/install-arm64-deps.sh installs them).
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake
#
# Target programs run under qemu-aarch64 as a Cortex-A72, the Pi 4's core;
# scripts/test-cross.sh also runs the programs on the Pi 3's Cortex-A53 and
# the Pi 5's Cortex-A76.

set(VOLTSET_CROSS_ARCH arm64)
set(VOLTSET_CROSS_TRIPLET aarch64-linux-gnu)
set(VOLTSET_CROSS_PROCESSOR aarch64)
set(VOLTSET_QEMU_NAMES qemu-aarch64 qemu-aarch64-static)
set(VOLTSET_QEMU_CPU cortex-a72)
# The Machine that readelf -h names in the shipped binaries.
set(VOLTSET_TARGET_MACHINE AArch64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-cross-common.cmake)
