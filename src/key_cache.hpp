// key_cache: the program's key_source, decoding each distinct file content
// only once in a scan.
//
// Backups are full of byte-for-byte copies. A file whose size and BLAKE3-256 digest
// of its raw bytes equal those of a file already keyed (or being keyed on
// another thread) takes that answer without being decoded: the same bytes
// always decode to the same samples.
#pragma once

#include <array>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>

#include "key_source.hpp"

namespace veskador {

class key_cache : public key_source {
 public:
  // See key_source. The answer carries the identity of the file asked
  // about, not of the copy it was decoded from.
  key_answer content_key(const file_ref& file) override;

 private:
  struct content_id {
    std::uint64_t size = 0;
    digest_bytes bytes{};  // BLAKE3-256 of the raw bytes
    auto operator<=>(const content_id&) const = default;
  };

  std::mutex mutex_;
  // Answers by content; an entry is made before its decoding starts, so a
  // second copy waits for the first one's answer instead of decoding too.
  std::map<content_id, std::shared_future<key_answer>> answers_;
};

}  // namespace veskador
