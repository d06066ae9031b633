# Everything `make install` (cmake --install) puts under the prefix: the
# program and its helpers, the manual pages and the example decks with their
# expected result files.
include(GNUInstallDirs)

install(TARGETS pevora pevora-table RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/doc/pevora.1 ${PROJECT_SOURCE_DIR}/doc/pevora-plot.1
              ${PROJECT_SOURCE_DIR}/doc/pevora-table.1 ${PROJECT_SOURCE_DIR}/doc/pevora-slurm.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The copy in the build folder carries the version.
install(PROGRAMS ${PROJECT_BINARY_DIR}/pevora-plot ${PROJECT_BINARY_DIR}/pevora-slurm
        DESTINATION ${CMAKE_INSTALL_BINDIR})

# Only the decks and their result files, and the Python examples: nothing
# else that may lie in the folders (a run's leftovers, editor files) is copied.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/pevora/examples
        FILES_MATCHING PATTERN "*.dat" PATTERN "expected.out" REGEX "/python/[^/]*\\.py$")
