// SPDX-License-Identifier: MIT
#include "scan/scan.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "console/terminal.hpp"
#include "key/byte_copy_cache.hpp"
#include "key/picture_numbers.hpp"
#include "platform/memory_limit.hpp"
#include "platform/processors.hpp"
#include "scan/copy_removal.hpp"
#include "scan/kept_copies.hpp"
#include "scan/key_workers.hpp"
#include "scan/removal_lanes.hpp"
#include "scan/tree_walk.hpp"
#include "support/decoding_slots.hpp"
#include "support/memory_budget.hpp"
#include "support/task_pool.hpp"

namespace veskador {
namespace {

namespace fs = std::filesystem;

// Files whose keys may be taken at once, while the files of a share wait
// for their round trips (see key_workers.hpp).
constexpr unsigned max_files_in_flight = 128;

constexpr std::string_view deleted_suffix = "------------------已删除";
constexpr std::string_view read_failed_suffix = "------------------读取失败";
constexpr std::string_view delete_failed_suffix = "------------------删除失败";
constexpr std::string_view cloud_only_suffix = "------------------仅在云端";

// Threads for a share's removals and listings; a removal waits a round
// trip or three, so with this many most of them overlap.
constexpr unsigned share_threads = 32;
// Removals of files on a share in flight at once, and lines held behind
// the oldest of them, at most.
constexpr std::size_t most_removals_in_flight = 1024;
constexpr std::size_t most_lines_held = 4096;

// The whole keys of the latest pictures kept with their first rows whose
// decode gave their whole keys anyway (small pictures), by first-rows
// number: a later file whose first rows meet one of them needs no second
// read of it. At most `capacity` (some 2 MB), the oldest going first, so
// that a tree of millions of small distinct pictures keeps no more.
class recent_keys {
 public:
  static constexpr std::size_t capacity = std::size_t{1} << 14;

  void keep(std::uint32_t rows, const image_key& key) {
    try {
      if (ring_.size() < capacity) {
        ring_.push_back({rows, key});
      } else {
        by_rows_.erase(ring_[next_].rows);
        ring_[next_] = {rows, key};
      }
      by_rows_[rows] = next_;
      next_ = (next_ + 1) % capacity;
    } catch (const std::bad_alloc&) {
      // Only saves a read: without room the file is read again.
    }
  }

  bool has(std::uint32_t rows) const { return by_rows_.contains(rows); }

  std::optional<image_key> find(std::uint32_t rows) const {
    const auto found = by_rows_.find(rows);
    if (found == by_rows_.end()) return std::nullopt;
    return ring_[found->second].key;
  }

 private:
  struct entry {
    std::uint32_t rows = 0;
    image_key key;
  };
  std::vector<entry> ring_;
  std::unordered_map<std::uint32_t, std::size_t> by_rows_;
  std::size_t next_ = 0;
};

class scanner {
 public:
  scanner(file_system& files, key_provider& keys, picture_numbers& pictures, console& out)
      : files_(files),
        keys_(keys),
        pictures_(pictures),
        out_(out),
        share_pool_(share_threads),
        removal_lanes_(files, share_pool_) {}

  // Walks the tree with keys taken ahead by `workers` threads, and decides
  // about each file in walk order. Files only in the cloud wait in line with
  // the others, but are never handed to the workers.
  void run(const fs::path& top, unsigned workers, unsigned files_in_flight) {
    tree_walk walk(top, files_, &share_pool_);
    key_workers keys(keys_, first_rows_, files_, workers, std::max(workers, files_in_flight));
    workers_ = &keys;
    // The files walked and not decided, in walk order: a file only in the
    // cloud, or nothing for the next file queued with the workers.
    std::deque<std::optional<file_ref>> in_line;
    bool walked = false;
    while (true) {
      const std::size_t queued = keys.queued();
      if (!walked && queued <= keys.window() / 2) {
        std::vector<file_ref> batch;
        while (!walked && queued + batch.size() < keys.window() && in_line.size() < 2 * keys.window()) {
          auto file = walk.next();
          if (!file) {
            walked = true;
          } else if (file->cloud_only) {
            in_line.emplace_back(std::move(*file));
          } else {
            batch.push_back(std::move(*file));
            in_line.emplace_back();
          }
        }
        keys.queue(std::move(batch));
      }
      if (in_line.empty()) break;
      std::optional<file_ref> next = std::move(in_line.front());
      in_line.pop_front();
      if (next) {
        only_in_the_cloud(*next);
      } else {
        auto [file, answer, whole] = keys.take([this] { ask_for_meetings(); });
        decide(file, std::move(answer), std::move(whole));
        keys.look_ahead([this](const file_ref& file, const key_answer& ahead, key_workers::whole_key_ticket& whole) {
          ask_ahead(file, ahead, whole);
        });
        ask_for_meetings();
      }
      write_held(false);
    }
    write_held(true);
    workers_ = nullptr;
  }

