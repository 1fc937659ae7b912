// SPDX-License-Identifier: MIT
#include "key/key_provider.hpp"

#include "key/digest.hpp"

namespace veskador {

key_answer key_provider::first_rows_answer(const file_ref& file, first_rows_numbers& numbers) {
  key_answer answer = content_key(file);
  if (answer.what != key_answer::kind::image) return answer;
  digest whole;
  whole.update(answer.key.samples);
  whole.update(answer.key.layout);
  answer.first_rows = numbers.add({whole.finish()}).number;
  answer.whole = true;
  return answer;
}

}  // namespace veskador
