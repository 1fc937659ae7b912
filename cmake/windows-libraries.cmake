# The codec libraries of the Windows build: static archives under
# VESKADOR_WINDOWS_PREFIX (scripts/windows/build-deps makes them), found
# through their pkg-config files with --static, so that each brings the
# libraries it needs itself. Defines the same target names as the Linux
# build's find_package and pkg_check_modules calls.
if(NOT VESKADOR_WINDOWS_PREFIX)
  message(FATAL_ERROR "The Windows build needs -DVESKADOR_WINDOWS_PREFIX=<folder of the codec libraries>")
endif()

set(ENV{PKG_CONFIG_LIBDIR} "${VESKADOR_WINDOWS_PREFIX}/lib/pkgconfig:${VESKADOR_WINDOWS_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# An imported target `name` for the pkg-config `modules`, linked statically.
# pkg_check_modules caches its answers under its prefix and does not look
# again when only PKG_CONFIG_LIBDIR changes, so the prefix names both the
# target and the folder of the libraries: a new folder means a new look.
string(SHA1 VESKADOR_WINDOWS_PREFIX_ID "${VESKADOR_WINDOWS_PREFIX}")
string(SUBSTRING "${VESKADOR_WINDOWS_PREFIX_ID}" 0 12 VESKADOR_WINDOWS_PREFIX_ID)
function(veskador_static_library name)
  string(MAKE_C_IDENTIFIER "WINDOWS_${VESKADOR_WINDOWS_PREFIX_ID}_${name}" p)
  pkg_check_modules(${p} REQUIRED ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} INTERFACE ${${p}_STATIC_INCLUDE_DIRS})
  target_compile_options(${name} INTERFACE ${${p}_STATIC_CFLAGS_OTHER})
  target_link_directories(${name} INTERFACE ${${p}_STATIC_LIBRARY_DIRS})
  target_link_libraries(${name} INTERFACE ${${p}_STATIC_LIBRARIES} ${${p}_STATIC_LDFLAGS_OTHER})
endfunction()

veskador_static_library(JPEG::JPEG libjpeg)
veskador_static_library(TIFF::TIFF libtiff-4)
veskador_static_library(PkgConfig::LIBPNG libpng)
veskador_static_library(PkgConfig::WEBP libwebp libwebpdemux)
veskador_static_library(PkgConfig::HEIF libheif)
veskador_static_library(PkgConfig::DE265 libde265)
veskador_static_library(PkgConfig::JXL libjxl)
veskador_static_library(PkgConfig::OPENJPEG libopenjp2)
# LibRaw's thread-safe library, as on Linux (pkg-config libraw_r).
veskador_static_library(PkgConfig::LIBRAW libraw_r)
veskador_static_library(fmt::fmt fmt)
# giflib ships no pkg-config file.
add_library(GIF::GIF INTERFACE IMPORTED GLOBAL)
target_include_directories(GIF::GIF INTERFACE "${VESKADOR_WINDOWS_PREFIX}/include")
target_link_libraries(GIF::GIF INTERFACE "${VESKADOR_WINDOWS_PREFIX}/lib/libgif.a")

# The headers of static builds must not ask for DLL imports.
target_compile_definitions(PkgConfig::HEIF INTERFACE LIBHEIF_STATIC_BUILD)
target_compile_definitions(PkgConfig::DE265 INTERFACE LIBDE265_STATIC_BUILD)
target_compile_definitions(PkgConfig::JXL INTERFACE JXL_STATIC_DEFINE JXL_THREADS_STATIC_DEFINE)
target_compile_definitions(PkgConfig::OPENJPEG INTERFACE OPJ_STATIC)
target_compile_definitions(PkgConfig::LIBRAW INTERFACE LIBRAW_NODLL)

if(VESKADOR_TESTS)
  veskador_static_library(PkgConfig::PNG libpng)
  veskador_static_library(PkgConfig::WEBPMUX libwebpmux)
  veskador_static_library(GTest::gtest gtest)
  veskador_static_library(GTest::gtest_main gtest_main)
endif()

# One .exe that needs no DLL beside it: the C++ runtime and winpthread go
# in too.
add_link_options(-static -static-libgcc -static-libstdc++ $<$<CONFIG:Release>:-s>)
