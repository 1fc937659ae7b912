// console: the program's output, with colour tags rendered or removed.
//
// Messages may hold colour tags, "[#RRGGBB]text[/#RRGGBB]" with upper-case
// hexadecimal digits; they become 24-bit colour sequences on a terminal and
// vanish otherwise. File paths are written as plain text and never read as
// tags. Reading input is in terminal.hpp.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace veskador {

// `message` with its colour tags turned into ANSI 24-bit foreground colour
// sequences (colour == true) or removed (colour == false). Anything that
// only looks partly like a tag is kept as text.
std::string render_tags(std::string_view message, bool colour);

class console {
 public:
  // Writes to `out` (not owned), in colour when `colour` is set.
  console(std::FILE* out, bool colour) : out_(out), colour_(colour) {}

  // A tagged message followed by a line break.
  void message(std::string_view tagged);
  // Text exactly as given, followed by a line break.
  void plain_line(std::string_view text);
  // Text exactly as given, with no line break, flushed so the user sees it
  // before typing.
  void prompt(std::string_view text);
  void flush();

 private:
  void write(std::string_view text);

  std::FILE* out_;
  bool colour_;
};

}  // namespace veskador
