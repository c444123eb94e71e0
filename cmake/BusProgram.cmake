# SPDX-License-Identifier: GPL-3.0-or-later
# Programs that create drivers of libdacdrive. The library refers to the
# eight bcm2835 functions of its SPI0 driver by name without linking the
# bcm2835 library: the program that loads it supplies them, linked in and
# exported. Their names are written here once; the linker's dynamic list
# that exports them (VOLTSET_DYNAMIC_LIST, also installed for the programs
# of others) is made from them at configure time.

set(VOLTSET_BCM2835_FUNCTIONS
  bcm2835_init bcm2835_close bcm2835_spi_begin bcm2835_spi_end
  bcm2835_spi_chipSelect bcm2835_spi_setChipSelectPolarity
  bcm2835_spi_setDataMode bcm2835_spi_transfernb)

set(VOLTSET_DYNAMIC_LIST ${PROJECT_BINARY_DIR}/generated/bcm2835.dynlist)
set(dynlist_entries "")
foreach(fn IN LISTS VOLTSET_BCM2835_FUNCTIONS)
  string(APPEND dynlist_entries "  ${fn};\n")
endforeach()
# Written only when it changes, so that a new configure relinks nothing.
file(CONFIGURE OUTPUT ${VOLTSET_DYNAMIC_LIST} @ONLY CONTENT
"/* The eight bcm2835 functions that libdacdrive binds to by name. */
{
${dynlist_entries}};
")
unset(dynlist_entries)

# Where the library lies relative to the program once installed; the build
# tree uses the same layout.
file(RELATIVE_PATH VOLTSET_BIN_TO_LIB
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(VOLTSET_RUNPATH "$ORIGIN/${VOLTSET_BIN_TO_LIB}")

# dac_add_bus_program(<name> <bus> SOURCES <file>... [LIBRARIES <lib>...])
# Builds a program that creates drivers of libdacdrive, against `bus`, the
# library that supplies the eight bcm2835 functions (the real static
# library, BCM2835::BCM2835, or a test stand-in). Every such program links
# and exports them the same way and finds libdacdrive through the same
# search path.
function(dac_add_bus_program name bus)
  cmake_parse_arguments(PARSE_ARGV 2 PROG "" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${PROG_SOURCES})
  target_link_libraries(${name} PRIVATE ${PROG_LIBRARIES} dacdrive dac_common ${bus} voltset_version)
  # Pull the eight functions in and export exactly those.
  foreach(fn IN LISTS VOLTSET_BCM2835_FUNCTIONS)
    target_link_options(${name} PRIVATE "LINKER:--undefined=${fn}")
  endforeach()
  target_link_options(${name} PRIVATE
    "LINKER:--dynamic-list=${VOLTSET_DYNAMIC_LIST}"
    "LINKER:--enable-new-dtags")
  # $ORIGIN-based only: never the current folder, never an empty entry.
  set_target_properties(${name} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "${VOLTSET_RUNPATH}"
    LINK_DEPENDS ${VOLTSET_DYNAMIC_LIST})
endfunction()
