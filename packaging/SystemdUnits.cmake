# SPDX-License-Identifier: GPL-3.0-or-later
# The systemd units of voltsetd: the service and the socket that starts it,
# where systemd looks for a package's units (relative to the prefix, so
# /usr/lib/systemd/system in the package; not the libdir, which has the
# architecture triplet on Debian).
set(VOLTSET_SYSTEMD_UNIT_DIR lib/systemd/system
  CACHE STRING "Where the systemd units of voltsetd are installed, relative to the prefix")
install(FILES
  ${CMAKE_CURRENT_SOURCE_DIR}/voltsetd.service
  ${CMAKE_CURRENT_SOURCE_DIR}/voltsetd.socket
  DESTINATION ${VOLTSET_SYSTEMD_UNIT_DIR})
