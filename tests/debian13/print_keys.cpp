// SPDX-License-Identifier: MIT
// Prints what the program makes of every file below the folder named by
// its one argument, a line a file in the order of their paths: the path
// below the folder, a tab, and the key (both digests, in hexadecimal),
// "not a picture" or "unreadable". Each file is read and keyed as the scan
// reads and keys it. Two builds that print the same lines for a tree answer
// every file in it alike, whatever the order their walks meet them in.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "files/open_folder.hpp"
#include "key/content_key.hpp"

using namespace veskador;
namespace fs = std::filesystem;

namespace {

std::string hex(const digest_bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string answer_for(const fs::path& path) {
  const std::optional<file_ref> file = file_at(path);
  if (!file) return "unreadable";
  picture_file read;
  std::optional<key_answer> answer = read_picture_file(*file, read);
  if (!answer) answer = key_of_file(read);
  switch (answer->what) {
    case key_answer::kind::image:
      return hex(answer->key.samples) + " " + hex(answer->key.layout);
    case key_answer::kind::not_an_image:
      return "not a picture";
    case key_answer::kind::unreadable:
      break;
  }
  return "unreadable";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  const fs::path top = argv[1];
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top)) {
    if (entry.is_regular_file() && !entry.is_symlink()) files.push_back(entry.path().lexically_relative(top));
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::printf("%s\t%s\n", file.generic_string().c_str(), answer_for(top / file).c_str());
  }
  return 0;
}
