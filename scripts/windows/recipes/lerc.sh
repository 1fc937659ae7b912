# LERC, for libtiff's LERC codec: the static C++ library. Consumers of the
# static library must define LERC_STATIC, which the .pc file then carries,
# and link the C++ runtime.
cmake -S "$SRC" -B "$BUILD" "${CMAKE_ARGS[@]}"
cmake --build "$BUILD" -j "$JOBS"
cmake --install "$BUILD"
pc_edit "$PREFIX/lib/pkgconfig/Lerc.pc" 's/^(Cflags:.*)$/$1 -DLERC_STATIC/; s/^(Libs:.*)$/$1 -lstdc++/'
