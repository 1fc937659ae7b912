# libjpeg-turbo: the libjpeg (v6b) API as a static library, SIMD through nasm,
# arithmetic coding on, as in Debian. Only the library target is built: the
# project builds its programs unconditionally, so it is installed by hand.
cmake -S "$SRC" -B "$BUILD" "${CMAKE_ARGS[@]}" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=ON -DREQUIRE_SIMD=ON \
  -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
cmake --build "$BUILD" -j "$JOBS" --target jpeg-static
install -m 644 "$BUILD/libjpeg.a" "$PREFIX/lib/"
install -m 644 "$BUILD/jconfig.h" "$SRC/jerror.h" "$SRC/jmorecfg.h" "$SRC/jpeglib.h" "$PREFIX/include/"
install -m 644 "$BUILD/pkgscripts/libjpeg.pc" "$PREFIX/lib/pkgconfig/"
