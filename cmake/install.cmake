# Everything `make install` (cmake --install) puts under the prefix: the
# program and its helpers, the manual pages and the example decks with their
# expected result files.
include(GNUInstallDirs)

install(TARGETS pevora pevora-table RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual pages name the examples by the folder they are installed in,
# written into the pages at install time (cmake/man_pages.cmake).
set(PEVORA_MAN_PAGES pevora.1 pevora-plot.1 pevora-table.1 pevora-slurm.1)
install(CODE "
  set(MAN_SOURCE [[${PROJECT_SOURCE_DIR}/doc]])
  set(MAN_PAGES [[${PEVORA_MAN_PAGES}]])
  set(MAN_OUT [[${PROJECT_BINARY_DIR}/installed-man1]])
  set(MAN_DATADIR [[${CMAKE_INSTALL_DATADIR}]])
  include([[${PROJECT_SOURCE_DIR}/cmake/man_pages.cmake]])
")
list(TRANSFORM PEVORA_MAN_PAGES PREPEND ${PROJECT_BINARY_DIR}/installed-man1/
     OUTPUT_VARIABLE PEVORA_INSTALLED_MAN_PAGES)
install(FILES ${PEVORA_INSTALLED_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The copy in the build folder carries the version.
install(PROGRAMS ${PROJECT_BINARY_DIR}/pevora-plot ${PROJECT_BINARY_DIR}/pevora-slurm
        DESTINATION ${CMAKE_INSTALL_BINDIR})

# Only the decks and their result files, and the Python examples: nothing
# else that may lie in the folders (a run's leftovers, editor files) is copied.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/pevora/examples
        FILES_MATCHING PATTERN "*.dat" PATTERN "expected.out" REGEX "/python/[^/]*\\.py$")

# The HTML manual (share/doc/pevora/html), where this build folder has one:
# `make docs` builds it, and so does `make install` where Sphinx is installed.
# Without it the rest is installed and the manual named as left out.
install(CODE "
  set(site [[${PROJECT_BINARY_DIR}/doc/html]])
  set(docdir [[${CMAKE_INSTALL_DOCDIR}]])
  if(NOT IS_ABSOLUTE \"\${docdir}\")
    set(docdir \"\${CMAKE_INSTALL_PREFIX}/\${docdir}\")
  endif()
  if(EXISTS \"\${site}/index.html\")
    file(INSTALL \"\${site}/\" DESTINATION \"\${docdir}/html\" TYPE DIRECTORY
         PATTERN .buildinfo EXCLUDE)
  else()
    message(STATUS \"Left out: the HTML manual (\${docdir}/html), not built in this build \"
                   \"folder: make docs builds it, with Sphinx and MyST (tools/prerequisites docs)\")
  endif()
")
