# SPDX-License-Identifier: GPL-3.0-or-later
# What the Debian cross builds for ARM have in common: Debian's cross
# compilers and multiarch -dev packages on a Debian amd64 host, with the
# target programs run through qemu user-mode emulation (qemu-arm or
# qemu-aarch64). Included by cmake/toolchain-armhf.cmake,
# cmake/toolchain-armel.cmake and cmake/toolchain-arm64.cmake, which set
# first:
#
#   VOLTSET_CROSS_ARCH      the Debian architecture, e.g. armel
#   VOLTSET_CROSS_TRIPLET   the multiarch triplet, e.g. arm-linux-gnueabi
#   VOLTSET_CROSS_PROCESSOR (optional) CMAKE_SYSTEM_PROCESSOR, default arm
#   VOLTSET_QEMU_NAMES      (optional) the emulator's names, default
#                           qemu-arm qemu-arm-static
#   VOLTSET_QEMU_CPU        the core qemu models, e.g. arm1176
#   VOLTSET_TARGET_MACHINE  the Machine readelf -h names (ARM, AArch64);
#                           the tests check the shipped binaries against it
#   VOLTSET_TARGET_CPU_ARCHS, VOLTSET_TARGET_FP_ARCHS
#                           (optional) the Tag_CPU_arch and Tag_FP_arch
#                           values (readelf -A) that the core runs, "none"
#                           for no floating-point instructions; the tests
#                           check the shipped binaries against them
#                           (32-bit ARM only: arm64 has no such tags)
#
# build-deps/ARCH at the top of the source tree (VOLTSET_CROSS_DEPS) holds
# the target's packages that scripts/install-cross-deps.sh unpacked rather
# than installed: it is searched first, by find_* and by pkg-config.
#
# Programs built for the target (try_run, ctest, add_custom_command on a
# target executable) run as `qemu-arm -cpu CPU -L /usr/TRIPLET
# -E LD_LIBRARY_PATH=DEPS_LIBS`, DEPS_LIBS being the library folders of
# build-deps/ARCH (VOLTSET_CROSS_DEPS_LIBRARY_PATH).

if(NOT VOLTSET_CROSS_PROCESSOR)
  set(VOLTSET_CROSS_PROCESSOR arm)
endif()
if(NOT VOLTSET_QEMU_NAMES)
  set(VOLTSET_QEMU_NAMES qemu-arm qemu-arm-static)
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${VOLTSET_CROSS_PROCESSOR})

# Where the cross packages put the target's libc, libstdc++ and the dynamic
# loader (libc6-ARCH-cross, libstdc++6-ARCH-cross); qemu loads the
# target's shared libraries from there.
set(VOLTSET_CROSS_ROOT /usr/${VOLTSET_CROSS_TRIPLET})

set(CMAKE_C_COMPILER ${VOLTSET_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VOLTSET_CROSS_TRIPLET}-g++)
# 32-bit ARM g++ notes every function that passes a standard container's
# iterator, whose passing changed in GCC 7.1: everything here is built by
# the one compiler, so the notes tell nothing.
if(VOLTSET_CROSS_PROCESSOR STREQUAL arm)
  set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
endif()

# Debian multiarch: the target's -dev packages install into
# /usr/lib/TRIPLET (libraries, CMake package files, pkg-config files) and
# /usr/include (architecture-independent headers, shared with the host's
# packages). Rooting the search at / with this library architecture finds
# those and never the host's /usr/lib/x86_64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE ${VOLTSET_CROSS_TRIPLET})
get_filename_component(VOLTSET_CROSS_DEPS
  "${CMAKE_CURRENT_LIST_DIR}/../build-deps/${VOLTSET_CROSS_ARCH}" ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH ${VOLTSET_CROSS_DEPS} ${VOLTSET_CROSS_ROOT} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config: the target's .pc files only, those unpacked in build-deps/ARCH
# (the install script installs no target library that pkg-config finds),
# with their paths taken inside that folder.
set(ENV{PKG_CONFIG_LIBDIR}
  "${VOLTSET_CROSS_DEPS}/usr/lib/${VOLTSET_CROSS_TRIPLET}/pkgconfig:${VOLTSET_CROSS_DEPS}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VOLTSET_CROSS_DEPS}")

# The shared libraries unpacked there: the linker looks there for the
# libraries that the linked ones need in turn (link time only, nothing is
# recorded in the binaries), and the target's loader under the emulator.
set(VOLTSET_CROSS_DEPS_LIBRARY_PATH
  "${VOLTSET_CROSS_DEPS}/usr/lib/${VOLTSET_CROSS_TRIPLET}:${VOLTSET_CROSS_DEPS}/lib/${VOLTSET_CROSS_TRIPLET}")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-Wl,-rpath-link,${VOLTSET_CROSS_DEPS_LIBRARY_PATH}")
endforeach()

# Run target programs through qemu, on the chosen core, with the target's
# libraries.
find_program(VOLTSET_QEMU NAMES ${VOLTSET_QEMU_NAMES}
  NO_CMAKE_FIND_ROOT_PATH)
if(VOLTSET_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VOLTSET_QEMU})
  if(VOLTSET_QEMU_CPU)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu ${VOLTSET_QEMU_CPU})
  endif()
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -L ${VOLTSET_CROSS_ROOT}
    -E LD_LIBRARY_PATH=${VOLTSET_CROSS_DEPS_LIBRARY_PATH})
endif()

# GNUInstallDirs picks the multiarch libdir only when not cross-compiling.
# Give the same layout as a native Debian build: lib/TRIPLET when installing
# under /usr, lib elsewhere. An explicit -DCMAKE_INSTALL_LIBDIR is kept; a
# default follows a change of prefix.
function(_voltset_cross_default_libdir prefix out)
  if("${prefix}" MATCHES "^/usr/?$")
    set(${out} lib/${VOLTSET_CROSS_TRIPLET} PARENT_SCOPE)
  else()
    set(${out} lib PARENT_SCOPE)
  endif()
endfunction()
if(DEFINED CMAKE_INSTALL_PREFIX)
  _voltset_cross_default_libdir("${CMAKE_INSTALL_PREFIX}" _cross_libdir)
  if(NOT DEFINED CMAKE_INSTALL_LIBDIR)
    set(CMAKE_INSTALL_LIBDIR ${_cross_libdir} CACHE PATH
      "Object code libraries (${_cross_libdir})")
  elseif(DEFINED CACHE{CMAKE_INSTALL_LIBDIR}
      AND DEFINED _GNUInstallDirs_LAST_CMAKE_INSTALL_PREFIX
      AND NOT "${_GNUInstallDirs_LAST_CMAKE_INSTALL_PREFIX}" STREQUAL "${CMAKE_INSTALL_PREFIX}")
    _voltset_cross_default_libdir("${_GNUInstallDirs_LAST_CMAKE_INSTALL_PREFIX}" _cross_last)
    if("${CMAKE_INSTALL_LIBDIR}" STREQUAL "${_cross_last}")
      set_property(CACHE CMAKE_INSTALL_LIBDIR PROPERTY VALUE ${_cross_libdir})
    endif()
    unset(_cross_last)
  endif()
  unset(_cross_libdir)
endif()
