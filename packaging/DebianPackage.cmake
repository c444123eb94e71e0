# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package `voltset`: programs, library, headers, manual pages,
# bash completion, CMake and pkg-config files. `cpack -G DEB` in a build
# tree configured with -DCMAKE_INSTALL_PREFIX=/usr builds it.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME voltset)
set(CPACK_PACKAGE_VENDOR "voltset")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "voltset maintainers <voltset@example.org>"
  CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "command-line driver and simulator for an eight-channel 16-bit SPI DAC")
# CPack puts the summary on the Description line; this is the long part.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "voltset sends one command (write, update, power up or down) to one channel
or to all eight channels of an LTC2600 converter wired to SPI0 of a
BCM2835-family board, through the kernel's SPI device (spidev) on any
Raspberry Pi, the Pi 5 included, without root, or, with -s, to the
simulator simdac, which shows the state of the channels. voltseq sends a
whole sequence of such commands, read from files or from a pipe, through
one driver, paced or as fast as the link takes them.")
if(VOLTSET_VBOARD)
  string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION " vboard runs voltset,
unmodified, on a virtual board whose SPI0 and converter are emulated at
the register level, on any x86_64 Linux machine and without privilege.")
endif()
string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "

The package also holds the shared library libdacdrive with its headers,
CMake and pkg-config files, for programs of your own.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# pidof, which the simulator driver runs to find simdac. Essential in
# Debian 12, so named with a version, as policy asks of such a relation.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sysvinit-utils (>= 3.0)")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libbcm2835-dev, pkg-config, bash-completion")

# Architecture of the binaries: the host's, or the toolchain's when cross
# building (its multiarch triplet, e.g. arm-linux-gnueabihf -> armhf,
# arm-linux-gnueabi -> armel).
if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  find_program(VOLTSET_DPKG_ARCHITECTURE dpkg-architecture)
  find_program(VOLTSET_DPKG dpkg)
  set(deb_arch "")
  if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE AND VOLTSET_DPKG_ARCHITECTURE)
    execute_process(
      COMMAND ${VOLTSET_DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE} -q DEB_HOST_ARCH
      OUTPUT_VARIABLE deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  elseif(NOT CMAKE_CROSSCOMPILING AND VOLTSET_DPKG)
    execute_process(COMMAND ${VOLTSET_DPKG} --print-architecture
      OUTPUT_VARIABLE deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT deb_arch)
    if(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabi")
      set(deb_arch armel)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|ARM)")
      set(deb_arch armhf)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
      set(deb_arch arm64)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
      set(deb_arch amd64)
    else()
      set(deb_arch ${CMAKE_SYSTEM_PROCESSOR})
    endif()
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
endif()

# Depends: computed by dpkg-shlibdeps from what the binaries link (libc6,
# libstdc++6, libgcc-s1) when it can see the target's libraries: in native
# builds, and in the Debian cross builds (cmake/toolchain-*.cmake), whose
# target libraries come from the ARCH-cross packages under /usr/TRIPLET.
# There dpkg-shlibdeps runs through packaging/cross-shlibdeps.in, which
# names the target's own packages; the target's libraries unpacked in
# build-deps/ARCH (libsystemd0, ...) come with their packages' symbols and
# shlibs files (build-deps/ARCH/DEBIAN). Otherwise the same names,
# unversioned.
find_program(VOLTSET_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VOLTSET_DPKG_SHLIBDEPS AND NOT CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(VOLTSET_DPKG_SHLIBDEPS AND VOLTSET_CROSS_ROOT AND EXISTS ${VOLTSET_CROSS_ROOT}/lib)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${VOLTSET_CROSS_ROOT}/lib)
  string(REPLACE ":" ";" deps_dirs "${VOLTSET_CROSS_DEPS_LIBRARY_PATH}")
  list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${deps_dirs})
  set(VOLTSET_SHLIBDEPS_ARCH ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
  # CPack runs the first dpkg-shlibdeps on PATH: this one, put first by
  # CPackProjectConfig.cmake.
  set(CPACK_VOLTSET_CROSS_TOOLS ${CMAKE_CURRENT_BINARY_DIR}/cross-tools)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cross-shlibdeps.in
    ${CPACK_VOLTSET_CROSS_TOOLS}/dpkg-shlibdeps
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
    @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/CPackProjectConfig.cmake)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libsystemd0, libmicrohttpd12")
endif()
# The shlibs file names libdacdrive, the one library others link with.
# (CPack's own would take in every shared object of the package, and warn
# about the virtual board's emulation module, which is no library to link
# with and so has no soname.) The triggers file has dpkg run ldconfig.
get_target_property(dacdrive_soversion dacdrive SOVERSION)
set(shlibs ${CMAKE_CURRENT_BINARY_DIR}/debian/shlibs)
file(WRITE ${shlibs} "libdacdrive ${dacdrive_soversion} voltset (= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${shlibs} ${CMAKE_CURRENT_SOURCE_DIR}/deb/triggers)

# What Debian's policy asks of every package, in /usr/share/doc/voltset:
# the machine-readable copyright file and the changelog, compressed; and
# lintian's overrides, the warnings kept, each with its reason.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/deb/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(VOLTSET_CHANGELOG_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/deb/changelog.in
  ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog @ONLY)
set(changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND gzip -9nc ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog > ${changelog_gz}
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog
  COMMENT "Compressing the package's changelog")
add_custom_target(voltset_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/deb/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME voltset)

include(CPack)
