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
#include "key/first_rows_numbers.hpp"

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

  // The answer of `file` as far as its first rows (first_rows.hpp): the
  // same, but read only as far as its first-rows key takes, which is
  // numbered in `numbers` (key_answer::first_rows). When that key had been
  // added before, by another file, the whole key is taken too, from the
  // same opening (key_answer::whole), and the answer is content_key's,
  // unreadable included. Thread-safety and exceptions as content_key.
  //
  // The default takes content_key's answer and numbers a first-rows key
  // made from the whole key: for providers that forge whole keys, whose
  // files then meet exactly when their whole keys do.
  virtual key_answer first_rows_answer(const file_ref& file, first_rows_numbers& numbers);

  // The whole key of `file` as content_key takes it, its first-rows key
  // numbered in `numbers` as well. The default is first_rows_answer's.
  virtual key_answer whole_answer(const file_ref& file, first_rows_numbers& numbers) {
    return key_provider::first_rows_answer(file, numbers);
  }
};

}  // namespace veskador
