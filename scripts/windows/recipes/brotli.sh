# Brotli for libjxl. The project always builds shared libraries and a program
# as well, so only the static library targets are built and installed by
# hand under the shared libraries' names, as Debian renames them.
cmake -S "$SRC" -B "$BUILD" "${CMAKE_ARGS[@]}" -DBROTLI_DISABLE_TESTS=ON
cmake --build "$BUILD" -j "$JOBS" --target brotlicommon-static brotlidec-static brotlienc-static
for lib in common dec enc; do
  install -m 644 "$BUILD/libbrotli$lib-static.a" "$PREFIX/lib/libbrotli$lib.a"
  install -m 644 "$BUILD/libbrotli$lib.pc" "$PREFIX/lib/pkgconfig/"
done
cp -r "$SRC/c/include/brotli" "$PREFIX/include/"
