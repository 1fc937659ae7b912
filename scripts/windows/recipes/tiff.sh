# libtiff with its internal codecs and, as in Debian, the zlib (Deflate,
# PixarLog), JPEG (and old JPEG), WebP, ZSTD, LZMA and LERC codecs.
# Left out: libdeflate (only a faster Deflate), the C++ stream API and, unlike
# Debian, the JBIG codec: jbigkit is GPL, which the program's licence is not. The
# static LZMA and LERC headers need their defines while libtiff compiles.
CFLAGS="$CFLAGS -DLZMA_API_STATIC -DLERC_STATIC" cmake -S "$SRC" -B "$BUILD" "${CMAKE_ARGS[@]}" \
  -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF \
  -Dzlib=ON -Djpeg=ON -Dold-jpeg=ON -Dwebp=ON -Dzstd=ON -Dlzma=ON -Djbig=OFF -Dlerc=ON \
  -Dlibdeflate=OFF -Djpeg12=OFF -Dtiff-opengl=OFF 2>&1 | tee "$BUILD/configure.txt"
for codec in ZSTD LZMA2 LERC WEBP JPEG ZLIB; do
  grep -Eq "  $codec support: .*Support:(TRUE|ON|1)\$" "$BUILD/configure.txt" ||
    { echo "libtiff: the $codec codec is not configured" >&2; exit 1; }
done
if grep -Eq "  ISO JBIG support: .*Support:(TRUE|ON|1)\$" "$BUILD/configure.txt"; then
  echo "libtiff: the JBIG codec is configured" >&2
  exit 1
fi
cmake --build "$BUILD" -j "$JOBS"
cmake --install "$BUILD"
