# OpenJPEG (libopenjp2) without the codec programs, JPIP, JPWL or documents.
# A static libopenjp2 needs OPJ_STATIC wherever openjpeg.h is included, or the
# header declares its functions dllimport: it goes into the .pc Cflags.
cmake -S "$SRC" -B "$BUILD" "${CMAKE_ARGS[@]}" \
  -DBUILD_STATIC_LIBS=ON -DBUILD_CODEC=OFF -DBUILD_JPIP=OFF -DBUILD_JPIP_SERVER=OFF -DBUILD_JPWL=OFF \
  -DBUILD_JAVA=OFF -DBUILD_MJ2=OFF -DBUILD_JP3D=OFF -DBUILD_DOC=OFF -DBUILD_THIRDPARTY=OFF
cmake --build "$BUILD" -j "$JOBS"
cmake --install "$BUILD"
pc_edit "$PREFIX/lib/pkgconfig/libopenjp2.pc" 's/^(Cflags:.*)$/$1 -DOPJ_STATIC/'
