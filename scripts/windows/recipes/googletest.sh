# GoogleTest: gtest, gtest_main, gmock and gmock_main, static, for the
# Windows test build.
cmake -S "$SRC" -B "$BUILD" "${CMAKE_ARGS[@]}" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
  -Dgtest_build_tests=OFF -Dgmock_build_tests=OFF -Dgtest_disable_pthreads=OFF
cmake --build "$BUILD" -j "$JOBS"
cmake --install "$BUILD"
