// SPDX-License-Identifier: MIT
#include "scan/kept_copies.hpp"

#include <string>
#include <utility>

namespace veskador {
namespace {

namespace fs = std::filesystem;
using string_view = path_strings::string_view;

// A file's path as its folder's part (with the separator, if any) and its
// own name, whose concatenation is the path exactly as given. The only
// place where a kept path is taken apart.
std::pair<string_view, string_view> split_path(const fs::path& file) {
  const string_view whole = file.native();
  const std::size_t name_size = file.filename().native().size();
  return {whole.substr(0, whole.size() - name_size), whole.substr(whole.size() - name_size)};
}

}  // namespace

bool kept_copies::has(std::uint32_t number) const { return number < copies_.size() && copies_[number].name != no_copy; }

void kept_copies::keep(std::uint32_t number, const fs::path& file, const file_identity& identity) {
  const auto [folder, name] = split_path(file);
  copy kept{identity, folders_.add(folder), names_.add(name)};
  while (copies_.size() <= number) copies_.push_back({});
  copies_[number] = kept;
}

fs::path kept_copies::path(std::uint32_t number) const {
  const copy& kept = copies_[number];
  fs::path::string_type whole(folders_.at(kept.folder));
  whole.append(names_.at(kept.name));
  return fs::path(std::move(whole));
}

}  // namespace veskador
