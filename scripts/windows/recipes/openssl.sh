# OpenSSL's libcrypto (and libssl, which costs little) with its x86_64
# assembly, static, with the options of Debian's build that still apply on
# Windows. no-autoload-config: the program never reads an openssl.cnf that
# happens to lie in the default folder of the Windows machine.
# The library keeps its configured folders as run-time defaults, so it is
# configured for OpenSSL's default /usr/local and staged, and the build
# machine's paths stay out of the program.
perl "$SRC/Configure" mingw64 no-shared no-tests no-autoload-config --libdir=lib \
  no-idea no-mdc2 no-rc5 no-zlib no-ssl3 no-ssl3-method enable-rfc3779 enable-cms no-capieng no-rdrand \
  enable-ec_nistp_64_gcc_128
make -j "$JOBS" build_libs
make install_dev DESTDIR="$BUILD/stage"
cp -a "$BUILD/stage/usr/local/include/openssl" "$PREFIX/include/"
cp -a "$BUILD/stage/usr/local/lib/libcrypto.a" "$BUILD/stage/usr/local/lib/libssl.a" "$PREFIX/lib/"
for pc in libcrypto libssl openssl; do
  sed "s|^prefix=/usr/local\$|prefix=$PREFIX|" "$BUILD/stage/usr/local/lib/pkgconfig/$pc.pc" \
    >"$PREFIX/lib/pkgconfig/$pc.pc"
done
grep -q "^prefix=$PREFIX\$" "$PREFIX/lib/pkgconfig/libcrypto.pc"
