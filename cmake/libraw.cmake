# LibRaw for the Linux build: Debian 13's, built static with its raw buffer
# zeroed by scripts/build-libraw (which says why), once per machine and kept
# in a cache; -DVESKADOR_LIBRAW_PREFIX=<folder> names a build made already.
# Defines PkgConfig::LIBRAW, the name the Windows build gives its LibRaw too.
set(VESKADOR_LIBRAW_PREFIX "" CACHE PATH "A static LibRaw made by scripts/build-libraw (default: make it)")
veskador_source_built_library(libraw_prefix VESKADOR_LIBRAW_PREFIX build-libraw lib/libraw_r.a
                              "${PROJECT_SOURCE_DIR}/scripts/libraw-patch" "${PROJECT_SOURCE_DIR}/scripts/windows/packages")

pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
find_package(ZLIB REQUIRED)
add_library(PkgConfig::LIBRAW STATIC IMPORTED GLOBAL)
set_target_properties(PkgConfig::LIBRAW PROPERTIES
  IMPORTED_LOCATION "${libraw_prefix}/lib/libraw_r.a"
  INTERFACE_INCLUDE_DIRECTORIES "${libraw_prefix}/include")
target_link_libraries(PkgConfig::LIBRAW INTERFACE PkgConfig::LCMS2 JPEG::JPEG ZLIB::ZLIB m)
