# `make docs` (cmake --build BUILD --target docs): the HTML manual, built by
# tools/build-docs from doc/ into BUILD/doc/html once the program, its
# helpers and the Python package that the pages show are built. `make
# install` puts the site under share/doc/pevora/html where it was built
# (cmake/install.cmake).
add_custom_target(docs
  COMMAND bash ${PROJECT_SOURCE_DIR}/tools/build-docs ${PROJECT_BINARY_DIR}
  USES_TERMINAL VERBATIM)
add_dependencies(docs pevora pevora-table pevora_scripts)
if(TARGET _pevora)
  add_dependencies(docs _pevora)
endif()
