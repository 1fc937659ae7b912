# LibRaw's thread-safe library, libraw_r, static, with Debian's options: the
# JPEG (lossy DNG), zlib (deflated DNG) and Little CMS support its configure
# finds, no Jasper (not in Debian); and, as on Linux (scripts/build-libraw),
# the buffer it unpacks raw data into allocated zeroed, and the source
# changed by scripts/libraw-patch. Left out: OpenMP, whose threads would
# crowd the program's own workers, and libraw (the single-threaded twin),
# the sample programs and the documents. Debian's source holds no configure
# script: autoreconf makes it, as debhelper does. The headers of a static
# build must not ask for DLL imports: LIBRAW_NODLL goes into the .pc file.
"$here/../libraw-patch" "$SRC"
(cd "$SRC" && autoreconf -fi)
"$SRC/configure" --host="$HOST" --prefix="$PREFIX" --disable-shared --enable-static \
  --disable-examples --disable-openmp --enable-jpeg --enable-zlib --enable-lcms --disable-jasper \
  CPPFLAGS="-I$PREFIX/include -DLIBRAW_NODLL -DLIBRAW_CALLOC_RAWSTORE" LDFLAGS="-L$PREFIX/lib" 2>&1 | tee configure.txt
for define in USE_JPEG USE_ZLIB USE_LCMS2 LIBRAW_CALLOC_RAWSTORE; do
  grep -q -- "-D$define" Makefile || { echo "libraw: $define is not configured" >&2; exit 1; }
done
make -j "$JOBS" V=1 lib/libraw_r.la 2>&1 | tee make.txt
# The thread-safe build keeps its state per object, not in static variables.
if grep -q -- -DLIBRAW_NOTHREADS make.txt; then
  echo "libraw: libraw_r was compiled with LIBRAW_NOTHREADS" >&2
  exit 1
fi
make install-nobase_includeHEADERS install-pkgconfigDATA
install -m 644 lib/.libs/libraw_r.a "$PREFIX/lib/"
rm "$PREFIX/lib/pkgconfig/libraw.pc"
pc_edit "$PREFIX/lib/pkgconfig/libraw_r.pc" \
  's/^Requires:.*$/Requires.private: lcms2 libjpeg zlib\nLibs.private: -lws2_32/; s/^(Cflags:.*)$/$1 -DLIBRAW_NODLL/'
