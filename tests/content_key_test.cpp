// What makes two files one picture: the three answers of content_key, the
// key's form, and which differences it must and must not see.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "content_key.hpp"
#include "digest.hpp"
#include "encoders.hpp"
#include "formats/jpeg.hpp"
#include "recording_sink.hpp"
#include "temp_dir.hpp"

// A change staged in the middle of reading a file: the first read of the
// file with inode `staged_inode` that does not start at its beginning (so
// after the sniffed head) first runs `staged_change`.
namespace {
// Empty means that read() passes straight through. The hook empties it as it fires, so one
// assignment stages one change at most; a test that sets it also clears it afterwards, in case no
// read fired it.
std::function<void()> staged_change;
// read() is given a descriptor and no path, so the file is recognised by its inode. The value
// counts only while staged_change is set.
ino_t staged_inode = 0;
}  // namespace

// Allocations larger than this fail, as they do when memory runs out.
std::size_t largest_allocation = SIZE_MAX;

// The single place where operator new and new[] get memory. The limit applies to one request, not
// to the sum of them, and a direct malloc call does not meet it.
void* allocate(std::size_t size) {
  if (size > largest_allocation) throw std::bad_alloc();
  // malloc(0) may return null, which would look like exhausted memory here, while operator new
  // must return a real pointer even for size 0; hence the request for one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

// This program's read() stands in for the C library's, which it calls.
extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  using read_function = ssize_t (*)(int, void*, size_t);
  // RTLD_NEXT finds the definition of read that comes after this one in the search order; a plain
  // call to read here would recurse without end. The lookup runs once, on the first call.
  static const auto real_read = reinterpret_cast<read_function>(dlsym(RTLD_NEXT, "read"));
  struct stat st;
  // With nothing staged the first test ends the check, so ordinary reads cost no extra system
  // calls. lseek with offset 0 reports the position without moving it, and gives -1 for a pipe or
  // socket, which is not greater than 0.
  if (staged_change && fstat(fd, &st) == 0 && st.st_ino == staged_inode && lseek(fd, 0, SEEK_CUR) > 0) {
    // The change is taken out and the global cleared before it runs, because the change may itself
    // read the file and would otherwise start again from inside itself. The explicit nullptr is
    // needed since a moved-from std::function is not guaranteed to be empty.
    const std::function<void()> change = std::move(staged_change);
    staged_change = nullptr;
    change();
  }
  return real_read(fd, buffer, count);
}

