// SPDX-License-Identifier: MIT
// key_provider: the seam through which the scan gets the key answer of each
// file it visits.
//
// Apart from the file system (file_system.hpp) because the two are used on
// different threads: keys are taken on worker threads, ahead of the
// decisions, while listings, identities and removals happen on the
// deciding thread (on a share, on threads of the scan's own as well). The
// program's key_provider is byte_copy_cache; tests put forged answers in
// its place.
#pragma once

#include "files/open_folder.hpp"
#include "key/content_key.hpp"

namespace veskador {

class key_provider {
 public:
  virtual ~key_provider() = default;

  // The key answer of `file`: opened read-only through its folder, its format
  // told from its content, read and decoded, and closed again before the
  // call returns, whatever the answer. Entries that are not regular files
  // are not_an_image and are never read; a file whose reading or decoding
  // runs out of memory is unreadable. Safe to call from several threads at
  // once. May throw std::exception only when memory runs out outside the
  // decoding; the caller then counts the file as unreadable.
  virtual key_answer content_key(const file_ref& file) = 0;
};

}  // namespace veskador
