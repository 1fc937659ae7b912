# libde265 for the Linux build: the release's own, built static with its
# memory cleared by scripts/build-libde265 (which says why), once per
# machine and kept in a cache; -DVESKADOR_LIBDE265_PREFIX=<folder> names a
# build made already. Defines PkgConfig::DE265, the name the Windows build
# gives its libde265 too. The script runs at every configure (it only
# hashes when its build is cached), so that a new pin or a change of the
# script or the patch takes effect.
#
# libheif, Debian's shared library, still loads the system's libde265 for
# the decoder of its own that the program never asks for. The archive's
# symbols are kept out of the program's dynamic symbol table
# (--exclude-libs), so that libheif's references never bind to this copy,
# and the two never meet.
set(VESKADOR_LIBDE265_PREFIX "" CACHE PATH "A static libde265 made by scripts/build-libde265 (default: make it)")
set(libde265_prefix "${VESKADOR_LIBDE265_PREFIX}")
if(NOT libde265_prefix)
  execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/build-libde265"
                  OUTPUT_VARIABLE libde265_output RESULT_VARIABLE libde265_result)
  if(NOT libde265_result EQUAL 0)
    message(FATAL_ERROR "scripts/build-libde265 failed")
  endif()
  string(STRIP "${libde265_output}" libde265_output)
  string(REGEX REPLACE ".*\n" "" libde265_prefix "${libde265_output}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${PROJECT_SOURCE_DIR}/scripts/build-libde265" "${PROJECT_SOURCE_DIR}/scripts/libde265-patch"
               "${PROJECT_SOURCE_DIR}/scripts/windows/packages")
endif()
if(NOT EXISTS "${libde265_prefix}/lib/libde265.a")
  message(FATAL_ERROR "No libde265 in ${libde265_prefix}: run scripts/build-libde265")
endif()

add_library(PkgConfig::DE265 STATIC IMPORTED GLOBAL)
set_target_properties(PkgConfig::DE265 PROPERTIES
  IMPORTED_LOCATION "${libde265_prefix}/lib/libde265.a"
  INTERFACE_INCLUDE_DIRECTORIES "${libde265_prefix}/include")
target_link_libraries(PkgConfig::DE265 INTERFACE Threads::Threads "-Wl,--exclude-libs,libde265.a")
