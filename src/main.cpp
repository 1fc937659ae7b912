// SPDX-License-Identifier: MIT
// veskador: removes duplicate pictures from a folder tree.
//
// The whole dialogue: banner, one folder path, the scan, its summary, one
// closing line. No arguments, configuration or environment are read.
#include <cstdio>
#include <filesystem>

#include "console/console.hpp"
#include "console/terminal.hpp"
#include "dialogue/banner.hpp"
#include "dialogue/stderr_filter.hpp"
#include "dialogue/summary.hpp"
#include "files/cloud_files.hpp"
#include "files/input_file.hpp"
#include "files/open_folder.hpp"
#include "platform/allocator.hpp"
#include "scan/scan.hpp"

int main() {
  using namespace veskador;
  filter_standard_error();  // first: no thread may run yet (on POSIX it ran before main)
  prepare_allocator();
  allow_many_open_folders();
  expose_cloud_placeholders();
  const bool terminal = prepare_terminal();
  // Into a pipe or a file the lines go out in large blocks; at a terminal
  // each line as soon as it is written. Prompts and the end flush.
  static char output_buffer[1 << 16];
  if (!terminal) std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  console out(stdout, terminal);

  out.message(banner_message());
  out.prompt("输入图片文件夹路径,例如 D:\\wexora\\tupian:");
  const auto line = read_native_line();
  if (!line) {
    // Input ended without a path: finish the prompt's line and stop.
    out.plain_line("");
    out.flush();
    return 0;
  }

  const std::filesystem::path path(*line);
  if (names_nothing(path)) {
    out.message("抱歉，没有这个路径！");
  } else {
    const scan_totals totals = scan_folder(path, out);
    for (const std::string& message : summary_messages(totals)) out.message(message);
  }

  out.prompt("按任意键结束!!!");
  read_native_line();
  out.flush();
  return 0;
}
