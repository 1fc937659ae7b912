# dav1d, the AV1 decoder of libheif: 8- and 16-bit, assembly on (nasm), no
# tools, examples, tests or documents.
meson setup "$BUILD" "$SRC" "${MESON_ARGS[@]}" \
  -Dbitdepths=8,16 -Denable_asm=true -Denable_tools=false -Denable_examples=false -Denable_tests=false \
  -Denable_docs=false
ninja -C "$BUILD" -j "$JOBS"
meson install -C "$BUILD" --no-rebuild
