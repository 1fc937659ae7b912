// SPDX-License-Identifier: MIT
// What the user reads: tags rendered or removed, file names that cannot
// drive the terminal, the banner's layout and the summary's lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "dialogue/banner.hpp"
#include "dialogue/summary.hpp"
#include "encoders.hpp"
#include "temp_dir.hpp"

namespace veskador {
namespace {

TEST(RenderTags, ColoursOnATerminalAndRemovesTagsElsewhere) {
  const struct {
    std::string message, plain, coloured;
  } cases[] = {
      {"[#800000]7[/#800000] 张.", "7 张.", "\x1b[38;2;128;0;0m7\x1b[39m 张."},
      {"no tags", "no tags", "no tags"},
      // Anything that is not exactly a tag stays text.
      {"[#80000]x[/#80000G]", "[#80000]x[/#80000G]", "[#80000]x[/#80000G]"},
      {"[#abcdef]lower[/#abcdef]", "[#abcdef]lower[/#abcdef]", "[#abcdef]lower[/#abcdef]"},
      {"[[#00CED1]]", "[]", "[\x1b[38;2;0;206;209m]"},
      {"a[#0000FF]\nb[/#0000FF]", "a\nb", "a\x1b[38;2;0;0;255m\nb\x1b[39m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_tags(c.message, false), c.plain) << c.message;
    EXPECT_EQ(render_tags(c.message, true), c.coloured) << c.message;
  }
}

TEST(EscapeControls, ShowsWhatCouldDriveATerminalAndKeepsTheRest) {
  const struct {
    std::string text, shown;
  } cases[] = {
      // A window title and a cleared screen, taken apart.
      {"/p/x\x1b]0;PWNED\x07\x1b[2J.png", "/p/x\\e]0;PWNED\\a\\e[2J.png"},
      {"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
      {std::string("a\0b\x01\x1f\x7f", 6), "a\\x00b\\x01\\x1f\\x7f"},
      // C1 controls as UTF-8 (CSI 6n would make the terminal type a reply);
      // U+00A0 is the first character after them.
      {"\xc2\x80\xc2\x9b"
       "6n\xc2\x9f\xc2\xa0",
       "\\u0080\\u009b6n\\u009f\xc2\xa0"},
      // Lone bytes 0x80 to 0x9F are C1 to an 8-bit terminal; other bytes
      // that are not UTF-8 stay as they are.
      {"\x9b"
       "2J\xff\xfe\xc3(.png\xc3",
       "\\x9b"
       "2J\xff\xfe\xc3(.png\xc3"},
      // Overlong forms, a surrogate and a cut sequence are not UTF-8: their
      // continuation bytes stand alone.
      {"\xc0\x9b|\xe0\x82\x9b|\xed\xa0\x80|\xf0\x9f\x98", "\xc0\\x9b|\xe0\\x82\\x9b|\xed\xa0\\x80|\xf0\\x9f\\x98"},
      // Valid UTF-8 whose continuation bytes lie in 0x80 to 0x9F is text.
      {"Z:\\相册\\€ \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf.png", "Z:\\相册\\€ \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.text), c.shown) << c.text;
}

// What a console writes into a file, with `terminal` as given.
std::string written_by(bool terminal, void (*write)(console&)) {
  testing::temp_dir dir;
  const std::filesystem::path file = dir.path() / "out.txt";
  std::FILE* written = std::fopen(file.string().c_str(), "wb");
  if (written == nullptr) return "(cannot write " + file.string() + ")";
  {
    console out(written, terminal);
    write(out);
  }
  std::fclose(written);
  const testing::bytes text = testing::read_file(file);
  return std::string(text.begin(), text.end());
}

TEST(Console, PathsAreNeverReadAsTags) {
  EXPECT_EQ(written_by(true,
                       [](console& out) {
                         out.path_line("/photos/[#FF0000]red[/#FF0000].png");
                         out.message("[#FF0000]x[/#FF0000]");
                         out.prompt("ask:");
                       }),
            "/photos/[#FF0000]red[/#FF0000].png\n\x1b[38;2;255;0;0mx\x1b[39m\nask:");
}

TEST(Console, PathsHaveTheirControlsEscapedOnlyAtATerminal) {
  const auto lines = [](console& out) {
    out.path_line("/p/x\x1b]0;PWNED\x07\x1b[2J\x9b.png");
    out.path_line("/p/a\tb.png", "------------------已删除");
  };
  EXPECT_EQ(written_by(true, lines), "/p/x\\e]0;PWNED\\a\\e[2J\\x9b.png\n/p/a\\tb.png------------------已删除\n");
  EXPECT_EQ(written_by(false, lines), "/p/x\x1b]0;PWNED\x07\x1b[2J\x9b.png\n/p/a\tb.png------------------已删除\n");
}

TEST(Banner, LettersInBlueWithTheNotesAroundThem) {
  const std::string banner = banner_message();
  std::vector<std::string> lines;
  std::istringstream in(banner);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "[#00CED1]待清理的文件夹内如果还包含了文件夹也同样可以清理![/#00CED1][#0000FF]");
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(lines[i].size(), 80u) << i;
  EXPECT_EQ(lines[1], "@@@  @@@  @@@@@@@@   @@@@@@   @@@  @@@   @@@@@@   @@@@@@@    @@@@@@   @@@@@@@   ");
  EXPECT_EQ(lines[11],
            "[/#0000FF]" + std::string(43, ' ') + "[#00CED1]待清理的文件夹内还包含文件夹也可清理![/#00CED1]");
  EXPECT_NE(banner.back(), '\n');  // the message's own line break ends it
}

TEST(Summary, LinesFollowTheTotals) {
  scan_totals t;
  t.file_count = 10;
  t.pass_count = 3;
  t.del_count = 2;
  t.time3 = 12.34567;
  EXPECT_EQ(summary_messages(t), (std::vector<std::string>{
                                     "[#7CFC00]非图片数据：[/#7CFC00][#800000]3[/#800000] 个.",
                                     "[#800080]一共读取图片：[/#800080][#800000]7[/#800000] 张.",
                                     "[#3CB371]删除重复图片：[/#3CB371][#800000]2[/#800000] 张.",
                                     "[#0000FF]总耗时为：[/#0000FF][#800000]12.3457[/#800000] 秒.",
                                 }));

  scan_totals failures;
  failures.file_count = 4;
  failures.fail_count = 1;
  failures.del_fail_count = 2;
  failures.cloud_count = 3;
  failures.time3 = 0.00004;
  EXPECT_EQ(summary_messages(failures), (std::vector<std::string>{
                                            "[#FF8C00]读取失败：[/#FF8C00][#800000]1[/#800000] 个.",
                                            "[#1E90FF]仅在云端：[/#1E90FF][#800000]3[/#800000] 个.",
                                            "[#800080]一共读取图片：[/#800080][#800000]4[/#800000] 张.",
                                            "[#3CB371]删除重复图片：[/#3CB371][#800000]0[/#800000] 张.",
                                            "[#FF8C00]删除失败：[/#FF8C00][#800000]2[/#800000] 个.",
                                            "[#0000FF]总耗时为：[/#0000FF][#800000]0.0000[/#800000] 秒.",
                                        }));
}

TEST(Summary, ElapsedTimeHasFourDecimalsRoundedToNearest) {
  const struct {
    double seconds;
    const char* shown;
  } cases[] = {{2.5, "2.5000"}, {12.34567, "12.3457"}, {0.00004, "0.0000"}, {0.00005001, "0.0001"}, {0, "0.0000"}};
  for (const auto& c : cases) {
    scan_totals t;
    t.time3 = c.seconds;
    EXPECT_EQ(summary_messages(t).back(),
              std::string("[#0000FF]总耗时为：[/#0000FF][#800000]") + c.shown + "[/#800000] 秒.");
  }
}

}  // namespace
}  // namespace veskador
