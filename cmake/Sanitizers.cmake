# SPDX-License-Identifier: GPL-3.0-or-later
# VOLTSET_SANITIZE=ON builds every target, tests included, with
# AddressSanitizer (LeakSanitizer included) and UndefinedBehaviorSanitizer.
# -fno-sanitize-recover=all makes every finding end the program; the
# run-time options of the "asan" test preset of CMakePresets.json (which
# scripts/run-sanitized-tests.sh uses) give every report the exit status
# 86, so any report fails the test that ran the program. Run the suite of such
# a build through that script or `ctest --preset asan`: a plain ctest lacks
# the options, the leak suppression among them.
option(VOLTSET_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(VOLTSET_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC links the sanitizer run-times as shared libraries. Clang links
    # them into each program and exports their symbols from it, so the
    # checks of tests/binaries on what voltset exports cannot hold.
    message(WARNING "VOLTSET_SANITIZE is meant for GCC; with ${CMAKE_CXX_COMPILER_ID} "
      "the binaries.*_exports_the_bcm2835_functions tests fail")
  endif()
  # The installed program `voltset` alone goes without the vptr check. That
  # check makes the program refer to the type information of ILtc2600, a
  # data symbol of libdacdrive that the loader binds when it loads the
  # program, before any library constructor runs; the program would then
  # need more of libdacdrive at load time than it does in a normal build,
  # which tests/binaries relies on (its planted library defines nothing).
  # The same source keeps the check in voltset-testbus, which the suite runs
  # on every path.
  add_compile_options($<$<STREQUAL:$<TARGET_PROPERTY:NAME>,voltset>:-fno-sanitize=vptr>)
endif()
