# libzstd, for libtiff's ZSTD codec: the static library only, through
# upstream's CMake build (Debian's uses the Makefile, with the same sources).
cmake -S "$SRC/build/cmake" -B "$BUILD" "${CMAKE_ARGS[@]}" \
  -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF \
  -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON
cmake --build "$BUILD" -j "$JOBS"
cmake --install "$BUILD"
