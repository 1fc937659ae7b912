# giflib: its Makefile builds a shared library and Unix programs, so the
# library's sources (the list of Debian's patched Makefile, quantize.c
# included) are compiled straight into libgif.a. The .pc file is Debian's.
sources=$(sed -n '/^SOURCES = /,/[^\\]$/p' "$SRC/Makefile" | sed 's/^SOURCES = //; s/\\//g')
objects=()
for s in $sources; do
  "$CC" $CFLAGS -std=gnu99 -Wall -c "$SRC/$s" -o "${s%.c}.o"
  objects+=("${s%.c}.o")
done
"$AR" rcs libgif.a "${objects[@]}"
install -m 644 libgif.a "$PREFIX/lib/"
install -m 644 "$SRC/gif_lib.h" "$PREFIX/include/"
sed -e "s|^prefix=.*|prefix=$PREFIX|; s|/@DEB_TARGET_MULTIARCH@||" \
  -e "s|@VERSION@|${VERSION%%-*}|" \
  "$SRC/debian/pkgconfig/libgif7.pc.in" >"$PREFIX/lib/pkgconfig/libgif.pc"
