// SPDX-License-Identifier: MIT
// byte_copy_cache: the program's key_provider, decoding each distinct file content
// only once in a scan.
//
// Backups are full of byte-for-byte copies. A file whose size and BLAKE3-256 digest
// of its raw bytes equal those of a file already keyed (or being keyed on
// another thread) takes that answer without being decoded: the same bytes
// always decode to the same samples. What is kept per distinct content is
// its size, digest and picture number (the key itself is in picture_numbers,
// shared with the scan); should that table find no memory, files are
// decoded as if no copy had been met.
#pragma once

#include <array>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "key/key_provider.hpp"
#include "key/picture_numbers.hpp"
#include "support/chunked_store.hpp"
#include "support/decoding_slots.hpp"
#include "support/index_table.hpp"
#include "support/memory_budget.hpp"

namespace veskador {

class byte_copy_cache : public key_provider {
 public:
  // Numbers pictures in a store of its own.
  byte_copy_cache();
  // Numbers pictures in `pictures`, which must outlive this object: a scan
  // shares it, so that each picture's key is stored once.
  explicit byte_copy_cache(picture_numbers& pictures);
  // Reads files of at most `read_whole_up_to` bytes whole, with both keys
  // from one decode (small_file_bytes unless given): tests give 0, so that
  // small files take the way of large ones.
  explicit byte_copy_cache(std::uint64_t read_whole_up_to);

  // See key_provider. The answer carries the identity of the file asked
  // about, not of the copy it was decoded from.
  key_answer content_key(const file_ref& file) override;
  // See key_provider. The first rows of a file decoded as it is read are
  // read first, and its whole bytes only when its whole key is taken; a
  // file whose decoder needs it whole is read whole either way. A file on a
  // share gets its whole key at once.
  key_answer first_rows_answer(const file_ref& file, first_rows_numbers& numbers) override;
  // See key_provider: the first-rows key comes from the same decode as the
  // whole key (or, for a byte copy, from the content it copies).
  key_answer whole_answer(const file_ref& file, first_rows_numbers& numbers) override;

 private:
  // What a file holds while its key is taken: its decoding slot and turn,
  // and the memory its bytes take.
  struct held_for_key {
    std::optional<decoding_slot> slot;
    std::optional<decoding_turn> turn;
    std::optional<memory_reservation> file_bytes;
  };

  // The answer of `file_in_folder`: whole when `whole` says so, or as far
  // as its first rows (see first_rows_answer); its first-rows key numbered
  // in `numbers` when given.
  key_answer take_key(const file_ref& file_in_folder, first_rows_numbers* numbers, bool whole);
  // The answer of a file read whole whose bytes are those of a content
  // known to decode to a picture with a numbered first-rows key; nothing
  // otherwise (a content being decoded included).
  std::optional<key_answer> copy_of_known(const picture_file& file);
  // The whole key of `file`, read through (finish_reading), in its turn,
  // with its first-rows key numbered in `numbers` when given: a byte copy
  // of a content met before takes that content's answer. `decoded`, when
  // given, is the answer a decode of it already gave, its first-rows
  // number set, taken in place of decoding it again.
  key_answer whole_key(picture_file& file, held_for_key& held, first_rows_numbers* numbers,
                       std::optional<key_answer> decoded = std::nullopt);

  struct content_id {
    // The size in two 32-bit halves, low first: with no 8-byte member, an
    // entry of known_content takes 44 bytes instead of 48.
    std::array<std::uint32_t, 2> size{};
    digest_bytes bytes{};  // BLAKE3-256 of the raw bytes
    auto operator<=>(const content_id&) const = default;
  };
  // A content met, and once it is known to decode to a picture, that
  // picture's number and the number of its first-rows key (or no_picture
  // for one decoded without first_rows_numbers); until then, and for a
  // content that is no picture, its answer is in waiting_. 48 bytes a
  // distinct content.
  struct known_content {
    content_id id;
    std::uint32_t picture = no_picture;
    std::uint32_t first_rows = no_picture;
  };
  static_assert(sizeof(known_content) == 48);
  static content_id content_of(const picture_file& file);
  static constexpr std::uint32_t no_picture = UINT32_MAX;

  // Once `entry` is known to decode to the picture `key`: keeps the
  // picture's number in its place of the whole answer.
  void forget_answer(std::uint32_t entry, const key_answer& answer) noexcept;

  std::unique_ptr<picture_numbers> own_pictures_;
  picture_numbers& pictures_;
  std::uint64_t read_whole_up_to_ = small_file_bytes;
  std::mutex mutex_;
  chunked_store<known_content, 4096> contents_;
  index_table by_content_;  // indices in contents_
  // Answers by index in contents_, of contents being decoded and of those
  // that are no picture. An entry is made before its decoding starts, so a
  // second copy waits for the first one's answer instead of decoding too.
  // The latest small pictures read as far as their first rows, which are
  // not in contents_ (a distinct picture's content costs nothing there),
  // though their decode gave their whole keys: a byte copy of one met soon
  // after takes its answer undecoded. At most recent_capacity of them
  // (about 2 MB), the oldest going first.
  struct recent_content {
    content_id id;
    std::uint32_t first_rows = 0;
    image_key key;
  };
  static constexpr std::size_t recent_capacity = std::size_t{1} << 14;
  void keep_recent(const picture_file& file, std::uint32_t first_rows, const image_key& key) noexcept;
  std::vector<recent_content> recent_;
  std::unordered_map<std::uint64_t, std::size_t> recent_by_hash_;  // by table_hash of the bytes' digest
  std::size_t recent_next_ = 0;

  struct waiting_answer {
    std::shared_future<key_answer> answer;
    bool numbered = false;  // decoded with first_rows_numbers: the answer has first_rows
  };
  std::map<std::uint32_t, waiting_answer> waiting_;
};

}  // namespace veskador
