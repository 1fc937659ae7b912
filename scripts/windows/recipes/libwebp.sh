# libwebp: libwebp (decoder and encoder: the tests write WebP files, and
# sharpyuv is part of it in 1.2), libwebpdemux and libwebpmux, as Debian
# enables them. No programs, extras or man pages.
cmake -S "$SRC" -B "$BUILD" "${CMAKE_ARGS[@]}" \
  -DWEBP_BUILD_LIBWEBPMUX=ON \
  -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF \
  -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF \
  -DWEBP_BUILD_EXTRAS=OFF
cmake --build "$BUILD" -j "$JOBS"
cmake --install "$BUILD"
