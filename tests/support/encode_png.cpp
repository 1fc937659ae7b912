// encode_png: PNG fixtures written with libpng's own writer.

#include <png.h>

#include <csetjmp>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoders.hpp"

namespace veskador::testing {
namespace {

// State the libpng callbacks reach; outlives any longjmp.
struct writer {
  png_structp png = nullptr;
  png_infop info = nullptr;
  bytes out;
  // Pointers into the picture's samples, not copies, so the picture must outlive the writing.
  std::vector<png_bytep> rows;
  std::vector<png_color> colours;
  std::vector<png_byte> alpha;
  png_text text{};
  // Carries a libpng error out of write(), so that encode_png can throw from an ordinary frame.
  bool failed = false;

  writer() = default;
  writer(const writer&) = delete;
  writer& operator=(const writer&) = delete;
  // Runs on every exit from encode_png, also when info is still null; libpng accepts null pointers
  // here.
  ~writer() { png_destroy_write_struct(&png, &info); }
};

// Maps the format to PNG's colour type. encode_png calls it before creating any libpng state, so
// CMYK is refused with nothing to release.
int colour_type(pixel_format format) {
  switch (format) {
    case pixel_format::grey:
      return PNG_COLOR_TYPE_GRAY;
    case pixel_format::grey_alpha:
      return PNG_COLOR_TYPE_GRAY_ALPHA;
    case pixel_format::rgb:
      return PNG_COLOR_TYPE_RGB;
    case pixel_format::rgba:
      return PNG_COLOR_TYPE_RGB_ALPHA;
    case pixel_format::palette:
      return PNG_COLOR_TYPE_PALETTE;
    case pixel_format::cmyk:
      break;
  }
  throw std::invalid_argument("encode_png: PNG has no CMYK");
}

// Writes the picture; no locals with destructors (libpng may longjmp).
void write(writer& w, const picture& pic, const png_options& options, int type) {
  // libpng reports an error in the calls below by jumping back here, where setjmp then returns
  // non-zero. The jump needs this frame to be still active, so the writing calls stay inside this
  // function.
  if (setjmp(png_jmpbuf(w.png)) != 0) {
    w.failed = true;
    return;
  }
  png_set_write_fn(
      w.png, &w,
      [](png_structp png, png_bytep data, png_size_t size) {
        // The pointer given to png_set_write_fn comes back through png_get_io_ptr; that is how the
        // output reaches w.out.
        auto* self = static_cast<writer*>(png_get_io_ptr(png));
        self->out.insert(self->out.end(), data, data + size);
      },
      [](png_structp) {});
  png_set_compression_level(w.png, options.compression_level);
  png_set_IHDR(w.png, w.info, pic.shape.width, pic.shape.height, pic.shape.bit_depth, type,
               options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!w.colours.empty()) png_set_PLTE(w.png, w.info, w.colours.data(), static_cast<int>(w.colours.size()));
  if (!w.alpha.empty()) png_set_tRNS(w.png, w.info, w.alpha.data(), static_cast<int>(w.alpha.size()), nullptr);
  if (options.text_chunk) png_set_text(w.png, w.info, &w.text, 1);
  // Writes the header chunks from what info holds by now, so the palette, transparency and text
  // must be set above.
  png_write_info(w.png, w.info);
  // The samples come one per byte; without this, libpng would take the rows as already packed.
  if (pic.shape.bit_depth < 8) png_set_packing(w.png);
  // Takes all rows at once and runs the Adam7 passes itself when the picture is interlaced.
  png_write_image(w.png, w.rows.data());
  png_write_end(w.png, nullptr);
}

}  // namespace

bytes encode_png(const picture& pic, const png_options& options) {
  const int type = colour_type(pic.shape.format);
  writer w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (w.png == nullptr) throw std::runtime_error("encode_png: libpng could not start");
  w.info = png_create_info_struct(w.png);
  if (w.info == nullptr) throw std::runtime_error("encode_png: libpng could not start");

  const std::size_t row = *row_size(pic.shape);
  // The row pointers below are computed from the shape alone, so a short sample vector would send
  // libpng past its end.
  if (pic.samples.size() != row * pic.shape.height) throw std::invalid_argument("encode_png: sample count");
  // libpng wants writable row pointers; it does not change the rows.
  auto* samples = const_cast<std::uint8_t*>(pic.samples.data());
  for (std::uint32_t y = 0; y < pic.shape.height; ++y) w.rows.push_back(samples + row * y);

  const auto& palette = pic.shape.palette;
  std::size_t alpha_count = 0;
  for (std::size_t i = 0; i + 3 < palette.size(); i += 4) {
    w.colours.push_back({palette[i], palette[i + 1], palette[i + 2]});
    w.alpha.push_back(palette[i + 3]);
    // Remembers the length up to the last entry that is not opaque. Alphas 255, 0, 255, 255 give
    // 2, so tRNS holds 255, 0; PNG treats palette entries beyond it as opaque. A wholly opaque
    // palette gives 0, and write() then leaves the chunk out.
    if (palette[i + 3] != 255) alpha_count = i / 4 + 1;
  }
  w.alpha.resize(alpha_count);  // tRNS only as long as needed

  static char key[] = "Comment";
  static char value[] = "written for a test";
  w.text.compression = PNG_TEXT_COMPRESSION_NONE;
  w.text.key = key;
  w.text.text = value;

  write(w, pic, options, type);
  // Thrown here, after write() has returned, so w is destroyed by normal unwinding.
  if (w.failed) throw std::runtime_error("encode_png: libpng failed");
  return std::move(w.out);
}

}  // namespace veskador::testing