  scan_totals totals;

 private:
  // What became of a file, as its lines tell it.
  enum class fate { kept, not_an_image, read_failed, deleted, delete_failed, cloud_only };

  // A removal running on the share's threads.
  struct removal_in_flight {
    std::uint32_t picture = 0;
    copy_removal removal;
    std::future<copy_removal::outcome> result;
    std::optional<fate> settled;  // once its outcome is taken
  };

  // A file's lines, held while a removal before them (or its own) is in
  // flight, so that every line comes in walk order.
  struct held_lines {
    std::string shown;
    fate what = fate::kept;
    std::shared_ptr<removal_in_flight> removal;  // whose outcome decides `what`
  };

  // A file whose data are only in the cloud: shown and counted, and nothing
  // more, not even an identity asked for, which could fetch it.
  void only_in_the_cloud(const file_ref& file) {
    ++totals.file_count;
    write(display_path(file.path()), fate::cloud_only);
  }

  // `whole` is the file's whole key when asked for ahead, or null.
  void decide(const file_ref& file, key_answer answer, key_workers::whole_key_ticket whole) {
    ++totals.file_count;
    if (answer.what == key_answer::kind::image || answer.whole_failed) {
      answer = as_far_as_needed(file, std::move(answer), std::move(whole));
    }
    const fs::path full_path = file.path();
    std::string shown = display_path(full_path);

    switch (answer.what) {
      case key_answer::kind::not_an_image:
        write(std::move(shown), fate::not_an_image);
        return;
      case key_answer::kind::unreadable:
        write(std::move(shown), fate::read_failed);
        return;
      case key_answer::kind::image:
        break;
    }
    if (!answer.whole) {
      // The first file with these first rows: no earlier picture can be
      // the same, and nothing more of it is read unless a later file's
      // first rows meet them.
      first_only_.keep(answer.first_rows, full_path, answer.identity);
      if (answer.whole_key_known) recent_keys_.keep(answer.first_rows, answer.key);
      if (answer.content_known) {
        while (first_only_contents_.size() <= answer.first_rows) first_only_contents_.push_back({});
        first_only_contents_[answer.first_rows] = answer.content;
      }
      write(std::move(shown), fate::kept);
      // Another file has met them already: its decision will want this
      // file's whole key, which the workers take meanwhile.
      if (first_rows_.met(answer.first_rows) && !answer.whole_key_known) {
        asked_.emplace(answer.first_rows, workers_->ask_whole_key(file));
      }
      return;
    }

    const std::uint32_t picture = pictures_.add(answer.key);
    if (!file.on_share) {
      // Decided here and now, as the walk goes: after the removals of this
      // picture that are still in flight, whose outcomes may change which
      // copy remains.
      settle_removals_of(picture);
    }
    if (!seen_.has(picture)) {
      seen_.keep(picture, full_path, answer.identity);
      write(std::move(shown), fate::kept);
      return;
    }
    const file_identity kept = seen_.identity(picture);

    // The same file reached a second time (through a link, a hard link or a
    // folder met twice): deleting it would delete the copy that remains.
    if (kept.same_file(answer.identity)) {
      write(std::move(shown), fate::kept);
      return;
    }

    copy_removal removal{file, answer.identity, seen_.path(picture), kept};
    if (!file.on_share) {
      write(std::move(shown), settle(picture, removal, remove_copy(files_, removal)));
      return;
    }
    // On a share, checked and removed on another thread, against the copy
    // that remains as far as is known now; should an earlier removal in
    // flight give that copy's place to its own file, this one is decided
    // again when its outcome is taken (see settle).
    auto running = std::make_shared<removal_in_flight>();
    running->picture = picture;
    running->removal = std::move(removal);
    running->result = removal_lanes_.run(running->removal);
    removals_[picture].push_back(running);
    held_.push_back({std::move(shown), fate::kept, std::move(running)});
    ++held_removals_;
  }

