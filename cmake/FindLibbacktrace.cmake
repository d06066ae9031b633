# Finds libbacktrace, the symbolizer that ships with GCC (backtrace.h and
# libbacktrace.a in GCC's own library folder), for the C++ compiler in use.
#
# GCC is asked where its copy lies; clang uses the GCC installation it selected
# (`clang++ -v` names it), which is where its link line finds the library too.
#
# Result: the target Libbacktrace::Libbacktrace, Libbacktrace_FOUND,
# Libbacktrace_LIBRARY, Libbacktrace_INCLUDE_DIR, and Libbacktrace_PACKAGE,
# the Debian package that holds it for this compiler (libgcc-<major>-dev).

set(_libbacktrace_gcc_dir "")
set(_libbacktrace_gcc_major "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libbacktrace.a
    OUTPUT_VARIABLE _libbacktrace_a OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  get_filename_component(_libbacktrace_gcc_dir "${_libbacktrace_a}" DIRECTORY)
  string(REGEX MATCH "^[0-9]+" _libbacktrace_gcc_major "${CMAKE_CXX_COMPILER_VERSION}")
  if(NOT IS_ABSOLUTE "${_libbacktrace_gcc_dir}")
    # Not there: GCC answers with the bare name. Point at its library folder,
    # so that the message below names the right place.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
      OUTPUT_VARIABLE _libgcc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    get_filename_component(_libbacktrace_gcc_dir "${_libgcc}" DIRECTORY)
  endif()
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -v
    ERROR_VARIABLE _libbacktrace_v OUTPUT_QUIET)
  if(_libbacktrace_v MATCHES "Selected GCC installation: ([^\n]+)")
    get_filename_component(_libbacktrace_gcc_dir "${CMAKE_MATCH_1}" REALPATH)
    get_filename_component(_libbacktrace_gcc_major "${_libbacktrace_gcc_dir}" NAME)
    string(REGEX MATCH "^[0-9]+" _libbacktrace_gcc_major "${_libbacktrace_gcc_major}")
  endif()
endif()

if(_libbacktrace_gcc_major)
  set(Libbacktrace_PACKAGE "libgcc-${_libbacktrace_gcc_major}-dev")
else()
  set(Libbacktrace_PACKAGE "the GCC development files (Debian: libgcc-<version>-dev)")
endif()

find_path(Libbacktrace_INCLUDE_DIR backtrace.h
  HINTS "${_libbacktrace_gcc_dir}/include" NO_DEFAULT_PATH)
find_library(Libbacktrace_LIBRARY NAMES libbacktrace.a
  HINTS "${_libbacktrace_gcc_dir}" NO_DEFAULT_PATH)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Libbacktrace
  REQUIRED_VARS Libbacktrace_LIBRARY Libbacktrace_INCLUDE_DIR
  REASON_FAILURE_MESSAGE
    "backtrace.h and libbacktrace.a come with ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}'s GCC installation (${_libbacktrace_gcc_dir}): install ${Libbacktrace_PACKAGE}")

if(Libbacktrace_FOUND AND NOT TARGET Libbacktrace::Libbacktrace)
  add_library(Libbacktrace::Libbacktrace STATIC IMPORTED)
  set_target_properties(Libbacktrace::Libbacktrace PROPERTIES
    IMPORTED_LOCATION "${Libbacktrace_LIBRARY}")
  # GCC's include folder also holds GCC's own intrinsics headers: searched
  # last, so that another compiler's headers of the same names win.
  target_compile_options(Libbacktrace::Libbacktrace INTERFACE
    "SHELL:-idirafter \"${Libbacktrace_INCLUDE_DIR}\"")
endif()
mark_as_advanced(Libbacktrace_INCLUDE_DIR Libbacktrace_LIBRARY)