// This program's allocation functions, with the limit above.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// Memory from allocate comes from malloc, so all four forms of delete must hand it to free. The
// sized forms ignore the size, which free does not need.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace veskador::testing {
namespace {

namespace fs = std::filesystem;

// For data that must yield a key. A failure is recorded without stopping the test, since a
// function that returns a value cannot use ASSERT, and the caller then compares whatever key was
// left.
image_key key_of(const bytes& data) {
  image_key key;
  const status s = key_of_data(data, key);
  EXPECT_TRUE(s.is_ok()) << s.message();
  return key;
}

// GoogleTest builds a new fixture object per test, so no test sees another's files. Tests that
// work on bytes in memory use key_of and plain TEST instead.
class ContentKeyTest : public ::testing::Test {
 protected:
  fs::path put(const std::string& name, const bytes& data) {
    const fs::path path = dir_.path() / name;
    write_file(path, data);
    return path;
  }
  temp_dir dir_;
};

// Covers both ways to be no image: contents that are not an acceptable picture, and entries that
// are not regular files. Most carry picture extensions, so a name alone must not be enough.
TEST_F(ContentKeyTest, NotAnImage) {
  const bytes jpeg = encode_jpeg(make_picture(16, 16, pixel_format::rgb), 90);
  // A JPEG whose frame header claims 65000 x 65000 pixels.
  bytes bomb = jpeg;
  // Starts behind the two-byte start marker and looks for FF C0, the baseline frame header. The
  // bound keeps the furthest byte written, i + 8, inside the data.
  for (std::size_t i = 2; i + 9 < bomb.size(); ++i) {
    if (bomb[i] == 0xFF && bomb[i + 1] == 0xC0) {
      // Height is stored at i + 5 and i + 6, width at i + 7 and i + 8, high byte first: 0xFD * 256
      // + 0xE8 = 64768 + 232 = 65000.
      bomb[i + 5] = bomb[i + 7] = 0xFD;
      bomb[i + 6] = bomb[i + 8] = 0xE8;
      break;
    }
  }
  std::vector<fs::path> paths = {put("empty.png", {}), put("photo.jpg", bytes{'t', 'e', 'x', 't', '\n'}),
                                 put("bomb.jpg", bomb), dir_.path()};
  const fs::path fifo = dir_.path() / "pipe.jpg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no writer: opening it must not wait
  paths.push_back(fifo);
  const fs::path socket_path = dir_.path() / "socket.jpg";
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  paths.push_back(socket_path);

  for (const fs::path& path : paths) {
    const key_answer a = content_key(path);
    EXPECT_EQ(a.what, key_answer::kind::not_an_image) << path << " " << a.reason.message();
  }
  close(sock);
}

// Unlike the cases of NotAnImage, these may be pictures that just could not be read. The key must
// stay empty, or part of a digest could be taken for the key of a picture.
TEST_F(ContentKeyTest, UnreadableNeverGetsAKey) {
  const bytes jpeg = encode_jpeg(make_picture(64, 64, pixel_format::rgb), 90);
  // The first argument is the target, which is never created, so the link itself exists but leads
  // nowhere.
  fs::create_symlink(dir_.path() / "nowhere.jpg", dir_.path() / "dangling.jpg");
  const fs::path paths[] = {
      put("truncated.jpg", bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2))),
      dir_.path() / "dangling.jpg",
      dir_.path() / "missing.jpg",
  };
  for (const fs::path& path : paths) {
    const key_answer a = content_key(path);
    EXPECT_EQ(a.what, key_answer::kind::unreadable) << path;
    EXPECT_TRUE(a.key.md5.empty()) << path;
  }
}

