// SPDX-License-Identifier: MIT
// POSIX implementation of terminal.hpp.
#include <stdio.h>
#include <unistd.h>

#include "console/terminal.hpp"

namespace veskador {

bool prepare_terminal() { return isatty(STDOUT_FILENO) == 1; }

void write_text(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

std::optional<std::filesystem::path::string_type> read_native_line() {
  std::string line;
  // An int, so that EOF stays distinct from the byte 0xFF.
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  // A blank line is not the end of input: it returns an empty string. Only EOF with nothing read
  // gives nullopt.
  if (c == EOF && line.empty()) return std::nullopt;
  if (c == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string display_path(const std::filesystem::path& path) { return path.native(); }

}  // namespace veskador
