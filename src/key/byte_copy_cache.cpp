// SPDX-License-Identifier: MIT
#include "key/byte_copy_cache.hpp"

#include <algorithm>
#include <new>
#include <optional>

#include "key/digest.hpp"
#include "key/file_source.hpp"
#include "key/first_rows.hpp"
#include "key/formats/whole_first.hpp"
#include "support/decoding_slots.hpp"
#include "support/io_wait.hpp"
#include "support/memory_budget.hpp"

namespace veskador {

byte_copy_cache::byte_copy_cache() : own_pictures_(std::make_unique<picture_numbers>()), pictures_(*own_pictures_) {}

byte_copy_cache::byte_copy_cache(picture_numbers& pictures) : pictures_(pictures) {}

byte_copy_cache::byte_copy_cache(std::uint64_t read_whole_up_to)
    : own_pictures_(std::make_unique<picture_numbers>()),
      pictures_(*own_pictures_),
      read_whole_up_to_(read_whole_up_to) {}

void byte_copy_cache::forget_answer(std::uint32_t entry, const key_answer& answer) noexcept {
  try {
    const std::uint32_t picture = pictures_.add(answer.key);
    std::lock_guard lock(mutex_);
    const auto waiting = waiting_.find(entry);
    contents_[entry].picture = picture;
    contents_[entry].first_rows = waiting->second.numbered ? answer.first_rows : no_picture;
    waiting_.erase(waiting);
  } catch (const std::exception&) {
    // No memory to number the picture: the answer stays whole.
  }
}

namespace {

// An answer of a picture read as far as its first rows.
key_answer rows_only_answer(const picture_file& file, std::uint32_t number) {
  key_answer answer;
  answer.what = key_answer::kind::image;
  answer.first_rows = number;
  answer.identity = file.identity;
  if (!file.kept_open()) {  // read whole, its digest taken
    answer.content = file.raw_digest;
    answer.content_known = true;
  }
  return answer;
}

// The answer of a file whose first rows were read and numbered `number`,
// once its whole key `whole` was taken.
key_answer after_first_rows(key_answer whole, const picture_file& file, std::uint32_t number) {
  whole.first_rows = number;
  if (whole.what != key_answer::kind::image) {
    whole.whole_failed = true;
    whole.identity = file.identity;
  }
  return whole;
}

}  // namespace

key_answer byte_copy_cache::content_key(const file_ref& file) { return take_key(file, nullptr, true); }

key_answer byte_copy_cache::first_rows_answer(const file_ref& file, first_rows_numbers& numbers) {
  // On a share, where every read waits a round trip, the whole key is taken
  // at once, from one reading, as the first rows' sake would only add the
  // round trips of reading the file a second time for it.
  return take_key(file, &numbers, file.on_share);
}

key_answer byte_copy_cache::whole_answer(const file_ref& file, first_rows_numbers& numbers) {
  return take_key(file, &numbers, true);
}

key_answer byte_copy_cache::take_key(const file_ref& file_in_folder, first_rows_numbers* numbers, bool whole) {
  picture_file file;
  // Each stage of the read waits for the file's operations: a share's
  // round trips (see io_wait.hpp).
  const auto reading = [&](auto stage) {
    const io_wait waiting;
    return stage();
  };
  if (auto early = reading([&] { return start_reading(file_in_folder, file, read_whole_up_to_); })) {
    return std::move(*early);
  }
  held_for_key held;

  // A file decoded as it is read, whose decoder can stop after the first
  // rows: those first, in its turn, reading only what they take; the rest
  // of it only when they met another file's, for its whole key. (A file
  // decoded whole before its first row, or small, gets both keys from one
  // decode.)
  const auto stops_early = [&] {
    const bool rows_first = numbers != nullptr && !whole;
    if (!rows_first) return false;
    if (file.whole_first) return !*file.whole_first;  // start_reading looked already
    if (file.kept_open()) return !decodes_whole_first(file.format, file_source(file.file, file.identity.size));
    return !decodes_whole_first(file.format, memory_source(file.data));
  };
  if (file.kept_open() && stops_early()) {
    if (file_in_folder.on_share) held.slot.emplace();
    held.turn.emplace();
    first_rows_key rows;
    if (status s = first_rows_of_file(file, rows); !s.is_ok()) return answer_from_decoder(std::move(s));
    const first_rows_numbers::added added = numbers->add(rows);
    if (!added.met) return rows_only_answer(file, added.number);
    std::optional<key_answer> early = reading([&] { return finish_reading(file); });
    return after_first_rows(early ? std::move(*early) : whole_key(file, held, numbers), file, added.number);
  }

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
  if (file_in_folder.on_share) held.slot.emplace();
  // The rest of the read is part of the decoding: one that must run alone
  // waits for it.
  held.turn.emplace();
  if (!read_ahead) {
    if (auto early = reading([&] { return finish_reading(file); })) return std::move(*early);
  }
  // Counted once read whole: only then is the file known to be a picture (a
  // large video beside the photos is never read past its first bytes). A
  // file kept open holds no more than its decoder's buffers.
  if (!file.kept_open()) held.file_bytes.emplace(file.data.size());
  ahead.reset();  // the bytes are the decoding budget's now

  if (!file.kept_open() && stops_early()) {
    // A byte copy of a picture met before takes its answer undecoded.
    if (std::optional<key_answer> copied = copy_of_known(file)) return std::move(*copied);
    // Read whole already (a small file, or a decoder that needs it so): its
    // first rows from memory, and its whole key when they met another
    // file's, or when the same decode gives it anyway (a small picture).
    first_rows_key rows;
    std::optional<key_answer> decoded;
    if (status s = first_rows_or_whole_key(file, rows, decoded); !s.is_ok()) {
      return answer_from_decoder(std::move(s));
    }
    const first_rows_numbers::added added = numbers->add(rows);
    if (!added.met) {
      // Not registered as a content: kept by the scan, for a while, with
      // its first rows (see key_answer::whole_key_known).
      key_answer answer = rows_only_answer(file, added.number);
      if (decoded) {
        answer.key = decoded->key;
        answer.whole_key_known = true;
        keep_recent(file, added.number, decoded->key);
      }
      return answer;
    }
    // The answer copies will take has the number too.
    if (decoded) decoded->first_rows = added.number;
    return after_first_rows(whole_key(file, held, numbers, std::move(decoded)), file, added.number);
  }
  return whole_key(file, held, numbers);
}

std::optional<key_answer> byte_copy_cache::copy_of_known(const picture_file& file) {
  const content_id id = content_of(file);
  std::uint32_t picture = no_picture;
  std::uint32_t first_rows = no_picture;
  {
    std::lock_guard lock(mutex_);
    const auto found = by_content_.find(table_hash(id.bytes), [&](std::uint32_t i) { return contents_[i].id == id; });
    if (!found) {
      // Or a small picture read lately, with its first rows only.
      const auto recent = recent_by_hash_.find(table_hash(id.bytes));
      if (recent == recent_by_hash_.end() || recent_[recent->second].id != id) return std::nullopt;
      key_answer answer;
      answer.what = key_answer::kind::image;
      answer.whole = true;
      answer.key = recent_[recent->second].key;
      answer.first_rows = recent_[recent->second].first_rows;
      answer.identity = file.identity;
      answer.content = file.raw_digest;
      answer.content_known = true;
      return answer;
    }
    picture = contents_[*found].picture;
    first_rows = contents_[*found].first_rows;
  }
  if (picture == no_picture || first_rows == no_picture) return std::nullopt;
  key_answer answer;
  answer.what = key_answer::kind::image;
  answer.whole = true;
  answer.key = pictures_.at(picture);
  answer.first_rows = first_rows;
  answer.identity = file.identity;
  answer.content = file.raw_digest;
  answer.content_known = true;
  return answer;
}

void byte_copy_cache::keep_recent(const picture_file& file, std::uint32_t first_rows, const image_key& key) noexcept {
  try {
    const content_id id = content_of(file);
    std::lock_guard lock(mutex_);
    if (recent_.size() < recent_capacity) {
      recent_.push_back({id, first_rows, key});
    } else {
      recent_by_hash_.erase(table_hash(recent_[recent_next_].id.bytes));
      recent_[recent_next_] = {id, first_rows, key};
    }
    recent_by_hash_[table_hash(id.bytes)] = recent_next_;
    recent_next_ = (recent_next_ + 1) % recent_capacity;
  } catch (const std::exception&) {
    // Only saves a decode of a later byte copy.
  }
}

byte_copy_cache::content_id byte_copy_cache::content_of(const picture_file& file) {
  content_id id;
  id.size = {static_cast<std::uint32_t>(file.identity.size), static_cast<std::uint32_t>(file.identity.size >> 32)};
  id.bytes = file.raw_digest;
  return id;
}

key_answer byte_copy_cache::whole_key(picture_file& file, held_for_key& held, first_rows_numbers* numbers,
                                      std::optional<key_answer> decoded) {
  const content_id id = content_of(file);
  const bool numbered = numbers != nullptr;

  std::promise<key_answer> promise;
  std::shared_future<key_answer> known;
  std::optional<std::uint32_t> picture;
  std::uint32_t first_rows = 0;
  std::uint32_t entry = 0;
  bool entered = false;  // whether copies will find this decoding's answer
  try {
    std::lock_guard lock(mutex_);
    const auto found = by_content_.find(table_hash(id.bytes), [&](std::uint32_t i) { return contents_[i].id == id; });
    if (found) {
      entry = *found;
      const known_content& content = contents_[entry];
      if (content.picture != no_picture) {
        // Its first-rows number too, when asked for: one decoded without
        // numbers is decoded again, as if not met.
        if (!numbered || content.first_rows != no_picture) {
          picture = content.picture;
          first_rows = content.first_rows;
        }
      } else if (const waiting_answer& waiting = waiting_.at(entry); !numbered || waiting.numbered) {
        known = waiting.answer;
      }
    } else {
      entry = contents_.push_back({id});
      // The answer first: once indexed, the entry must have one.
      waiting_.emplace(entry, waiting_answer{promise.get_future().share(), numbered});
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
    answer.whole = true;
    answer.key = pictures_.at(*picture);
    answer.first_rows = first_rows;
    answer.identity = file.identity;
    answer.content = file.raw_digest;
    answer.content_known = true;
    return answer;
  }
  key_answer answer;
  if (known.valid()) {
    // Another thread decodes these bytes, perhaps alone: wait outside a turn.
    // Holding no bytes while it waits: the budget needs every holder to
    // release without help.
    file.data = {};
    file.file = input_file{};
    held.file_bytes.reset();
    held.turn.reset();
    held.slot.reset();
    answer = known.get();
  } else {
    try {
      if (decoded) {
        answer = std::move(*decoded);  // its first-rows number set by the caller
      } else {
        first_rows_key rows;
        answer = key_of_file(file, numbered ? &rows : nullptr);
        if (numbered && answer.what == key_answer::kind::image) answer.first_rows = numbers->add(rows).number;
      }
    } catch (...) {
      if (entered) promise.set_exception(std::current_exception());  // the copies fail alike
      throw;
    }
    if (entered) {
      promise.set_value(answer);
      if (answer.what == key_answer::kind::image) forget_answer(entry, answer);
    }
  }
  answer.identity = file.identity;
  if (answer.what == key_answer::kind::image) {
    answer.content = file.raw_digest;
    answer.content_known = true;
  }
  return answer;
}

}  // namespace veskador
