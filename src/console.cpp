/*
 * Writes messages to a C stream handed in by the caller. A tagged message first goes through
 * render_tags, which asks tag_at at each "[" whether a tag starts there, then replaces or drops
 * it; plain lines and prompts skip that step. All text leaves through write, which hands it to
 * write_text.
 */
#include "console.hpp"

#include <fmt/format.h>

#include "terminal.hpp"

namespace veskador {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the tag at the start of `text` ("[#RRGGBB]" is 9, "[/#RRGGBB]"
// 10), or 0 when there is none. `rgb` receives the colour of an opening tag.
std::size_t tag_at(std::string_view text, bool& closing, unsigned& rgb) {
  closing = text.size() > 1 && text[1] == '/';
  const std::size_t hash = closing ? 2 : 1;
  const std::size_t length = hash + 8;
  // The size test comes first, as it keeps the index reads after it in range.
  if (text.size() < length || text[0] != '[' || text[hash] != '#' || text[length - 1] != ']') return 0;
  rgb = 0;
  for (std::size_t i = hash + 1; i < length - 1; ++i) {
    const int v = hex_value(text[i]);
    // Lower-case digits end up here too, so "[#00ced1]" stays text.
    if (v < 0) return 0;
    rgb = rgb << 4 | static_cast<unsigned>(v);
  }
  return length;
}

}  // namespace

std::string render_tags(std::string_view message, bool colour) {
  std::string out;
  out.reserve(message.size() + 32);
  while (!message.empty()) {
    bool closing = false;
    unsigned rgb = 0;
    const std::size_t length = message.front() == '[' ? tag_at(message, closing, rgb) : 0;
    if (length == 0) {
      out.push_back(message.front());
      message.remove_prefix(1);
      continue;
    }
    if (colour) {
      // "[#00CED1]" gives 0;206;209. Code 39 restores the default foreground, not an enclosing
      // tag's colour.
      out += closing ? std::string("\x1b[39m")
                     : fmt::format("\x1b[38;2;{};{};{}m", rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF);
    }
    message.remove_prefix(length);
  }
  return out;
}

void console::message(std::string_view tagged) {
  write(render_tags(tagged, colour_));
  write("\n");
}

void console::plain_line(std::string_view text) {
  write(text);
  write("\n");
}

void console::prompt(std::string_view text) {
  write(text);
  flush();
}

void console::flush() { std::fflush(out_); }

void console::write(std::string_view text) { write_text(out_, text); }

}  // namespace veskador
