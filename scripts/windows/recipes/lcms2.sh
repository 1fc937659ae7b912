# Little CMS for libjxl, with Debian's pointer alignment. Only the library
# and its headers are built: the utilities and the test bed are left out.
"$SRC/configure" --host="$HOST" --prefix="$PREFIX" --disable-shared --enable-static \
  --without-jpeg --without-tiff CPPFLAGS="-DCMS_PTR_ALIGNMENT=_Alignof\(double\)"
make -j "$JOBS" -C src
make -C src install
make -C include install
make install-pkgconfigDATA