// Computes the expected key by a second route, decoding into a recording_sink and hashing the
// samples directly, so a change in what content_key hashes shows up here. The .txt name shows that
// the extension plays no part.
TEST_F(ContentKeyTest, KeyIsTheMd5OfTheSamplesWhateverTheName) {
  const picture pic = make_picture(20, 10, pixel_format::rgb);
  const bytes jpeg = encode_jpeg(pic, 90);
  const key_answer a = content_key(put("photo.txt", jpeg));
  ASSERT_EQ(a.what, key_answer::kind::image);

  recording_sink samples;
  // Must be an ASSERT: after a failed decode, frames[0] below might not exist.
  ASSERT_TRUE(decode_jpeg(jpeg, samples).is_ok());
  digest md5(digest::algorithm::md5);
  md5.update(samples.frames[0].samples);
  const auto expected = md5.finish();
  // An MD5 is 16 bytes long, so the first 16 bytes of the result make the 32 hexadecimal digits
  // checked next.
  EXPECT_EQ(a.key.md5, to_hex(std::span(expected).first(16)));
  EXPECT_EQ(a.key.md5.size(), 32u);
  EXPECT_EQ(a.key.md5.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ContentKey, OnePictureInManyContainersIsOneKey) {
  const picture rgb = make_picture(37, 23, pixel_format::rgb);
  const picture rgba = make_picture(37, 23, pixel_format::rgba);
  const picture grey16 = make_picture(37, 23, pixel_format::grey, 16);
  const picture palette = make_picture(37, 23, pixel_format::palette);
  // These options change the bytes of the PNG file but not its samples, so the key must not notice
  // them.
  png_options other;
  other.compression_level = 9;
  other.text_chunk = true;
  other.interlaced = true;
  const struct {
    const char* name;
    std::vector<bytes> files;
  } groups[] = {
      {"rgb",
       {encode_png(rgb), encode_png(rgb, other), encode_bmp(rgb), encode_bmp(rgb, true),
        encode_tiff({rgb}, COMPRESSION_LZW), encode_webp_lossless(rgb)}},
      {"rgba",
       {encode_png(rgba), encode_bmp(rgba), encode_tiff({rgba}, COMPRESSION_ADOBE_DEFLATE),
        encode_webp_lossless(rgba)}},
      {"grey16", {encode_png(grey16), encode_tiff({grey16})}},
      {"palette", {encode_png(palette), encode_bmp(palette), encode_tiff({palette}), encode_gif({palette})}},
  };
  for (const auto& group : groups) {
    const image_key first = key_of(group.files[0]);
    // Comparing with the first file is enough, as equality carries over to the rest. The index in
    // the message counts from 0: "rgb3" is the second BMP.
    for (std::size_t i = 1; i < group.files.size(); ++i) EXPECT_EQ(key_of(group.files[i]), first) << group.name << i;
  }
}

// Lossless JPEG XL and JPEG 2000 files made by the codecs' own encoders
// from a PNG are that PNG's picture; a lossy one is another.
TEST(ContentKey, LosslessFilesFromOtherEncodersMeetThePng) {
  // With -n 3 opj_compress makes three resolutions. Its default of six would halve the 23 rows
  // five times, to less than one row.
  const struct {
    const char* command;
    // The extension matters: opj_compress chooses by it between the JP2 container and the bare
    // codestream.
    const char* output;
    bool lossless;
  } encoders[] = {
      {"cjxl -d 0 {in} {out}", "out.jxl", true},
      {"opj_compress -n 3 -i {in} -o {out}", "out.jp2", true},
      {"opj_compress -n 3 -i {in} -o {out}", "out.j2k", true},
      {"cjxl -d 1 {in} {out}", "out.jxl", false},
  };
  // One picture brings an alpha channel and the other 16-bit samples, two things a conversion
  // could lose.
  for (const picture& pic : {make_picture(37, 23, pixel_format::rgba), make_picture(37, 23, pixel_format::grey, 16)}) {
    const bytes png = encode_png(pic);
    const image_key key = key_of(png);
    for (const auto& encoder : encoders) {
      SCOPED_TRACE(::testing::Message() << encoder.command << " to " << encoder.output << ", channels "
                                        << channel_count(pic.shape.format));
      const bytes file = encode_with_tool(png, "in.png", encoder.command, encoder.output);
      // Stops the test when a tool is missing or fails; otherwise the lossy case would pass on an
      // empty file.
      ASSERT_FALSE(file.empty()) << "encoder failed";
      if (encoder.lossless) {
        EXPECT_EQ(key_of(file), key);
      } else {
        EXPECT_NE(key_of(file), key);
      }
    }
  }
}

// The samples repeat 40, 41, 42, so they depend on the number of pixels and not on the shape: 100
// x 200 and 200 x 100 both give the same 60000 bytes.
picture single_colour(std::uint32_t width, std::uint32_t height) {
  picture pic = make_picture(width, height, pixel_format::rgb);
  for (std::size_t i = 0; i < pic.samples.size(); ++i) pic.samples[i] = static_cast<std::uint8_t>(40 + i % 3);
  return pic;
}

// The md5 alone does not tell these pictures apart, so the rest of the key has to. same_md5 states
// where the samples coincide, which shows that the difference comes from shape, palette or further
// frames.
TEST(ContentKey, PicturesWhoseSamplesMerelyCoincideDiffer) {
  const picture grey = make_picture(30, 20, pixel_format::grey);
  picture grey_as_rgb = make_picture(30, 20, pixel_format::rgb);
  for (std::size_t i = 0; i < grey.samples.size(); ++i)
    for (int c = 0; c < 3; ++c) grey_as_rgb.samples[i * 3 + c] = grey.samples[i];

  const picture palette = make_picture(30, 20, pixel_format::palette, 8, 1);
  picture recoloured = palette;
  // A one-pixel picture is made just for its palette. The indices stay those of the original, so
  // the md5 stays equal while the colours change.
  recoloured.shape.palette = make_picture(1, 1, pixel_format::palette, 8, 2).shape.palette;

  const picture frame1 = make_picture(16, 16, pixel_format::palette, 8, 1);
  const picture frame2 = make_picture(16, 16, pixel_format::palette, 8, 2);
  const picture frame3 = make_picture(16, 16, pixel_format::palette, 8, 3);

  const struct {
    const char* what;
    bytes a, b;
    bool same_md5;
  } pairs[] = {
      {"grey and rgb", encode_png(grey), encode_png(grey_as_rgb), false},
      {"100x200 and 200x100", encode_png(single_colour(100, 200)), encode_png(single_colour(200, 100)), true},
      {"palette colours", encode_png(palette), encode_png(recoloured), true},
      {"animations sharing a first frame", encode_gif({frame1, frame2}), encode_gif({frame1, frame3}), true},
      {"animation and its first frame", encode_gif({frame1, frame2}), encode_gif({frame1}), true},
      {"tiff pages", encode_tiff({frame1, frame2}), encode_tiff({frame1}), true},
  };
  for (const auto& p : pairs) {
    const image_key a = key_of(p.a), b = key_of(p.b);
    EXPECT_NE(a, b) << p.what;
    // Without this check a pair could differ merely because its samples differ, and the test would
    // no longer prove anything about the other parts of the key.
    EXPECT_EQ(a.md5 == b.md5, p.same_md5) << p.what;
  }
}

TEST(ContentKey, PnmQoiAndIconsMeetTheEquivalentPng) {
  const picture rgb = make_picture(37, 23, pixel_format::rgb);
  const picture rgba = make_picture(37, 23, pixel_format::rgba);
  const picture grey = make_picture(37, 23, pixel_format::grey);
  const picture grey16 = make_picture(37, 23, pixel_format::grey, 16);
  const picture grey1 = make_picture(37, 23, pixel_format::grey, 1);
  const picture grey_alpha = make_picture(37, 23, pixel_format::grey_alpha);
  // One byte per pixel; zero in an icon's mask means the pixel is drawn, so the alpha becomes 255
  // throughout.
  const bytes no_mask(37 * 23, 0);
  // Icons below 32 bits are RGBA, their alpha from the mask.
  picture opaque = rgba;
  // Here i counts pixels. For pixel 2, samples 6 to 8 of rgb go to 8 to 10 of opaque, and its
  // alpha goes to 11.
  for (std::size_t i = 0; i < rgb.samples.size() / 3; ++i) {
    std::copy_n(&rgb.samples[i * 3], 3, &opaque.samples[i * 4]);
    opaque.samples[i * 4 + 3] = 255;
  }
  const struct {
    const char* name;
    std::vector<bytes> files;
  } groups[] = {
      {"rgb",
       {encode_png(rgb), encode_pnm(rgb), encode_pnm(rgb, {.plain = true}), encode_pnm(rgb, {.pam = true}),
        encode_qoi(rgb), encode_ico({encode_png(rgb)})}},
      {"rgba",
       {encode_png(rgba), encode_pnm(rgba, {.pam = true}), encode_qoi(rgba), encode_ico({encode_png(rgba)}),
        encode_ico({encode_icon_bitmap(rgba, no_mask)}, true)}},
      {"grey",
       {encode_png(grey), encode_pnm(grey), encode_pnm(grey, {.plain = true}), encode_pnm(grey, {.pam = true})}},
      {"grey16", {encode_png(grey16), encode_pnm(grey16), encode_pnm(grey16, {.pam = true})}},
      {"grey 1-bit",
       {encode_png(grey1), encode_pnm(grey1), encode_pnm(grey1, {.plain = true}), encode_pnm(grey1, {.maxval = 1}),
        encode_pnm(grey1, {.pam = true, .tuple_type = "BLACKANDWHITE"})}},
      {"grey and alpha", {encode_png(grey_alpha), encode_pnm(grey_alpha, {.pam = true})}},
      {"24-bit icon", {encode_png(opaque), encode_ico({encode_icon_bitmap(rgb, no_mask)}), encode_qoi(opaque)}},
  };
  for (const auto& group : groups) {
    const image_key first = key_of(group.files[0]);
    for (std::size_t i = 1; i < group.files.size(); ++i) EXPECT_EQ(key_of(group.files[i]), first) << group.name << i;
  }

  // The same samples that mean something else, or more than the picture.
  picture dim = grey;
  // Brings samples into 0 to 100, so that they are legal under a maxval of 100; 255 becomes 53.
  // The same 100 is full white there but a mid grey in the PNG.
  for (std::uint8_t& v : dim.samples) v = static_cast<std::uint8_t>(v % 101);
  const bytes ppm = encode_pnm(rgb);
  // A PNM file may hold several pictures one after another. The first one is unchanged, so the md5
  // stays that of the single file and the key must tell the rest.
  bytes two_ppms = ppm;
  two_ppms.insert(two_ppms.end(), ppm.begin(), ppm.end());
  const bytes png = encode_png(rgba);
  const struct {
    const char* what;
    bytes a, b;
  } pairs[] = {
      {"maxval 100 and 255", encode_pnm(dim, {.maxval = 100}), encode_png(dim)},
      {"a PAM of another tuple type", encode_pnm(rgba, {.pam = true, .tuple_type = "CMYK"}), png},
      {"two pictures in one PPM", two_ppms, ppm},
      {"an icon of two sizes", encode_ico({png, encode_png(make_picture(16, 16, pixel_format::rgba))}), png},
  };
  for (const auto& p : pairs) {
    const image_key a = key_of(p.a), b = key_of(p.b);
    EXPECT_NE(a, b) << p.what;
    EXPECT_EQ(a.md5, b.md5) << p.what;
  }
}

// Each case changes the file after its head has been read, when a key built from the remainder
// would mix two states of the file.
TEST_F(ContentKeyTest, AFileThatChangesWhileItIsReadIsUnreadable) {
  const bytes original = encode_bmp(make_picture(40, 30, pixel_format::rgb, 8, 1));
  const bytes other = encode_bmp(make_picture(40, 30, pixel_format::rgb, 8, 2));  // the same size
  const fs::path path = dir_.path() / "changing.bmp";
  // The changes refer to path and the two pictures by reference, and path is the same file in all
  // cases, which is why the loop writes it anew each time.
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"grows", [&] { fs::resize_file(path, original.size() + 100); }},
      {"shrinks", [&] { fs::resize_file(path, original.size() / 2); }},
      {"rewritten in place with a later time",
       [&] {
         // The size stays the same here, so the time has to give the change away. Two quick writes
         // may get the same timestamp, hence the two seconds added.
         write_file(path, other);
         fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2));
       }},
  };
  for (const auto& c : cases) {
    write_file(path, original);
    ASSERT_EQ(content_key(path).what, key_answer::kind::image) << c.what;  // unchanged: a picture
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Taken after write_file and the unstaged read, so that it is the inode of the file about to
    // be read.
    staged_inode = st.st_ino;
    // Shows that the hook really fired. If content_key read the file in one go from its start,
    // nothing would change and the case would prove nothing.
    bool changed = false;
    staged_change = [&] {
      c.change();
      changed = true;
    };
    const key_answer a = content_key(path);
    // The staged function refers to locals of this loop pass, so it must not outlive the pass.
    staged_change = nullptr;
    ASSERT_TRUE(changed) << c.what;
    EXPECT_EQ(a.what, key_answer::kind::unreadable) << c.what << ": " << a.reason.message();
  }
}

