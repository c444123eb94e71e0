# SPDX-License-Identifier: GPL-3.0-or-later
# Read by cpack before it builds a package. For a cross build, puts the
# dpkg-shlibdeps of packaging/cross-shlibdeps.in first on PATH, where CPack
# looks for it.
if(CPACK_VOLTSET_CROSS_TOOLS)
  set(ENV{PATH} "${CPACK_VOLTSET_CROSS_TOOLS}:$ENV{PATH}")
endif()
