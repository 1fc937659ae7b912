#include "key_cache.hpp"

#include <algorithm>
#include <optional>

#include "digest.hpp"
#include "memory_budget.hpp"

namespace veskador {

key_answer key_cache::content_key(const std::filesystem::path& full_path) {
  // The read is part of the decoding: one that must run alone waits for it.
  std::optional<decoding_turn> turn(std::in_place);
  picture_file file;
  if (auto early = read_picture_file(full_path, file)) return std::move(*early);
  // Counted once read whole: only then is the file known to be a picture (a
  // large video beside the photos is never read past its first bytes). A
  // file kept open holds no more than its decoder's buffers.
  std::optional<memory_reservation> file_bytes;
  if (!file.kept_open()) file_bytes.emplace(file.data.size());

  content_id id;
  id.size = file.identity.size;
  id.bytes = file.raw_digest;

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
    file.file = input_file{};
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