// A small file can make a decoder ask for far more memory than there is: a
// WebP header promising 16383 x 16383 pixels (within the pixel limit) needs
// 800 MB for them. The file stays unread and unharmed; nothing is thrown.
TEST_F(ContentKeyTest, RunningOutOfMemoryLeavesTheFileUnread) {
  bytes webp = {'R', 'I', 'F', 'F', 0, 0, 0, 0,    'W',  'E',  'B',  'P', 'V',
                'P', '8', 'L', 64,  0, 0, 0, 0x2f, 0xfe, 0xff, 0xff, 0x0f};  // 14 bits of width - 1, 14 of height - 1,
                                                                             // no alpha, version 0
  webp.resize(webp.size() + 59, 0x55);
  // The RIFF size leaves out the first 8 bytes. The 25 bytes above and 59 of filler make 84, so 76
  // is stored, and it fits in the lowest byte. The chunk's own size of 64 is its 5 header bytes
  // and the filler.
  webp[4] = static_cast<std::uint8_t>(webp.size() - 8);
  const fs::path path = put("huge.webp", webp);
  const bytes jpeg = encode_jpeg(make_picture(16, 16, pixel_format::rgb), 90);
  const fs::path small = put("small.jpg", jpeg);

  // 256 MiB for one request. The limit is set once the test files are made, and lifted before the
  // checks, so that it affects nothing but the three calls between; left in place, it would carry
  // over into later tests.
  largest_allocation = std::size_t{256} << 20;
  const key_answer a = content_key(path);
  image_key key;
  const status from_data = key_of_data(webp, key);
  const key_answer b = content_key(small);  // memory for small files is still there
  largest_allocation = SIZE_MAX;

  EXPECT_EQ(a.what, key_answer::kind::unreadable) << a.reason.message();
  EXPECT_EQ(from_data.which(), status::code::io_error) << from_data.message();
  EXPECT_TRUE(key.md5.empty());
  EXPECT_EQ(b.what, key_answer::kind::image);
}

