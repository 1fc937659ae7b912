// SPDX-License-Identifier: MIT
// path_join: how a child's path is written from its folder's path.
//
// The typed folder path is kept exactly as typed, and every path below it
// is its parent's path, a separator and the entry's name, so the lines the
// scan writes show the user's own spelling. Pure string work, with the rules
// of both platforms available on either, so both can be tested anywhere.
#pragma once

#include <string>
#include <string_view>

namespace veskador {

enum class path_rules { posix, windows };

// The rules of the platform this program was built for.
inline constexpr path_rules native_path_rules =
#ifdef _WIN32
    path_rules::windows;
#else
    path_rules::posix;
#endif

// `parent`, then the separator ("/" or "\"), then `name`. No separator is
// added when `parent` already ends with one ("/", or on Windows "\" or
// "/") or, on Windows, with a drive's colon ("D:"), nor when it is empty.
template <typename Char>
std::basic_string<Char> join_path(std::basic_string_view<Char> parent, std::basic_string_view<Char> name,
                                  path_rules rules) {
  std::basic_string<Char> out(parent);
  bool needs_separator = !parent.empty();
  if (needs_separator) {
    const Char last = parent.back();
    if (last == Char('/')) needs_separator = false;
    if (rules == path_rules::windows && (last == Char('\\') || last == Char(':'))) needs_separator = false;
  }
  if (needs_separator) out.push_back(rules == path_rules::windows ? Char('\\') : Char('/'));
  out.append(name);
  return out;
}

}  // namespace veskador
