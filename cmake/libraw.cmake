# LibRaw for the Linux build: Debian 13's, built static with its raw buffer
# zeroed by scripts/build-libraw (which says why), once per machine and kept
# in a cache; -DVESKADOR_LIBRAW_PREFIX=<folder> names a build made already.
# Defines PkgConfig::LIBRAW, the name the Windows build gives its LibRaw too.
# The script runs at every configure (it only hashes when its build is
# cached), so that a new pin or a change of the script takes effect.
set(VESKADOR_LIBRAW_PREFIX "" CACHE PATH "A static LibRaw made by scripts/build-libraw (default: make it)")
set(libraw_prefix "${VESKADOR_LIBRAW_PREFIX}")
if(NOT libraw_prefix)
  execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/build-libraw"
                  OUTPUT_VARIABLE libraw_output RESULT_VARIABLE libraw_result)
  if(NOT libraw_result EQUAL 0)
    message(FATAL_ERROR "scripts/build-libraw failed")
  endif()
  string(STRIP "${libraw_output}" libraw_output)
  string(REGEX REPLACE ".*\n" "" libraw_prefix "${libraw_output}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${PROJECT_SOURCE_DIR}/scripts/build-libraw" "${PROJECT_SOURCE_DIR}/scripts/windows/packages")
endif()
if(NOT EXISTS "${libraw_prefix}/lib/libraw_r.a")
  message(FATAL_ERROR "No LibRaw in ${libraw_prefix}: run scripts/build-libraw")
endif()

pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
find_package(ZLIB REQUIRED)
add_library(PkgConfig::LIBRAW STATIC IMPORTED GLOBAL)
set_target_properties(PkgConfig::LIBRAW PROPERTIES
  IMPORTED_LOCATION "${libraw_prefix}/lib/libraw_r.a"
  INTERFACE_INCLUDE_DIRECTORIES "${libraw_prefix}/include")
target_link_libraries(PkgConfig::LIBRAW INTERFACE PkgConfig::LCMS2 JPEG::JPEG ZLIB::ZLIB m)
