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
    key_workers keys(keys_, workers, std::max(workers, files_in_flight));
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
        auto [file, answer] = keys.take();
        decide(file, std::move(answer));
      }
      write_held(false);
    }
    write_held(true);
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

  void decide(const file_ref& file, key_answer answer) {
    ++totals.file_count;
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
