// SPDX-License-Identifier: MIT
#include "key/byte_copy_cache.hpp"

#include <algorithm>
#include <new>
#include <optional>

#include "key/digest.hpp"
#include "support/decoding_slots.hpp"
#include "support/io_wait.hpp"
#include "support/memory_budget.hpp"

namespace veskador {

byte_copy_cache::byte_copy_cache() : own_pictures_(std::make_unique<picture_numbers>()), pictures_(*own_pictures_) {}

byte_copy_cache::byte_copy_cache(picture_numbers& pictures) : pictures_(pictures) {}

void byte_copy_cache::forget_answer(std::uint32_t entry, const image_key& key) noexcept {
  try {
    const std::uint32_t picture = pictures_.add(key);
    std::lock_guard lock(mutex_);
    contents_[entry].picture = picture;
    waiting_.erase(entry);
  } catch (const std::exception&) {
    // No memory to number the picture: the answer stays whole.
  }
}

key_answer byte_copy_cache::content_key(const file_ref& file_in_folder) {
  picture_file file;
  // Each stage of the read waits for the file's operations: a share's
  // round trips (see io_wait.hpp).
  const auto reading = [&](auto stage) {
    const io_wait waiting;
    return stage();
  };
  if (auto early = reading([&] { return start_reading(file_in_folder, file); })) return std::move(*early);
  // Read ahead of its decoding, outside a turn, while other files decode:
  // a file on a share then waits its round trips beside theirs. Only
  // within the read-ahead budget: a larger file is read in its turn,
  // counted in the decoding budget.
  std::optional<read_ahead_reservation> ahead;
  const bool read_ahead = file.bytes_to_read() <= read_ahead_file_limit;
  if (read_ahead) {
    ahead.emplace(file.bytes_to_read());
    if (auto early = reading([&] { return finish_reading(file); })) return std::move(*early);
    if (file.kept_open()) ahead.reset();  // its buffer is gone
  }
  // A file of a share, read ahead on one of many threads, decodes in one
  // of the processors' slots.
  std::optional<decoding_slot> slot;
  if (file_in_folder.on_share) slot.emplace();
  // The rest of the read is part of the decoding: one that must run alone
  // waits for it.
  std::optional<decoding_turn> turn(std::in_place);
  if (!read_ahead) {
    if (auto early = reading([&] { return finish_reading(file); })) return std::move(*early);
  }
  // Counted once read whole: only then is the file known to be a picture (a
  // large video beside the photos is never read past its first bytes). A
  // file kept open holds no more than its decoder's buffers.
  std::optional<memory_reservation> file_bytes;
  if (!file.kept_open()) file_bytes.emplace(file.data.size());
  ahead.reset();  // the bytes are the decoding budget's now

  content_id id;
  id.size = {static_cast<std::uint32_t>(file.identity.size), static_cast<std::uint32_t>(file.identity.size >> 32)};
  id.bytes = file.raw_digest;

  std::promise<key_answer> promise;
  std::shared_future<key_answer> known;
  std::optional<std::uint32_t> picture;
  std::uint32_t entry = 0;
  bool entered = false;  // whether copies will find this decoding's answer
  try {
    std::lock_guard lock(mutex_);
    const auto found = by_content_.find(table_hash(id.bytes), [&](std::uint32_t i) { return contents_[i].id == id; });
    if (found) {
      entry = *found;
      if (contents_[entry].picture != no_picture) {
        picture = contents_[entry].picture;
      } else {
        known = waiting_.at(entry);
      }
    } else {
      entry = contents_.push_back({id});
      // The answer first: once indexed, the entry must have one.
      waiting_.emplace(entry, promise.get_future().share());
      try {
        by_content_.add(table_hash(id.bytes), entry,
                        [&](std::uint32_t i) { return table_hash(contents_[i].id.bytes); });
      } catch (...) {
        waiting_.erase(entry);
        throw;
      }
      entered = true;
    }
  } catch (const std::bad_alloc&) {
    // No memory for the table: this file is decoded all the same, and its
    // copies will be too.
  }

  if (picture) {
    // Decoded before, to a picture: its key is kept once, by number.
    key_answer answer;
    answer.what = key_answer::kind::image;
    answer.key = pictures_.at(*picture);
    answer.identity = file.identity;
    return answer;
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
    slot.reset();
    answer = known.get();
  } else {
    try {
      answer = key_of_file(file);
    } catch (...) {
      promise.set_exception(std::current_exception());  // the copies fail alike
      throw;
    }
    promise.set_value(answer);
    if (entered && answer.what == key_answer::kind::image) forget_answer(entry, answer.key);
  }
  answer.identity = file.identity;
  return answer;
}

}  // namespace veskador
