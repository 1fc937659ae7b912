# libpng with zlib, static only, without its programs, tests, configuration
# scripts and man pages.
cmake -S "$SRC" -B "$BUILD" "${CMAKE_ARGS[@]}" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF \
  -DSKIP_INSTALL_EXECUTABLES=ON -DSKIP_INSTALL_PROGRAMS=ON
cmake --build "$BUILD" -j "$JOBS"
cmake --install "$BUILD"
