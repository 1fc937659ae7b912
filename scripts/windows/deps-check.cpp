// SPDX-License-Identifier: MIT
// Links one call into every codec library of the Windows prefix, the way the
// program links them (static, flags from `pkg-config --static`), and checks
// that each answers: build-deps compiles it after the last step and runs it
// under Wine. Prints one line per library, then "ok" when all answered.
#include <gif_lib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>
// Calls into each library in turn and compares the answer with a fixed version, a header constant
// or a known result. A failed check is printed and counted but does not stop the run, so one run
// reports on them all; the count then decides the exit status. The macro must come before lcms2.h,
// which otherwise uses the register keyword that C++17 removed.
#define CMS_NO_REGISTER_KEYWORD 1
#include <lcms2.h>
#include <libheif/heif.h>
#include <libraw/libraw.h>
#include <openjpeg.h>
#include <png.h>
#include <stdio.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/mux.h>
#include <zlib.h>

#include <jpeglib.h>

#include <fmt/format.h>

#include <cstring>
#include <string>

namespace {

int failures = 0;

// The label is built before the call, so a version function used in it runs even when the check
// fails.
void expect(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "yes" : "NO ", what.c_str());
  if (!ok) ++failures;
}

}  // namespace

int main() {
  expect(std::strcmp(zlibVersion(), ZLIB_VERSION) == 0, fmt::format("zlib {}", zlibVersion()));
  jpeg_error_mgr jerr;
  // jpeg_std_error returns the pointer it was given, so equality shows that the call was linked
  // and ran. The number printed comes from the header alone.
  expect(jpeg_std_error(&jerr) == &jerr, fmt::format("libjpeg {}", JPEG_LIB_VERSION));
  expect(std::strcmp(png_get_libpng_ver(nullptr), PNG_LIBPNG_VER_STRING) == 0,
         fmt::format("libpng {}", png_get_libpng_ver(nullptr)));
  // Versions are packed a byte per part, so 0x010204 is 1.2.4. Decoder, demuxer and muxer are
  // separate libraries and are asked separately.
  expect(WebPGetDecoderVersion() == 0x010204 && WebPGetDemuxVersion() == 0x010204 && WebPGetMuxVersion() == 0x010204,
         fmt::format("libwebp {:06x}", WebPGetDecoderVersion()));
  // The version text runs over several lines, hence the substring search and the cut to 20
  // characters.
  expect(std::strstr(TIFFGetVersion(), "4.5.0") != nullptr, fmt::format("libtiff {:.20}", TIFFGetVersion()));
  expect(std::strcmp(GifErrorString(D_GIF_ERR_NOT_GIF_FILE), "Data is not in GIF format") == 0,
         fmt::format("giflib {}.{}.{}", GIFLIB_MAJOR, GIFLIB_MINOR, GIFLIB_RELEASE));
  expect(std::strcmp(opj_version(), "2.5.0") == 0, fmt::format("openjpeg {}", opj_version()));
  expect(fmt::format("{:>5}", 42) == "   42", fmt::format("fmt {}", FMT_VERSION));
  expect(cmsGetEncodedCMMversion() == 2140, fmt::format("lcms2 {}", cmsGetEncodedCMMversion()));
  void* runner = JxlThreadParallelRunnerCreate(nullptr, 2);
  // libjxl packs its version as major * 1000000 + minor * 1000 + patch, so 7000 is 0.7.0. The
  // runner comes from its separate threads library.
  expect(JxlDecoderVersion() == 7000 && runner != nullptr, fmt::format("libjxl {}", JxlDecoderVersion()));
  JxlThreadParallelRunnerDestroy(runner);
  // The version alone would not show which codecs were built in, so both decoders are asked for by
  // name.
  expect(std::strcmp(heif_get_version(), "1.15.1") == 0 && heif_have_decoder_for_format(heif_compression_HEVC) &&
             heif_have_decoder_for_format(heif_compression_AV1),
         fmt::format("libheif {} with HEVC and AV1 decoders", heif_get_version()));
  char not_raw[] = "not a raw file";
  libraw_data_t* raw = libraw_init(0);
  // The null test comes first so that short-circuiting keeps a failed init away from the open
  // call. That call passes only if the text is refused.
  expect(raw != nullptr && libraw_versionNumber() == LIBRAW_MAKE_VERSION(0, 21, 4) &&
             libraw_open_buffer(raw, not_raw, sizeof not_raw) != LIBRAW_SUCCESS,
         fmt::format("libraw_r {}", libraw_version()));
  if (raw != nullptr) libraw_close(raw);
  // Evaluates a matcher on a value, 1 < 2, so that googlemock is exercised as well as googletest.
  expect(::testing::UnitTest::GetInstance() != nullptr && ::testing::Matches(::testing::Lt(2))(1),
         "googletest and googlemock");
  if (failures != 0) return 1;
  std::printf("ok\n");
  return 0;
}
