# libde265, the HEVC decoder of libheif: the library with its SSE code, no
# dec265/enc265 programs and no SDL; its source changed by
# scripts/libde265-patch, as on Linux (scripts/build-libde265 says why). Its
# CMake files install no .pc file, so the one of its autotools build is
# written here.
"$here/../libde265-patch" "$SRC"
cmake -S "$SRC" -B "$BUILD" "${CMAKE_ARGS[@]}" -DENABLE_SDL=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF
cmake --build "$BUILD" -j "$JOBS"
cmake --install "$BUILD"
sed -e "s|@prefix@|$PREFIX|; s|@exec_prefix@|\${prefix}|; s|@libdir@|\${exec_prefix}/lib|" \
  -e "s|@includedir@|\${prefix}/include|; s|@VERSION@|${VERSION%%-*}|; s|@LIBS@||" \
  -e 's|^Cflags: .*|& -DLIBDE265_STATIC_BUILD|' \
  "$SRC/libde265.pc.in" >"$PREFIX/lib/pkgconfig/libde265.pc"
