// SPDX-License-Identifier: MIT
// stderr_filter: the codec libraries' diagnostics kept off the console.
//
// For many damaged files, libjxl ("./lib/jxl/decode.cc:2143: missing
// input"), dav1d through libheif ("Error parsing OBU data") and libde265
// ("SPS error: CB alignment") write a line to standard error, which is the
// console the dialogue runs in. The program reports such files itself
// ("读取失败"), so those lines are dropped. Everything else written to
// standard error passes unchanged: a sanitizer's report, the C library's
// message before an abort, a library's own failed check (libjxl's
// "JXL_CHECK", "JXL_ASSERT", "JXL_DASSERT" and "JXL_ABORT" lines, written
// just before it aborts).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veskador {

// Whether `line` (without its line break, a "\r" before it removed) is one
// of the diagnostics the libraries write for a damaged file:
//   - libjxl: "<path>:<line>: <text>", the path inside its lib/jxl/ or
//     lib/threads/ folder and ending in ".cc" or ".h", the text not a failed
//     check (see above);
//   - dav1d: the messages of its log for a damaged stream ("Error parsing
//     OBU data", "Unknown OBU type 11 of size 2595", "Frame size 9x9 exceeds
//     limit 8", ...) and its report of an empty buffer handed to it
//     ("Input validation check '...' failed in dav1d_send_data!");
//   - libde265: its "SPS error: ..." lines.
bool is_library_diagnostic(std::string_view line);

// Standard error's bytes in, the same bytes out less the lines that
// is_library_diagnostic picks. Some of libjxl's texts end with a line break
// of their own: the empty line that follows such a line goes with it.
class stderr_filter {
 public:
  // Takes the next bytes written, in pieces of any size, and returns what
  // may be passed on now. A line is held back until its line break, or
  // until it is longer than any diagnostic (max_held bytes); from then on
  // the rest of it passes as it comes.
  std::string pass(std::string_view bytes);
  // At the end of the output: the line still held back, if any (a last line
  // without a line break, as a process that dies mid-line leaves it). It is
  // never dropped.
  std::string finish();

  static constexpr std::size_t max_held = 4096;

 private:
  std::string held_;           // the current line so far
  bool passing_ = false;       // the current line is too long to be held
  bool after_libjxl_ = false;  // the last line was a dropped libjxl line
};

// Sends this process's standard error through a stderr_filter from now on,
// for the rest of the process. Call at start-up, before any thread starts;
// calls after the first do nothing. If it cannot be set up, standard error
// stays as it was.
// Implemented per platform: POSIX forks a filter process that reads a pipe
// (so what a dying process writes last still gets out) and ends when the
// program has ended, before it at a normal exit; Windows runs the filter on
// a thread.
void filter_standard_error();

}  // namespace veskador
