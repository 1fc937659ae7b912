# libheif with libde265 (HEIC) and dav1d (AVIF) built in as its only codecs:
# no encoders, no plugin loading, no examples. Deflate-compressed headers on
# (zlib), as in Debian. The .pc file gets the private libraries a static link
# needs.
cmake -S "$SRC" -B "$BUILD" "${CMAKE_ARGS[@]}" \
  -DENABLE_PLUGIN_LOADING=OFF -DWITH_EXAMPLES=OFF -DWITH_DEFLATE_HEADER_COMPRESSION=ON \
  -DWITH_LIBDE265=ON -DWITH_LIBDE265_PLUGIN=OFF -DWITH_DAV1D=ON -DWITH_DAV1D_PLUGIN=OFF \
  -DWITH_X265=OFF -DWITH_AOM_DECODER=OFF -DWITH_AOM_ENCODER=OFF -DWITH_SvtEnc=OFF -DWITH_RAV1E=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GDK_PIXBUF=ON 2>&1 | tee "$BUILD/configure.txt"
grep -q 'libde265 (HEIC decoder): found (built-in)' "$BUILD/configure.txt"
grep -q 'Dav1d (AVIF decoder): found (built-in)' "$BUILD/configure.txt"
cmake --build "$BUILD" -j "$JOBS"
cmake --install "$BUILD"
pc_edit "$PREFIX/lib/pkgconfig/libheif.pc" \
  's/^Requires\.private:.*$/Requires.private: libde265 dav1d zlib/; s/^(Cflags:.*)$/$1 -DLIBHEIF_STATIC_BUILD/'
rm -rf "$PREFIX/share/thumbnailers"
