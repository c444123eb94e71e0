# Cross-building for 32-bit ARM hard-float (armhf) on a Debian amd64 host,
# with Debian's cross compilers and multiarch armhf -dev packages
# (scripts/install-armhf-deps.sh installs them).
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
#
# Programs built for the target (try_run, ctest, add_custom_command on a
# target executable) run through qemu-arm user-mode emulation.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ARMHF_TRIPLET arm-linux-gnueabihf)
# Where the cross packages put the target's libc, libstdc++ and the dynamic
# loader (libc6-armhf-cross, libstdc++6-armhf-cross); qemu-arm loads the
# target's shared libraries from there.
set(ARMHF_CROSS_ROOT /usr/${ARMHF_TRIPLET})

set(CMAKE_C_COMPILER ${ARMHF_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ARMHF_TRIPLET}-g++)

# Debian multiarch: the armhf -dev packages install into
# /usr/lib/arm-linux-gnueabihf (libraries, CMake package files, pkg-config
# files) and /usr/include (architecture-independent headers, shared with the
# host's packages). Rooting the search at / with this library architecture
# finds those and never the host's /usr/lib/x86_64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE ${ARMHF_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${ARMHF_CROSS_ROOT} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config, should anything use it: the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR}
  "/usr/lib/${ARMHF_TRIPLET}/pkgconfig:/usr/share/pkgconfig")

# Run target programs through qemu-arm, with the target's libraries.
find_program(ARMHF_QEMU_ARM NAMES qemu-arm qemu-arm-static
  NO_CMAKE_FIND_ROOT_PATH)
if(ARMHF_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ARMHF_QEMU_ARM} -L ${ARMHF_CROSS_ROOT})
endif()

# GNUInstallDirs picks the multiarch libdir only when not cross-compiling.
# Give the same layout as a native Debian build: lib/arm-linux-gnueabihf
# when installing under /usr, lib elsewhere. An explicit
# -DCMAKE_INSTALL_LIBDIR is kept; a default follows a change of prefix.
function(_armhf_default_libdir prefix out)
  if("${prefix}" MATCHES "^/usr/?$")
    set(${out} lib/${ARMHF_TRIPLET} PARENT_SCOPE)
  else()
    set(${out} lib PARENT_SCOPE)
  endif()
endfunction()
if(DEFINED CMAKE_INSTALL_PREFIX)
  _armhf_default_libdir("${CMAKE_INSTALL_PREFIX}" _armhf_libdir)
  if(NOT DEFINED CMAKE_INSTALL_LIBDIR)
    set(CMAKE_INSTALL_LIBDIR ${_armhf_libdir} CACHE PATH
      "Object code libraries (${_armhf_libdir})")
  elseif(DEFINED CACHE{CMAKE_INSTALL_LIBDIR}
      AND DEFINED _GNUInstallDirs_LAST_CMAKE_INSTALL_PREFIX
      AND NOT "${_GNUInstallDirs_LAST_CMAKE_INSTALL_PREFIX}" STREQUAL "${CMAKE_INSTALL_PREFIX}")
    _armhf_default_libdir("${_GNUInstallDirs_LAST_CMAKE_INSTALL_PREFIX}" _armhf_last)
    if("${CMAKE_INSTALL_LIBDIR}" STREQUAL "${_armhf_last}")
      set_property(CACHE CMAKE_INSTALL_LIBDIR PROPERTY VALUE ${_armhf_libdir})
    endif()
    unset(_armhf_last)
  endif()
  unset(_armhf_libdir)
endif()