  // The answer a picture's decision needs, taken in walk order: as far as
  // its first rows when no earlier file had them; else its whole key, and
  // that of the earlier file whose first rows it met, if that file still
  // has only its first rows taken. Such a file must be read again as the
  // same file it was (its identity), or it is no copy that remains.
  key_answer as_far_as_needed(const file_ref& file, key_answer answer, key_workers::whole_key_ticket whole) {
    const std::uint32_t rows = answer.first_rows;
    if (rows >= rows_decided_.size()) rows_decided_.resize(std::size_t{rows} + 1);
    if (!rows_decided_[rows]) {
      rows_decided_[rows] = true;
      // Its whole key, asked for ahead, is the one a later file will want.
      if (whole && !answer.whole) asked_.emplace(rows, std::move(whole));
      if (answer.whole_failed) {
        // Its whole key was taken ahead, for a later file: the first file
        // with these first rows is decided by them alone, whatever its
        // whole key and whenever it was taken.
        answer.what = key_answer::kind::image;
        answer.whole = false;
        answer.reason = status::ok();
      }
      return answer;
    }
    if (answer.whole_failed) return answer;
    // A byte copy of the copy that remains with these first rows and no
    // whole key: the same bytes decode alike, so that copy's whole key is
    // this file's, and it is not read again.
    const bool earlier_copy = first_only_.has(rows);
    const bool same_bytes = earlier_copy && answer.content_known && same_content(rows, answer);
    // Or its whole key is still at hand, taken with its first rows.
    const std::optional<image_key> kept_key = earlier_copy && !same_bytes ? recent_keys_.find(rows) : std::nullopt;
    // Both whole keys asked for before either is waited for.
    std::optional<key_workers::whole_key_ticket> earlier;
    if (earlier_copy && !same_bytes && !kept_key) earlier = ask_again(rows);
    if (same_bytes || kept_key) asked_.erase(rows);
    if (kept_key) {
      key_answer as_read;
      as_read.what = key_answer::kind::image;
      as_read.whole = true;
      as_read.key = *kept_key;
      as_read.identity = first_only_.identity(rows);
      remain_whole(rows, as_read);
    }
    std::optional<key_workers::whole_key_ticket> own;
    if (!answer.whole) own = whole ? std::move(whole) : workers_->ask_whole_key(file);
    if (earlier) remain_whole(rows, workers_->wait(*earlier));
    key_answer taken = std::move(answer);
    if (own) {
      const file_identity read_as = taken.identity;
      taken = workers_->wait(*own);
      if (taken.what == key_answer::kind::image && taken.identity != read_as) {
        taken = key_answer{};
        taken.what = key_answer::kind::unreadable;
        taken.reason = status::io_error("file changed while read");
      }
      taken.first_rows = rows;
    }
    if (same_bytes) remain_whole(rows, taken, true);
    return taken;
  }

  // Whether `answer`'s file holds the bytes of the copy that remains with
  // first rows `rows` and no whole key, as far as that copy was read whole.
  bool same_content(std::uint32_t rows, const key_answer& answer) const {
    return rows < first_only_contents_.size() && first_only_contents_[rows] != digest_bytes{} &&
           first_only_contents_[rows] == answer.content && first_only_.identity(rows).size == answer.identity.size;
  }

  // The whole key of the copy that remains with first rows `rows` and no
  // whole key: asked for when it was decided, or now, reached again by
  // its path.
  key_workers::whole_key_ticket ask_again(std::uint32_t rows) {
    if (const auto asked = asked_.find(rows); asked != asked_.end()) {
      key_workers::whole_key_ticket ticket = std::move(asked->second);
      asked_.erase(asked);
      return ticket;
    }
    return workers_->ask_whole_key(first_only_.path(rows));
  }

