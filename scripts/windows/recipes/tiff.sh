# libtiff with its internal codecs and the zlib (Deflate, PixarLog), JPEG (and
# old JPEG) and WebP codecs. Debian's libtiff also has ZSTD, LZMA, JBIG and
# LERC; their libraries are not built here, so those codecs are off, as are
# libdeflate (a faster Deflate only) and the C++ stream API.
cmake -S "$SRC" -B "$BUILD" "${CMAKE_ARGS[@]}" \
  -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF \
  -Dzlib=ON -Djpeg=ON -Dold-jpeg=ON -Dwebp=ON \
  -Dzstd=OFF -Dlzma=OFF -Djbig=OFF -Dlerc=OFF -Dlibdeflate=OFF -Djpeg12=OFF -Dtiff-opengl=OFF
cmake --build "$BUILD" -j "$JOBS"
cmake --install "$BUILD"
