# jbigkit, for libtiff's JBIG codec: its Makefile builds Unix programs, so the
# library's two sources are compiled straight into libjbig.a, as for giflib.
# No .pc file, as in Debian: libtiff finds it by header and library name.
objects=()
for s in jbig.c jbig_ar.c; do
  "$CC" $CFLAGS -Wall -c "$SRC/libjbig/$s" -o "${s%.c}.o"
  objects+=("${s%.c}.o")
done
"$AR" rcs libjbig.a "${objects[@]}"
install -m 644 libjbig.a "$PREFIX/lib/"
install -m 644 "$SRC/libjbig/jbig.h" "$SRC/libjbig/jbig_ar.h" "$PREFIX/include/"
