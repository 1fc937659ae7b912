// SPDX-License-Identifier: MIT
// Which lines on standard error are the codec libraries' diagnostics of a
// damaged file, and the filter that drops them from the stream and passes
// everything else unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogue/stderr_filter.hpp"

namespace veskador {
namespace {

TEST(StderrFilter, DropsTheLibrariesDiagnosticsAndNothingElse) {
  const std::vector<std::string> dropped = {
      // libjxl, as Debian's build and a build with absolute paths write it
      "./lib/jxl/decode.cc:2143: missing input",
      "./lib/jxl/modular/encoding/encoding.cc:616: JXL_RETURN_IF_ERROR code=1: dec_status",
      "/root/.cache/src/jpeg-xl/lib/jxl/field_encodings.h:126: JXL_FAILURE: Invalid value 5 for TransferFunction",
      "C:\\src\\libjxl\\lib\\threads\\thread_parallel_runner.cc:7: JXL_FAILURE: x",
      "lib/jxl/fields.cc:619: Skipping 64-bit extension(s)",
      // dav1d
      "Error parsing OBU data",
      "Error parsing sequence header",
      "Error parsing frame header",
      "Unknown OBU type 11 of size 2595",
      "Unknown Metadata OBU type 7",
      "Overrun in OBU bit buffer into next OBU",
      "Frame size 70000x70000 exceeds limit 268435456",
      "Compiled without support for 12-bit decoding",
      "Malformed ITU-T T.35 metadata message format",
      "Failed to wrap picture: Cannot allocate memory",
      "Input validation check 'in->data == NULL || in->sz' failed in dav1d_send_data!",
      // libde265
      "SPS error: CB alignment",
      "SPS error: bitdepth C not in [8;16]",
      "SPS error: transform hierarchy depth (intra) > CTB size - min TB size",
  };
  const std::vector<std::string> passed = {
      // libjxl's failed checks come just before it aborts
      "./lib/jxl/dec_group.cc:300: JXL_CHECK: num_nzeroes == 0",
      "./lib/jxl/image.cc:20: JXL_ABORT: Invalid plane",
      "./lib/jxl/ans_common.h:44: JXL_ASSERT: x < 4",
      "./lib/jxl/dec_ans.h:120: JXL_DASSERT: y",
      // sanitizers' reports, about any file
      "./lib/jxl/decode.cc:2143:12: runtime error: signed integer overflow",
      "    #3 0x7f2a in JxlDecoderProcessInput ./lib/jxl/decode.cc:2143",
      "==4242==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x602000000011",
      "SUMMARY: AddressSanitizer: heap-buffer-overflow ./lib/jxl/decode.cc:2143 in f",
      // the C and C++ libraries before an abort
      "free(): double free detected in tcache 2",
      "terminate called after throwing an instance of 'std::bad_alloc'",
      // other paths and near misses
      "src/formats/jxl.cpp:80: missing input",
      "mylib/jxl/decode.cc:1: missing input",
      "./lib/jxl/decode.cpp:1: missing input",
      "Error parsing OBU data!",
      " Error parsing OBU data",
      "error parsing OBU data",
      "Unknown OBU type x of size 2",
      "Unknown OBU type 11 of size 2595 and more",
      "Input validation check 'x' failed in dav1d_send_data! and more",
      "Picture already allocated!",
      "Input validation check 'c != NULL' failed in veskador_decode!",
      "SPS error: something else",
      "",
  };
  for (const std::string& line : dropped) EXPECT_TRUE(is_library_diagnostic(line)) << line;
  for (const std::string& line : passed) EXPECT_FALSE(is_library_diagnostic(line)) << line;
}

// `input` through a filter in pieces of `size` bytes, then its end.
std::string filtered(const std::string& input, std::size_t size) {
  stderr_filter filter;
  std::string out;
  for (std::size_t at = 0; at < input.size(); at += size) out += filter.pass(input.substr(at, size));
  return out + filter.finish();
}

TEST(StderrFilter, TakesTheStreamInPiecesOfAnySize) {
  const struct {
    std::string input, output;
  } cases[] = {
      {"before\n./lib/jxl/decode.cc:2143: missing input\nError parsing OBU data\nSPS error: CB alignment\nafter\n",
       "before\nafter\n"},
      // Windows' text mode
      {"Error parsing OBU data\r\nSPS error: CB alignment\r\nkept\r\n", "kept\r\n"},
      // A libjxl text with a line break of its own leaves an empty line;
      // empty lines elsewhere are kept.
      {"./lib/jxl/field_encodings.h:126: JXL_FAILURE: Invalid value 5 for TransferFunction\n\n\nError parsing OBU "
       "data\n\nx\n\n",
       "\n\nx\n\n"},
      // A last line without its line break, as a dying process leaves it.
      {"==1==ERROR: AddressSanitizer: SEGV\n==1==ABORTING", "==1==ERROR: AddressSanitizer: SEGV\n==1==ABORTING"},
      {"Error parsing OBU data", "Error parsing OBU data"},
  };
  for (const auto& c : cases) {
    for (std::size_t size : {std::size_t{1}, std::size_t{5}, c.input.size()}) {
      EXPECT_EQ(filtered(c.input, size), c.output) << c.input << " in pieces of " << size;
    }
  }
}

TEST(StderrFilter, ALineLongerThanAnyDiagnosticIsNotHeldBack) {
  stderr_filter filter;
  const std::string long_line(stderr_filter::max_held + 1, 'x');
  EXPECT_EQ(filter.pass("./lib/jxl/decode.cc:2143: missing input\n"), "");
  EXPECT_EQ(filter.pass(long_line), long_line);
  EXPECT_EQ(filter.pass("yz"), "yz");
  // The empty line after it is no part of the libjxl line before it.
  EXPECT_EQ(filter.pass("\n\nError parsing OBU data\nnext"), "\n\n");
  EXPECT_EQ(filter.finish(), "next");
}

}  // namespace
}  // namespace veskador
