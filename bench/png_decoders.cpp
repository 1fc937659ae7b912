// png_decoders: times libspng against libpng decoding the same PNG files,
// row by row in each file's own pixel format, to pick the PNG decoder.
// Standalone; not part of the project build. Build and run:
//
//   g++ -std=c++20 -O2 -Wall -Wextra -o /tmp/png_decoders bench/png_decoders.cpp $(pkg-config --cflags --libs spng libpng)
//   /tmp/png_decoders [-n RUNS] [-l spng|png] FILE.png...
//
// For every file it prints the best-of-RUNS time of each library (the timed
// runs only decode; one extra untimed run compares checksums of the rows,
// which differ for interlaced files since libspng hands over the rows of
// each pass). -l limits the run to one library (for timing whole processes
// from outside).

#include <png.h>
#include <spng.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;
using clock_type = std::chrono::steady_clock;

bytes read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool checksum = false;  // off while timing

std::uint64_t mix(std::uint64_t sum, const std::uint8_t* row, std::size_t size) {
  if (!checksum) return sum;
  for (std::size_t i = 0; i < size; ++i) sum = sum * 31 + row[i];
  return sum;
}

// libspng, progressive, the PNG's own format. Returns false on error.
bool decode_spng(const bytes& data, std::uint64_t& sum) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx || spng_set_png_buffer(ctx.get(), data.data(), data.size()) != 0) return false;
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  std::size_t out_size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &out_size) != 0) return false;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || ihdr.height == 0) return false;
  if (spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE) != 0) return false;
  bytes row(out_size / ihdr.height);
  int ret = 0;
  do {
    ret = spng_decode_row(ctx.get(), row.data(), row.size());
    if (ret == 0 || ret == SPNG_EOI) sum = mix(sum, row.data(), row.size());
  } while (ret == 0);
  return ret == SPNG_EOI;
}

// libpng, png_read_row with no transforms but interlace handling.
bool decode_libpng(const bytes& data, std::uint64_t& sum) {
  struct reader {
    const bytes* data;
    std::size_t pos;
  } state{&data, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  bytes row;
  if (info && setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &state, [](png_structp p, png_bytep out, png_size_t size) {
      auto* s = static_cast<reader*>(png_get_io_ptr(p));
      if (size > s->data->size() - s->pos) png_error(p, "short read");
      std::memcpy(out, s->data->data() + s->pos, size);
      s->pos += size;
    });
    png_read_info(png, info);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    row.resize(png_get_rowbytes(png, info));
    const png_uint_32 height = png_get_image_height(png, info);
    for (int pass = 0; pass < passes; ++pass) {
      for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row.data(), nullptr);
        if (pass == passes - 1) sum = mix(sum, row.data(), row.size());
      }
    }
    png_read_end(png, nullptr);
    ok = true;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

double best_seconds(bool (*decode)(const bytes&, std::uint64_t&), const bytes& data, int runs,
                    std::uint64_t& sum, bool& ok) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    sum = 0;
    const auto start = clock_type::now();
    ok = decode(data, sum);
    const double s = std::chrono::duration<double>(clock_type::now() - start).count();
    if (s < best) best = s;
  }
  checksum = true;
  sum = 0;
  decode(data, sum);
  checksum = false;
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string only;
  int first = 1;
  while (first + 1 < argc && argv[first][0] == '-') {
    if (std::strcmp(argv[first], "-n") == 0) runs = std::atoi(argv[first + 1]);
    if (std::strcmp(argv[first], "-l") == 0) only = argv[first + 1];
    first += 2;
  }
  double total_spng = 0, total_png = 0;
  for (int i = first; i < argc; ++i) {
    const bytes data = read_file(argv[i]);
    std::uint64_t sum_spng = 0, sum_png = 0;
    bool ok_spng = true, ok_png = true;
    double t_spng = 0, t_png = 0;
    if (only.empty() || only == "spng") t_spng = best_seconds(decode_spng, data, runs, sum_spng, ok_spng);
    if (only.empty() || only == "png") t_png = best_seconds(decode_libpng, data, runs, sum_png, ok_png);
    total_spng += t_spng;
    total_png += t_png;
    std::printf("%-28s spng %8.2f ms%s  libpng %8.2f ms%s  %s\n", argv[i], t_spng * 1e3, ok_spng ? "" : " FAIL",
                t_png * 1e3, ok_png ? "" : " FAIL", sum_spng == sum_png ? "same rows" : "rows differ");
  }
  std::printf("total (best of %d each)       spng %8.2f ms    libpng %8.2f ms  ratio spng/libpng %.3f\n", runs,
              total_spng * 1e3, total_png * 1e3, total_png > 0 ? total_spng / total_png : 0.0);
  return 0;
}
