# Run at every build: writes OUT from build_info.cpp.in with VERSION and the
# commit of SOURCE_DIR ("-modified" when tracked files differ from it; empty
# outside a git checkout), and the helper scripts of SOURCE_DIR/tools into
# SCRIPT_DIR with the same two. configure_file leaves a file alone when
# nothing changed, so an unchanged checkout rebuilds nothing.
set(COMMIT "")
execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse --short=12 HEAD
  OUTPUT_VARIABLE head RESULT_VARIABLE failed
  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT failed AND head)
  set(COMMIT ${head})
  execute_process(COMMAND git -C ${SOURCE_DIR} status --porcelain --untracked-files=no
    OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND changes)
    string(APPEND COMMIT "-modified")
  endif()
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_info.cpp.in ${OUT} @ONLY)
foreach(script pevora-plot pevora-slurm)
  configure_file(${SOURCE_DIR}/tools/${script} ${SCRIPT_DIR}/${script} @ONLY)
endforeach()
