/*
 * Encodes pictures with libwebp: still or animated without loss through the advanced interface,
 * and lossy through the one-call encoder. The two lossless paths share one configuration and one
 * import step. Memory that libwebp allocates is tied to a unique_ptr whose deleter calls the
 * matching release function, so a throw halfway frees it too.
 */
#include <webp/encode.h>
#include <webp/mux.h>

#include <memory>
#include <stdexcept>

#include "encoders.hpp"

namespace veskador::testing {
namespace {

// Frees the pixel buffers the picture holds, not the struct itself, which is a local of the
// encoding function. The writer and data releasers work the same way.
struct picture_releaser {
  void operator()(WebPPicture* pic) const { WebPPictureFree(pic); }
};

struct writer_releaser {
  void operator()(WebPMemoryWriter* writer) const { WebPMemoryWriterClear(writer); }
};

struct anim_encoder_deleter {
  void operator()(WebPAnimEncoder* encoder) const { WebPAnimEncoderDelete(encoder); }
};

// The lossy encoder's output comes from libwebp's allocator, so it goes back through WebPFree.
struct output_freer {
  void operator()(std::uint8_t* output) const { WebPFree(output); }
};

struct data_releaser {
  void operator()(WebPData* data) const { WebPDataClear(data); }
};

// Lossless settings that keep the colour under fully transparent pixels.
WebPConfig lossless_config() {
  WebPConfig config;
  if (!WebPConfigInit(&config)) throw std::runtime_error("WebPConfigInit failed");
  config.lossless = 1;
  // Without this the encoder may change the colour of fully transparent pixels to compress better,
  // and a comparison of all four channels would fail.
  config.exact = 1;
  // For lossless output this sets the effort spent on size, not the loss.
  config.quality = 75;
  config.method = 4;
  return config;
}

// Loads `pic` (8-bit RGB or RGBA) into `target`, which must be initialised.
void import(const picture& pic, WebPPicture& target) {
  // Selects ARGB storage before the import; otherwise the pixels would be converted to YUV, which
  // loses colour. The width and height must also be set first, as the import allocates by them.
  target.use_argb = 1;
  target.width = static_cast<int>(pic.shape.width);
  target.height = static_cast<int>(pic.shape.height);
  const int stride = static_cast<int>(*row_size(pic.shape));
  int ok = 0;
  if (pic.shape.format == pixel_format::rgb) {
    ok = WebPPictureImportRGB(&target, pic.samples.data(), stride);
  } else if (pic.shape.format == pixel_format::rgba) {
    ok = WebPPictureImportRGBA(&target, pic.samples.data(), stride);
  } else {
    throw std::invalid_argument("WebP fixtures are 8-bit RGB or RGBA");
  }
  if (!ok) throw std::runtime_error("WebPPictureImport failed");
}

}  // namespace

bytes encode_webp_lossless(const picture& pic) {
  WebPConfig config = lossless_config();
  WebPPicture target;
  if (!WebPPictureInit(&target)) throw std::runtime_error("WebPPictureInit failed");
  // Taken before the import, which can throw after it has allocated.
  const std::unique_ptr<WebPPicture, picture_releaser> release_picture(&target);
  import(pic, target);

  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  const std::unique_ptr<WebPMemoryWriter, writer_releaser> release_writer(&writer);
  // WebPEncode hands its output to this function in pieces, and the function finds the memory
  // writer through custom_ptr.
  target.writer = WebPMemoryWrite;
  target.custom_ptr = &writer;
  if (!WebPEncode(&config, &target)) throw std::runtime_error("WebPEncode failed");
  // Copies the bytes out before release_writer clears them.
  return bytes(writer.mem, writer.mem + writer.size);
}

bytes encode_webp_animation(const std::vector<picture>& frames) {
  if (frames.empty()) throw std::invalid_argument("encode_webp_animation needs a frame");
  // The first frame's size becomes the canvas size for the whole animation.
  const image_shape& shape = frames.front().shape;
  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options)) throw std::runtime_error("WebPAnimEncoderOptionsInit failed");
  const std::unique_ptr<WebPAnimEncoder, anim_encoder_deleter> encoder(
      WebPAnimEncoderNew(static_cast<int>(shape.width), static_cast<int>(shape.height), &options));
  if (!encoder) throw std::runtime_error("WebPAnimEncoderNew failed");

  const WebPConfig config = lossless_config();
  int timestamp = 0;
  for (const picture& frame : frames) {
    WebPPicture target;
    if (!WebPPictureInit(&target)) throw std::runtime_error("WebPPictureInit failed");
    const std::unique_ptr<WebPPicture, picture_releaser> release_picture(&target);
    import(frame, target);
    // The timestamp is the frame's start in milliseconds, so a frame's duration comes from the
    // next call.
    if (!WebPAnimEncoderAdd(encoder.get(), &target, timestamp, &config)) {
      throw std::runtime_error("WebPAnimEncoderAdd failed");
    }
    timestamp += 100;
  }
  // A null frame ends the animation and gives the last frame its duration. Three frames start at
  // 0, 100 and 200, and this call passes 300.
  if (!WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp, nullptr)) {
    throw std::runtime_error("WebPAnimEncoderAdd (end) failed");
  }
  WebPData assembled;
  WebPDataInit(&assembled);
  const std::unique_ptr<WebPData, data_releaser> release_data(&assembled);
  if (!WebPAnimEncoderAssemble(encoder.get(), &assembled)) throw std::runtime_error("WebPAnimEncoderAssemble failed");
  // The result is a copy, so the assembled data can be cleared on return.
  return bytes(assembled.bytes, assembled.bytes + assembled.size);
}

bytes encode_webp_lossy(const picture& pic, int quality) {
  std::uint8_t* output = nullptr;
  const std::size_t size =
      WebPEncodeRGB(pic.samples.data(), static_cast<int>(pic.shape.width), static_cast<int>(pic.shape.height),
                    static_cast<int>(*row_size(pic.shape)), static_cast<float>(quality), &output);
  // The simple encoder signals failure by a size of 0 and gives no further reason.
  if (size == 0) throw std::runtime_error("WebPEncodeRGB failed");
  const std::unique_ptr<std::uint8_t, output_freer> owned(output);
  return bytes(output, output + size);
}

}  // namespace veskador::testing
