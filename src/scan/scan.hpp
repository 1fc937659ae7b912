// SPDX-License-Identifier: MIT
// scan: walks a folder tree, keeps the first copy of every picture and
// deletes the later ones, writing a line for every file it visits and for
// what it did to it.
#pragma once

#include <cstdint>
#include <filesystem>

#include "console/console.hpp"
#include "files/file_system.hpp"
#include "key/key_provider.hpp"
#include "key/picture_numbers.hpp"

namespace veskador {

struct scan_totals {
  std::uint64_t file_count = 0;      // files visited
  std::uint64_t pass_count = 0;      // files that are not pictures
  std::uint64_t del_count = 0;       // duplicates deleted
  std::uint64_t fail_count = 0;      // files that could not be read (kept)
  std::uint64_t del_fail_count = 0;  // duplicates that could not be deleted (kept)
  std::uint64_t cloud_count = 0;     // files whose data are only in the cloud (never read)
  double time3 = 0;                  // seconds the scan took
};

// Cleans the tree below `path` (used as typed): depth first, each folder's
// files in listing order before its subfolders; links to folders are not
// entered; a folder that cannot be listed is skipped with all below it.
// A file whose data the listing says are not on this computer (a cloud
// file's placeholder, cloud_files.hpp) is counted and shown, and never
// opened, read, compared or removed: it never remains as a copy either.
// Of each picture the first copy met remains; a later copy is deleted only
// when its key matches in full, it is not the remaining file itself, and
// the remaining file still exists unchanged (otherwise the later copy takes
// its place). Lines go to `out` as the scan goes.
//
// Keys are taken from `keys` ahead of the decisions by up to
// `files_in_flight` threads (at least `workers`), of which `workers` (at
// least one) at a time may be busy with anything but waiting for file
// operations (see key_workers.hpp). Every decision and line happens on the
// calling thread in walk order, so the output and the outcome do not
// depend on the numbers of threads. For folders on a share
// (file_system::on_share), `files` is also called from threads of the
// scan's own: subfolders are listed ahead, and the look-ups and removal of
// a later copy run while the scan goes on, two at a time in a folder, their
// lines held until then.
scan_totals scan_folder(const std::filesystem::path& path, file_system& files, key_provider& keys, console& out,
                        unsigned workers, unsigned files_in_flight = 0);

// The same, numbering pictures in `pictures`, which `keys` may share so
// that each picture's key is stored once (see byte_copy_cache).
scan_totals scan_folder(const std::filesystem::path& path, file_system& files, key_provider& keys,
                        picture_numbers& pictures, console& out, unsigned workers, unsigned files_in_flight = 0);

// The same on the real file system, one worker per available processor
// and many files in flight; a file whose bytes equal an earlier file's is
// not decoded again.
scan_totals scan_folder(const std::filesystem::path& path, console& out);

}  // namespace veskador
