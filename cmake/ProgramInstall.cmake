# SPDX-License-Identifier: GPL-3.0-or-later
# dac_install_program(<name>): installs a program of the product with what
# comes with it, its manual pages and its bash completion. A program's
# folder calls it beside the program's target.

# Where bash-completion loads completions on demand: its pkg-config
# completionsdir, moved under our prefix, or the usual place under datadir.
set(completion_default ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  execute_process(
    COMMAND ${PKG_CONFIG_EXECUTABLE} --define-variable=prefix=${CMAKE_INSTALL_PREFIX}
            --variable=completionsdir bash-completion
    OUTPUT_VARIABLE completion_pc
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE completion_rc
    ERROR_QUIET)
  if(completion_rc EQUAL 0 AND completion_pc)
    file(RELATIVE_PATH completion_rel ${CMAKE_INSTALL_PREFIX} ${completion_pc})
    if(NOT completion_rel MATCHES "^\\.\\./")
      set(completion_default ${completion_rel})
    endif()
  endif()
endif()
set(VOLTSET_BASH_COMPLETION_DIR ${completion_default}
  CACHE STRING "Where the bash completions of the programs are installed, relative to the prefix")
unset(completion_default)

# The program goes to bindir. Its manual pages, man/en/<name>.1 and
# man/fr/<name>.1, are gzip-compressed as Debian installs them: the English
# one in man1, the French one in fr/man1, so that man picks the one
# matching the user's language. Its completion is completion/<name>.
function(dac_install_program name)
  # The programs on libdacdrive carry their $ORIGIN-relative RUNPATH from
  # the build already (BUILD_WITH_INSTALL_RPATH), so installing copies it
  # unchanged.
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  set(pages "")
  foreach(lang en fr)
    if(lang STREQUAL "en")
      set(lang_dir "")
    else()
      set(lang_dir "${lang}/")
    endif()
    set(src ${PROJECT_SOURCE_DIR}/man/${lang}/${name}.1)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/man/${lang}/${name}.1)
    add_custom_command(OUTPUT ${out}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man/${lang}
      COMMAND ${CMAKE_COMMAND} -E copy ${src} ${out}
      COMMAND gzip -9nf ${out}
      DEPENDS ${src}
      COMMENT "Compressing manual page ${lang}/${name}.1"
      VERBATIM)
    list(APPEND pages ${out}.gz)
    install(FILES ${out}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/${lang_dir}man1)
  endforeach()
  add_custom_target(${name}_man ALL DEPENDS ${pages})

  install(FILES ${PROJECT_SOURCE_DIR}/completion/${name} DESTINATION ${VOLTSET_BASH_COMPLETION_DIR})
endfunction()
