#include "key_cache.hpp"

#include <algorithm>
#include <optional>

#include "digest.hpp"
#include "memory_budget.hpp"

namespace veskador {

key_answer key_cache::content_key(const file_ref& file_in_folder) {
  // The read is part of the decoding: one that must run alone waits for it.
  std::optional<decoding_turn> turn(std::in_place);
  picture_file file;
  if (auto early = read_picture_file(file_in_folder, file)) return std::move(*early);
  // Counted once read: only then is the file known to be a picture (a large
  // video beside the photos is never read past its first bytes).
  std::optional<memory_reservation> file_bytes(std::in_place, file.data.size());

  content_id id;
  id.size = file.data.size();
  id.bytes = digest_of(file.data);

  std::promise<key_answer> promise;
  std::shared_future<key_answer> known;
  {
    std::lock_guard lock(mutex_);
    auto [it, is_new] = answers_.try_emplace(id);
    if (is_new) {
      it->second = promise.get_future().share();
    } else {
      known = it->second;
    }
  }

  key_answer answer;
  if (known.valid()) {
    // Another thread decodes these bytes, perhaps alone: wait outside a turn.
    // Holding no bytes while it waits: the budget needs every holder to
    // release without help.
    file.data = {};
    file_bytes.reset();
    turn.reset();
    answer = known.get();
  } else {
    try {
      answer = key_of_file(file);
    } catch (...) {
      promise.set_exception(std::current_exception());  // the copies fail alike
      throw;
    }
    promise.set_value(answer);
  }
  answer.identity = file.identity;
  return answer;
}

}  // namespace veskador
