/*
 * Compresses an 8-bit grey or RGB picture to a JPEG in memory with libjpeg. The picture's shape
 * fills the compressor's fields, its rows go in one at a time, and the finished stream is copied
 * into the returned vector.
 */
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include <stdexcept>

#include "encoders.hpp"

namespace veskador::testing {

bytes encode_jpeg(const picture& pic, int quality, bool progressive) {
  const bool grey = pic.shape.format == pixel_format::grey;
  if ((!grey && pic.shape.format != pixel_format::rgb) || pic.shape.bit_depth != 8)
    throw std::invalid_argument("encode_jpeg: 8-bit grey or RGB only");
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);  // the test aborts on errors: fine here
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = pic.shape.width;
  cinfo.image_height = pic.shape.height;
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  // Reads in_color_space, so that must be set first; the quality and progression calls then change
  // these defaults.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t row = *row_size(pic.shape);
  // jpeg_write_scanlines advances next_scanline, which serves as the loop counter.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {const_cast<JSAMPLE*>(pic.samples.data() + cinfo.next_scanline * row)};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  bytes out(buffer, buffer + size);
  // jpeg_mem_dest allocates the buffer with malloc and leaves it to the caller, even after the
  // compressor is destroyed.
  std::free(buffer);
  return out;
}

}  // namespace veskador::testing
