# libjxl and libjxl_threads on the Brotli, Highway and Little CMS built
# before (JPEGXL_FORCE_SYSTEM_*, as Debian does; skcms off, as Debian has it).
# No tools, benchmark, devtools, examples, plugins, JNI, documents, tcmalloc,
# sjpeg or OpenEXR. The static libraries need JXL_STATIC_DEFINE and
# JXL_THREADS_STATIC_DEFINE wherever their headers are included, or the
# headers declare their functions dllimport; upstream puts them in
# Cflags.private, which CMake's pkg_check_modules does not read, so they move
# to Cflags. The C++ runtime joins the private libraries for C consumers.
cmake -S "$SRC" -B "$BUILD" "${CMAKE_ARGS[@]}" \
  -DJPEGXL_FORCE_SYSTEM_BROTLI=ON -DJPEGXL_FORCE_SYSTEM_HWY=ON -DJPEGXL_FORCE_SYSTEM_LCMS2=ON \
  -DJPEGXL_ENABLE_SKCMS=OFF -DJPEGXL_BUNDLE_SKCMS=OFF \
  -DJPEGXL_ENABLE_TOOLS=OFF -DJPEGXL_ENABLE_BENCHMARK=OFF -DJPEGXL_ENABLE_DEVTOOLS=OFF \
  -DJPEGXL_ENABLE_EXAMPLES=OFF -DJPEGXL_ENABLE_PLUGINS=OFF -DJPEGXL_ENABLE_JNI=OFF \
  -DJPEGXL_ENABLE_DOXYGEN=OFF -DJPEGXL_ENABLE_MANPAGES=OFF -DJPEGXL_ENABLE_TCMALLOC=OFF \
  -DJPEGXL_ENABLE_SJPEG=OFF -DJPEGXL_ENABLE_OPENEXR=OFF -DJPEGXL_ENABLE_VIEWERS=OFF \
  -DJPEGXL_ENABLE_FUZZERS=OFF -DJPEGXL_ENABLE_COVERAGE=OFF -DJPEGXL_ENABLE_PROFILER=OFF \
  -DJPEGXL_STATIC=OFF
cmake --build "$BUILD" -j "$JOBS"
cmake --install "$BUILD"
pc_edit "$PREFIX/lib/pkgconfig/libjxl.pc" \
  's/^Cflags\.private:.*\n//; s/^(Cflags:.*)$/$1 -DJXL_STATIC_DEFINE/; s/^(Libs\.private:.*)$/$1 -lstdc++/'
pc_edit "$PREFIX/lib/pkgconfig/libjxl_threads.pc" \
  's/^Cflags\.private:.*\n//; s/^(Cflags:.*)$/$1 -DJXL_THREADS_STATIC_DEFINE/; s/^(Libs\.private:.*)$/$1 -lstdc++/'
