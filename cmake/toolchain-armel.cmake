# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-building for 32-bit ARM soft-float EABI (Debian armel, ARMv5TE
# baseline) on a Debian amd64 host: the build for the BCM2835's own core,
# the ARM1176 (ARMv6) of the Raspberry Pi 1 and Zero, whose Debian systems
# are armel. scripts/install-armel-deps.sh installs what it needs.
#
#   cmake -S . -B build-armel -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armel.cmake
#
# Target programs run under qemu-arm as an ARM1176, so that an instruction
# that core lacks stops them (SIGILL) as it would on the board.
#
# libbcm2835-dev:armel does not install beside the amd64 package (their
# manual pages differ), so the install script unpacks it into build-deps/armel
# at the top of the source tree, searched here before the system; a
# libbcm2835-dev:armel installed with dpkg is found as well.

set(VOLTSET_CROSS_ARCH armel)
set(VOLTSET_CROSS_TRIPLET arm-linux-gnueabi)
set(VOLTSET_QEMU_CPU arm1176)
# What the ARM1176JZF-S (ARMv6KZ, VFPv2, no NEON) runs, as readelf -A names
# it: the shipped binaries are checked against it.
set(VOLTSET_TARGET_CPU_ARCHS v5TE v6 v6KZ)
set(VOLTSET_TARGET_FP_ARCHS none VFPv1 VFPv2)
# The Machine that readelf -h names in the shipped binaries.
set(VOLTSET_TARGET_MACHINE ARM)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-cross-common.cmake)