  // The copies that remain with only their first rows read whose first
  // rows a file met since the last look: a later decision will want their
  // whole keys, which the workers take meanwhile.
  void ask_for_meetings() {
    for (const std::uint32_t rows : first_rows_.newly_met()) {
      if (first_only_.has(rows) && !asked_.contains(rows) && !recent_keys_.has(rows)) {
        asked_.emplace(rows, workers_->ask_whole_key(first_only_.path(rows)));
      }
    }
  }

  // A file not decided yet whose first rows another file had too: every
  // such file but at most one will want its whole key, and a later one the
  // whole key of the copy that remains with those first rows and no whole
  // key, all of which the workers take meanwhile.
  void ask_ahead(const file_ref& file, const key_answer& ahead, key_workers::whole_key_ticket& whole) {
    if (ahead.what != key_answer::kind::image) return;
    const std::uint32_t rows = ahead.first_rows;
    if (!ahead.whole && !ahead.whole_key_known && !whole && first_rows_.met(rows)) {
      whole = workers_->ask_whole_key(file);
    }
    if (!first_only_.has(rows) || asked_.contains(rows) || recent_keys_.has(rows)) return;
    asked_.emplace(rows, workers_->ask_whole_key(first_only_.path(rows)));
  }

  // Makes the copy that remains with first rows `rows` and no whole key
  // the remaining copy of its picture, given `whole`: its whole key as the
  // same file read again, or that of a byte copy of it (`of_a_byte_copy`);
  // otherwise it remains no copy to compare with.
  void remain_whole(std::uint32_t rows, const key_answer& whole, bool of_a_byte_copy = false) {
    const fs::path path = first_only_.path(rows);
    const file_identity identity = first_only_.identity(rows);
    first_only_.forget(rows);
    if (whole.what != key_answer::kind::image || !whole.whole) return;
    if (!of_a_byte_copy && whole.identity != identity) return;
    const std::uint32_t picture = pictures_.add(whole.key);
    // A picture with a copy that remains had its first rows decided
    // before: it cannot be this one's, but should it be, that copy stays.
    if (!seen_.has(picture)) seen_.keep(picture, path, identity);
  }

  // What `outcome` of the removal of a copy of `picture` means, taken in
  // walk order. A copy whose remaining copy is gone takes its place; but
  // when the copy it was checked against had already given its place to an
  // earlier file, it is decided again, at once, against that file.
  fate settle(std::uint32_t picture, const copy_removal& removal, copy_removal::outcome outcome) {
    switch (outcome) {
      case copy_removal::outcome::deleted:
        return fate::deleted;
      case copy_removal::outcome::refused:
        return fate::delete_failed;
      case copy_removal::outcome::changed:
        return fate::read_failed;
      case copy_removal::outcome::remaining_gone:
        break;
    }
    const file_identity kept = seen_.identity(picture);
    if (kept == removal.remaining_identity) {
      seen_.keep(picture, removal.file.path(), removal.keyed);
      return fate::kept;
    }
    if (kept.same_file(removal.keyed)) return fate::kept;
    const copy_removal again{removal.file, removal.keyed, seen_.path(picture), kept};
    return settle(picture, again, remove_copy(files_, again));
  }

  // Takes the outcomes of the removals of copies of `picture` in flight,
  // waiting for them.
  void settle_removals_of(std::uint32_t picture) {
    // Looked up anew each time: settling the last one removes its entry.
    for (auto found = removals_.find(picture); found != removals_.end(); found = removals_.find(picture)) {
      settle(*found->second.front());
    }
  }
  // Takes the outcome of `running`, waiting for it; the earlier removals of
  // its picture are settled already (walk order).
  void settle(removal_in_flight& running) {
    if (running.settled) return;
    running.settled = settle(running.picture, running.removal, running.result.get());
    const auto found = removals_.find(running.picture);
    found->second.pop_front();  // `running` itself
    if (found->second.empty()) removals_.erase(found);
  }

