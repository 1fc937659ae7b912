# libde265 for the Linux build: the release's own, built static with its
# memory cleared by scripts/build-libde265 (which says why), once per
# machine and kept in a cache; -DVESKADOR_LIBDE265_PREFIX=<folder> names a
# build made already. Defines PkgConfig::DE265, the name the Windows build
# gives its libde265 too.
#
# libheif, Debian's shared library, still loads the system's libde265 for
# the decoder of its own that the program never asks for. The archive's
# symbols are kept out of the program's dynamic symbol table
# (--exclude-libs), so that libheif's references never bind to this copy,
# and the two never meet.
set(VESKADOR_LIBDE265_PREFIX "" CACHE PATH "A static libde265 made by scripts/build-libde265 (default: make it)")
veskador_source_built_library(libde265_prefix VESKADOR_LIBDE265_PREFIX build-libde265 lib/libde265.a
                              "${PROJECT_SOURCE_DIR}/scripts/libde265-patch" "${PROJECT_SOURCE_DIR}/scripts/windows/packages")

add_library(PkgConfig::DE265 STATIC IMPORTED GLOBAL)
set_target_properties(PkgConfig::DE265 PROPERTIES
  IMPORTED_LOCATION "${libde265_prefix}/lib/libde265.a"
  INTERFACE_INCLUDE_DIRECTORIES "${libde265_prefix}/include")
target_link_libraries(PkgConfig::DE265 INTERFACE Threads::Threads "-Wl,--exclude-libs,libde265.a")