// Files that once crashed, hung or fooled a decoder (found by the fuzz
// targets or by hand), kept in tests/data/crashes. Each is named
// <format>-<answer>-<what>, where the answer is key, none (not an image) or
// unreadable; "any" means that only an answer at all matters.
TEST(ContentKey, EveryRegressionFileGetsItsAnswer) {
  const fs::path folder = fs::path(VESKADOR_TEST_DATA) / "crashes";
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // For "jpeg-none-x" the dashes are at 4 and 9, which gives "none". In a name without a dash,
    // first + 1 wraps to 0 and the second search fails too, so the one ASSERT covers both.
    const std::size_t first = name.find('-'), second = name.find('-', first + 1);
    ASSERT_NE(second, std::string::npos) << name;
    const std::string want = name.substr(first + 1, second - first - 1);
    ++files;
    image_key key;
    const status s = key_of_data(read_file(entry.path()), key);
    // The two codes that count as "not an image". Any other failure is "unreadable", so a file
    // that moves from one group to the other fails the test.
    const bool refused = s.which() == status::code::not_recognised || s.which() == status::code::too_large;
    if (want == "key") {
      EXPECT_TRUE(s.is_ok()) << name << ": " << s.message();
    } else if (want == "none") {
      EXPECT_TRUE(refused) << name << ": " << s.message();
    } else if (want == "unreadable") {
      EXPECT_TRUE(!s.is_ok() && !refused) << name << ": " << s.message();
    } else {
      // A misspelt answer in a file name fails here instead of passing unchecked.
      EXPECT_EQ(want, "any") << name;
    }
    // Holds for "any" as well: whatever the outcome, there is a key exactly when the status is ok.
    EXPECT_EQ(key.md5.empty(), !s.is_ok()) << name;
  }
  // An empty folder would otherwise pass without having tested anything.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace veskador::testing
