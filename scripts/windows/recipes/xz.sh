# liblzma, for libtiff's LZMA codec. Only the library is built and installed
# (the CMake build's xz programs are not needed); upstream's CMake writes no
# .pc file, so one is written here. Consumers of the static library must
# define LZMA_API_STATIC, which the .pc file carries.
cmake -S "$SRC" -B "$BUILD" "${CMAKE_ARGS[@]}"
cmake --build "$BUILD" -j "$JOBS" --target liblzma
install -m 644 "$BUILD/liblzma.a" "$PREFIX/lib/"
install -m 644 "$SRC/src/liblzma/api/lzma.h" "$PREFIX/include/"
mkdir -p "$PREFIX/include/lzma"
install -m 644 "$SRC"/src/liblzma/api/lzma/*.h "$PREFIX/include/lzma/"
cat >"$PREFIX/lib/pkgconfig/liblzma.pc" <<PC
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: liblzma
Description: General purpose data compression library
Version: ${VERSION%%-*}
Libs: -L\${libdir} -llzma
Cflags: -I\${includedir} -DLZMA_API_STATIC
PC
