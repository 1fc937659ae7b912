// SPDX-License-Identifier: MIT
#include "dialogue/banner.hpp"

#include <string_view>

namespace veskador {
namespace {

// VESKADOR in block letters, every row the same width.
constexpr std::string_view letter_rows[] = {
    "@@@  @@@  @@@@@@@@   @@@@@@   @@@  @@@   @@@@@@   @@@@@@@    @@@@@@   @@@@@@@   ",
    "@@@  @@@  @@@@@@@@  @@@@@@@   @@@  @@@  @@@@@@@@  @@@@@@@@  @@@@@@@@  @@@@@@@@  ",
    "@@!  @@@  @@!       !@@       @@!  !@@  @@!  @@@  @@!  @@@  @@!  @@@  @@!  @@@  ",
    "!@!  @!@  !@!       !@!       !@!  @!!  !@!  @!@  !@!  @!@  !@!  @!@  !@!  @!@  ",
    "@!@  !@!  @!!!:!    !!@@!!    @!@@!@!   @!@!@!@!  @!@  !@!  @!@  !@!  @!@!!@!   ",
    "!@!  !!!  !!!!!:     !!@!!!   !!@!!!    !!!@!!!!  !@!  !!!  !@!  !!!  !!@!@!    ",
    ":!:  !!:  !!:            !:!  !!: :!!   !!:  !!!  !!:  !!!  !!:  !!!  !!: :!!   ",
    " ::!!:!   :!:           !:!   :!:  !:!  :!:  !:!  :!:  !:!  :!:  !:!  :!:  !:!  ",
    "  ::::     :: ::::  :::: ::    ::  :::  ::   :::   :::: ::  ::::: ::  ::   :::  ",
    "   :      : :: ::   :: : :     :   :::   :   : :  :: :  :    : :  :    :   : :  ",
};

constexpr std::string_view top_note = "[#00CED1]待清理的文件夹内如果还包含了文件夹也同样可以清理![/#00CED1]";
constexpr std::string_view bottom_note = "[#00CED1]待清理的文件夹内还包含文件夹也可清理![/#00CED1]";
// Columns the bottom note takes on screen: 18 wide characters and a "!".
constexpr std::size_t bottom_note_width = 37;

}  // namespace

std::string banner_message() {
  std::string out(top_note);
  out += "[#0000FF]\n";
  for (std::string_view row : letter_rows) {
    out += row;
    out += '\n';
  }
  out += "[/#0000FF]";
  // Right-align the bottom note with the letters' last column.
  out.append(letter_rows[0].size() - bottom_note_width, ' ');
  out += bottom_note;
  return out;
}

}  // namespace veskador
