# SPDX-License-Identifier: GPL-3.0-or-later
# Prints what a cross toolchain file chose, one a line, for the scripts that
# set up the emulation around a cross build (scripts/test-cross.sh):
#
#   cmake -DTOOLCHAIN=cmake/toolchain-armel.cmake -P cmake/print-cross-settings.cmake
#
# prints the triplet, the target root (qemu's -L), the qemu program
# (qemu-arm or qemu-aarch64), the core it models (empty for qemu's
# default) and the emulated loader's library path (build-deps/ARCH).
if(NOT TOOLCHAIN)
  message(FATAL_ERROR "usage: cmake -DTOOLCHAIN=FILE -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
include(${TOOLCHAIN})
if(NOT VOLTSET_QEMU)
  message(FATAL_ERROR "${VOLTSET_QEMU_NAMES} not found (Debian: qemu-user)")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${VOLTSET_CROSS_TRIPLET}")
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${VOLTSET_CROSS_ROOT}")
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${VOLTSET_QEMU}")
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${VOLTSET_QEMU_CPU}")
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${VOLTSET_CROSS_DEPS_LIBRARY_PATH}")
