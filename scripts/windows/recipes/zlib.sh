# zlib: the library's sources compiled straight into libz.a. Debian's source
# has no win32/ folder, and zlib's configure and CMake files build a DLL on
# MinGW.
sources=(adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr
  zutil)
for s in "${sources[@]}"; do
  "$CC" $CFLAGS -Wall -c "$SRC/$s.c" -o "$s.o"
done
"$AR" rcs libz.a "${sources[@]/%/.o}"
install -m 644 libz.a "$PREFIX/lib/"
install -m 644 "$SRC/zlib.h" "$SRC/zconf.h" "$PREFIX/include/"
sed -e "s|@prefix@|$PREFIX|; s|@exec_prefix@|\${prefix}|; s|@libdir@|\${exec_prefix}/lib|" \
  -e "s|@sharedlibdir@|\${libdir}|; s|@includedir@|\${prefix}/include|" \
  -e "s|@VERSION@|$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$SRC/zlib.h")|" \
  -e 's| -L${sharedlibdir}||' \
  "$SRC/zlib.pc.in" >"$PREFIX/lib/pkgconfig/zlib.pc"
