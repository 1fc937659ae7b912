// SPDX-License-Identifier: MIT
#include "scan/scan.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal.hpp"
#include "key/byte_copy_cache.hpp"
#include "key/picture_numbers.hpp"
#include "platform/memory_limit.hpp"
#include "platform/processors.hpp"
#include "scan/kept_copies.hpp"
#include "scan/key_workers.hpp"
#include "scan/tree_walk.hpp"
#include "support/memory_budget.hpp"

namespace veskador {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view deleted_suffix = "------------------已删除";
constexpr std::string_view read_failed_suffix = "------------------读取失败";
constexpr std::string_view delete_failed_suffix = "------------------删除失败";

class scanner {
 public:
  scanner(file_system& files, key_provider& keys, picture_numbers& pictures, console& out)
      : files_(files), keys_(keys), pictures_(pictures), out_(out) {}

  // Walks the tree with keys taken ahead by `workers` threads, and decides
  // about each file in walk order.
  void run(const fs::path& top, unsigned workers) {
    tree_walk walk(top, files_);
    key_workers keys(keys_, workers);
    bool walked = false;
    while (true) {
      std::size_t queued = keys.queued();
      if (!walked && queued <= keys.window() / 2) {
        std::vector<file_ref> batch;
        while (!walked && queued + batch.size() < keys.window()) {
          auto file = walk.next();
          if (file) {
            batch.push_back(std::move(*file));
          } else {
            walked = true;
          }
        }
        queued += batch.size();
        keys.queue(std::move(batch));
      }
      if (queued == 0) return;
      auto [file, answer] = keys.take();
      decide(file, std::move(answer));
    }
  }

  scan_totals totals;

 private:
  void decide(const file_ref& file, key_answer answer) {
    ++totals.file_count;
    const fs::path full_path = file.path();
    const std::string shown = display_path(full_path);
    out_.path_line(shown);

    switch (answer.what) {
      case key_answer::kind::not_an_image:
        ++totals.pass_count;
        return;
      case key_answer::kind::unreadable:
        report(totals.fail_count, shown, read_failed_suffix);
        return;
      case key_answer::kind::image:
        break;
    }

    const std::uint32_t picture = pictures_.add(answer.key);
    if (!seen_.has(picture)) {
      seen_.keep(picture, full_path, answer.identity);
      return;
    }
    const file_identity kept = seen_.identity(picture);

    // The same file reached a second time (through a link, a hard link or a
    // folder met twice): deleting it would delete the copy that remains.
    if (kept.same_file(answer.identity)) return;

    // The remaining copy must still be there as it was; if not, this file
    // is now the one to keep.
    if (files_.identity_by_path(seen_.path(picture)) != kept) {
      seen_.keep(picture, full_path, answer.identity);
      return;
    }
    // Nor may this file have changed since its key was taken.
    if (files_.identity_of(file) != answer.identity) {
      report(totals.fail_count, shown, read_failed_suffix);
      return;
    }

    if (!files_.remove_file(file).is_ok()) {
      report(totals.del_fail_count, shown, delete_failed_suffix);
      return;
    }
    report(totals.del_count, shown, deleted_suffix);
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
};

}  // namespace

scan_totals scan_folder(const fs::path& path, file_system& files, key_provider& keys, picture_numbers& pictures,
                        console& out, unsigned workers) {
  const auto time1 = std::chrono::steady_clock::now();
  scanner scan(files, keys, pictures, out);
  scan.run(path, workers);
  const auto time2 = std::chrono::steady_clock::now();
  scan.totals.time3 = std::chrono::duration<double>(time2 - time1).count();
  return scan.totals;
}

scan_totals scan_folder(const fs::path& path, file_system& files, key_provider& keys, console& out, unsigned workers) {
  picture_numbers pictures;
  return scan_folder(path, files, keys, pictures, out, workers);
}

scan_totals scan_folder(const fs::path& path, console& out) {
  const unsigned workers = available_processors();
  set_memory_budget(memory_budget_for(workers, usable_memory()));
  system_file_system files;
  picture_numbers pictures;
  byte_copy_cache keys(pictures);
  return scan_folder(path, files, keys, pictures, out, workers);
}

}  // namespace veskador
