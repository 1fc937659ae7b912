// SPDX-License-Identifier: MIT
// console: the program's output, with colour tags rendered or removed.
//
// Messages may hold colour tags, "[#RRGGBB]text[/#RRGGBB]" with upper-case
// hexadecimal digits; they become 24-bit colour sequences on a terminal and
// vanish otherwise. File paths are written as plain text and never read as
// tags; on a terminal, the characters in them that would drive it are shown
// escaped instead. Reading input is in terminal.hpp.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace veskador {

// `message` with its colour tags turned into ANSI 24-bit foreground colour
// sequences (colour == true) or removed (colour == false). Anything that
// only looks partly like a tag is kept as text.
std::string render_tags(std::string_view message, bool colour);

// `text` (UTF-8, or bytes that are not) with everything a terminal could
// take as a control shown as a visible escape, so that a file name cannot
// move the cursor, clear the screen or set the window title:
//   - C0 controls and DEL: \a \b \t \n \v \f \r, \e for ESC, \xHH (two
//     lower-case hexadecimal digits) for the others and DEL;
//   - C1 controls written as UTF-8 (U+0080 to U+009F): \u0080 to \u009f;
//   - bytes 0x80 to 0x9F that are not part of valid UTF-8 (an 8-bit terminal
//     takes them as C1 controls): \xHH.
// Everything else is kept as it is, other bytes that are not valid UTF-8 and
// backslashes (Windows paths are full of them) included, so the escaped
// form is for reading, not for typing back.
std::string escape_controls(std::string_view text);

class console {
 public:
  // Writes to `out` (not owned). With `terminal` set, `out` is a terminal:
  // colour tags become colours and paths have their controls escaped.
  console(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

  // A tagged message followed by a line break.
  void message(std::string_view tagged);
  // Text exactly as given, followed by a line break.
  void plain_line(std::string_view text);
  // A path (as display_path in terminal.hpp gives it) followed by `suffix`
  // and a line break. On a terminal the path goes through escape_controls;
  // elsewhere (a pipe, a file) its bytes are written unchanged.
  void path_line(std::string_view path, std::string_view suffix = {});
  // Text exactly as given, with no line break, flushed so the user sees it
  // before typing.
  void prompt(std::string_view text);
  void flush();

 private:
  void write(std::string_view text);

  std::FILE* out_;
  bool terminal_;
};

}  // namespace veskador