  // Writes a file's lines, or holds them behind those held already.
  void write(std::string shown, fate what) {
    if (held_.empty()) {
      write_lines(shown, what);
    } else {
      held_.push_back({std::move(shown), what, nullptr});
    }
  }

  // Writes the held lines whose removals are over; with `all`, waits for
  // every one. Also waits for the oldest when too many are held.
  void write_held(bool all) {
    while (!held_.empty()) {
      held_lines& next = held_.front();
      if (next.removal) {
        const bool over = next.removal->settled ||
                          next.removal->result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        const bool too_many = held_removals_ > most_removals_in_flight || held_.size() > most_lines_held;
        if (!over && !all && !too_many) return;
        settle(*next.removal);
        next.what = *next.removal->settled;
        --held_removals_;
      }
      write_lines(next.shown, next.what);
      held_.pop_front();
    }
  }

  // A file's path line, and the line saying what became of it; counted.
  void write_lines(const std::string& shown, fate what) {
    out_.path_line(shown);
    switch (what) {
      case fate::kept:
        return;
      case fate::not_an_image:
        ++totals.pass_count;
        return;
      case fate::read_failed:
        report(totals.fail_count, shown, read_failed_suffix);
        return;
      case fate::deleted:
        report(totals.del_count, shown, deleted_suffix);
        return;
      case fate::delete_failed:
        report(totals.del_fail_count, shown, delete_failed_suffix);
        return;
      case fate::cloud_only:
        report(totals.cloud_count, shown, cloud_only_suffix);
        return;
    }
  }

  // Counts what happened to a file and writes its path with `suffix`.
  void report(std::uint64_t& count, const std::string& shown, std::string_view suffix) {
    ++count;
    out_.path_line(shown, suffix);
  }

  file_system& files_;
  key_provider& keys_;
  picture_numbers& pictures_;
  console& out_;
  kept_copies seen_;  // by number in pictures_
  first_rows_numbers first_rows_;
  key_workers* workers_ = nullptr;  // while run() runs
  // By first-rows number: whether a picture with them was decided, and the
  // copy that remains of the one whose whole key was not taken.
  std::vector<bool> rows_decided_;
  kept_copies first_only_;
  // The whole keys of the latest copies in first_only_ whose decode gave
  // them anyway.
  recent_keys recent_keys_;
  // By first-rows number, the digest of the bytes of the copy in
  // first_only_ when it was read whole (zero when not).
  chunked_store<digest_bytes, 4096> first_only_contents_;
  // Whole keys asked for ahead, of copies in first_only_ whose first rows
  // a file not decided yet had met.
  std::unordered_map<std::uint32_t, key_workers::whole_key_ticket> asked_;
  task_pool share_pool_;
  removal_lanes removal_lanes_;
  // By picture, the removals not settled, in walk order.
  std::unordered_map<std::uint32_t, std::deque<std::shared_ptr<removal_in_flight>>> removals_;
  std::deque<held_lines> held_;
  std::size_t held_removals_ = 0;  // of held_, those with a removal
};

}  // namespace

scan_totals scan_folder(const fs::path& path, file_system& files, key_provider& keys, picture_numbers& pictures,
                        console& out, unsigned workers, unsigned files_in_flight) {
  const auto time1 = std::chrono::steady_clock::now();
  scanner scan(files, keys, pictures, out);
  scan.run(path, workers, files_in_flight);
  const auto time2 = std::chrono::steady_clock::now();
  scan.totals.time3 = std::chrono::duration<double>(time2 - time1).count();
  return scan.totals;
}

scan_totals scan_folder(const fs::path& path, file_system& files, key_provider& keys, console& out, unsigned workers,
                        unsigned files_in_flight) {
  picture_numbers pictures;
  return scan_folder(path, files, keys, pictures, out, workers, files_in_flight);
}

scan_totals scan_folder(const fs::path& path, console& out) {
  const unsigned processors = available_processors();
  set_memory_budget(memory_budget_for(processors, usable_memory()));
  set_decoding_slots(processors);
  system_file_system files;
  picture_numbers pictures;
  byte_copy_cache keys(pictures);
  return scan_folder(path, files, keys, pictures, out, processors, max_files_in_flight);
}

}  // namespace veskador
