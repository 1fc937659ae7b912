// SPDX-License-Identifier: MIT
// The texts that list the formats read, held to the format table: each
// names every format a row reads, by the row's name and every other name it
// gives; README.md's table of formats names the row's kinds too.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "key/formats/format_table.hpp"

namespace veskador {
namespace {

bool word_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Lower case, every run of blanks one space: a name may be broken over
// lines.
std::string normalised(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (!blank) {
      out.push_back(lower(c));
    } else if (out.empty() || out.back() != ' ') {
      out.push_back(' ');
    }
  }
  return out;
}

void add_names(std::string_view list, std::vector<std::string>& out) {
  while (!list.empty()) {
    const std::size_t comma = list.find(", ");
    out.push_back(normalised(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 2);
  }
}

// The names every text must give, and with kinds those README.md's table
// must give too.
std::vector<std::string> table_names(bool with_kinds) {
  std::vector<std::string> names;
  for (const format_row& row : format_table()) {
    add_names(row.name, names);
    add_names(row.also_named, names);
    if (with_kinds) add_names(row.kinds, names);
  }
  return names;
}

// The names that `text` gives as words. Longest first, each blanked out
// where found, so that "JPEG XL" and "JPEG 2000" do not count as "JPEG".
std::set<std::string> named_in(std::string text) {
  std::vector<std::string> names = table_names(true);
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::set<std::string> found;
  for (const std::string& name : names) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
      const std::size_t end = at + name.size();
      if ((at > 0 && word_char(text[at - 1])) || (end < text.size() && word_char(text[end]))) continue;
      found.insert(name);
      std::fill(text.begin() + static_cast<std::ptrdiff_t>(at), text.begin() + static_cast<std::ptrdiff_t>(end), '|');
    }
  }
  return found;
}

TEST(FormatTexts, EveryListOfFormatsNamesEveryFormatRead) {
  const struct {
    const char* path;
    std::string_view from, to;  // where the list is: from the first `from` to the next `to`
    bool kinds;
  } texts[] = {
      {"README.md", "### Formats read", "\n#", true},
      {"packaging/veskador.1", "It reads", "\n.PP", false},
      {"packaging/windows/README.txt", "It reads", "\n\n", false},
      {"cmake/package.cmake", "CPACK_DEBIAN_PACKAGE_DESCRIPTION", "\")", false},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.path);
    std::ifstream in(std::string(VESKADOR_SOURCE_DIR) + "/" + t.path, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read it";
    std::ostringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    const std::size_t from = text.find(t.from);
    ASSERT_NE(from, std::string::npos) << "no \"" << t.from << "\" before its list of formats";
    const std::size_t to = text.find(t.to, from + t.from.size());
    const std::set<std::string> found = named_in(normalised(text.substr(from, to - from)));
    std::string missing;
    for (const std::string& name : table_names(t.kinds)) {
      if (found.count(name) == 0) missing += (missing.empty() ? "" : ", ") + name;
    }
    EXPECT_EQ(missing, "") << t.path << " leaves out formats the table reads";
  }
}

}  // namespace
}  // namespace veskador
