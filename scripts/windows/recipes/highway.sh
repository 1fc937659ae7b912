# Highway for libjxl: the hwy library only (libjxl 0.7 uses no contrib), no
# examples or tests.
cmake -S "$SRC" -B "$BUILD" "${CMAKE_ARGS[@]}" \
  -DHWY_ENABLE_CONTRIB=OFF -DHWY_ENABLE_EXAMPLES=OFF -DHWY_ENABLE_TESTS=OFF -DHWY_ENABLE_INSTALL=ON \
  -DHWY_FORCE_STATIC_LIBS=ON -DHWY_WARNINGS_ARE_ERRORS=OFF
cmake --build "$BUILD" -j "$JOBS"
cmake --install "$BUILD"
