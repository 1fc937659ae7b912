// SPDX-License-Identifier: MIT
// c_handle: a C library's object owned by a std::unique_ptr that hands it
// back to the library's own free function.
//
//   using context_ptr = c_handle<heif_context, heif_context_free>;
//
// `free_fn` is called with the pointer alone. A library whose release takes
// more (giflib's DGifCloseFile wants somewhere to put an error code) gets a
// small named function that supplies it, passed as free_fn in its place.
// The same deleter releases what a library attached to an object of ours on
// the stack (libwebp's output buffer): the pointer then owns no memory, only
// the release.
#pragma once

#include <memory>

namespace veskador {

template <auto free_fn>
struct c_deleter {
  template <class T>
  void operator()(T* p) const {
    if (p != nullptr) free_fn(p);
  }
};

template <class T, auto free_fn>
using c_handle = std::unique_ptr<T, c_deleter<free_fn>>;

}  // namespace veskador
