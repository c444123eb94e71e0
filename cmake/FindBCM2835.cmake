# SPDX-License-Identifier: GPL-3.0-or-later
# Finds the bcm2835 library (Debian: libbcm2835-dev), its static archive
# only: the programs link it into themselves and export the functions that
# libdacdrive binds to by name (see cmake/BusProgram.cmake).
#
# Imported target:
#   BCM2835::BCM2835        libbcm2835.a, with the folder of bcm2835.h
# Cache variables:
#   BCM2835_INCLUDE_DIR     the folder of bcm2835.h
#   BCM2835_STATIC_LIBRARY  libbcm2835.a
# Result variable: BCM2835_FOUND.

find_path(BCM2835_INCLUDE_DIR bcm2835.h DOC "Folder of bcm2835.h")
find_library(BCM2835_STATIC_LIBRARY NAMES libbcm2835.a DOC "Static bcm2835 library")
mark_as_advanced(BCM2835_INCLUDE_DIR BCM2835_STATIC_LIBRARY)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(BCM2835
  REQUIRED_VARS BCM2835_STATIC_LIBRARY BCM2835_INCLUDE_DIR
  REASON_FAILURE_MESSAGE "Debian: libbcm2835-dev (scripts/install-deps.sh build installs it)")

if(BCM2835_FOUND AND NOT TARGET BCM2835::BCM2835)
  add_library(BCM2835::BCM2835 STATIC IMPORTED)
  set_target_properties(BCM2835::BCM2835 PROPERTIES
    IMPORTED_LOCATION "${BCM2835_STATIC_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${BCM2835_INCLUDE_DIR}")
endif()
