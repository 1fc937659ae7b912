# {fmt}, static, without its tests and documents.
cmake -S "$SRC" -B "$BUILD" "${CMAKE_ARGS[@]}" -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_INSTALL=ON
cmake --build "$BUILD" -j "$JOBS"
cmake --install "$BUILD"
