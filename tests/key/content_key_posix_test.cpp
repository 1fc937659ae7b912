// SPDX-License-Identifier: MIT
// The answers that need POSIX to stage: FIFOs and sockets, dangling links,
// a file changed between two reads, and memory running out. Files are keyed
// through byte_copy_cache, as the scan keys them.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "encoders.hpp"
#include "files/open_folder.hpp"
#include "key/byte_copy_cache.hpp"
#include "key/content_key.hpp"
#include "temp_dir.hpp"

// A change staged in the middle of reading a file: the first read of the
// file with inode `staged_inode` that does not start at its beginning (so
// after the sniffed head) first runs `staged_change`.
namespace {
std::function<void()> staged_change;
ino_t staged_inode = 0;
}  // namespace

// Allocations larger than this fail, as they do when memory runs out.
std::size_t largest_allocation = SIZE_MAX;

void* allocate(std::size_t size) {
  if (size > largest_allocation) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

// This program's pread() stands in for the C library's, which it calls.
extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  using pread_function = ssize_t (*)(int, void*, size_t, off_t);
  static const auto real_pread = reinterpret_cast<pread_function>(dlsym(RTLD_NEXT, "pread"));
  struct stat st;
  if (staged_change && offset > 0 && fstat(fd, &st) == 0 && st.st_ino == staged_inode) {
    const std::function<void()> change = std::move(staged_change);
    staged_change = nullptr;
    change();
  }
  return real_pread(fd, buffer, count, offset);
}

// This program's allocation functions, with the limit above: every form,
// since memory from the runtime's own (GoogleTest 1.16 asks for some with
// std::nothrow) would come back to this delete.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return size > largest_allocation ? nullptr : std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace veskador::testing {
namespace {

namespace fs = std::filesystem;

class ContentKeyTest : public ::testing::Test {
 protected:
  fs::path put(const std::string& name, const bytes& data) {
    const fs::path path = dir_.path() / name;
    write_file(path, data);
    return path;
  }
  temp_dir dir_;
  byte_copy_cache keys_;
};

TEST_F(ContentKeyTest, NotAnImage) {
  const bytes jpeg = encode_jpeg(make_picture(16, 16, pixel_format::rgb), 90);
  // A JPEG whose frame header claims 65000 x 65000 pixels.
  bytes bomb = jpeg;
  for (std::size_t i = 2; i + 9 < bomb.size(); ++i) {
    if (bomb[i] == 0xFF && bomb[i + 1] == 0xC0) {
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
    const key_answer a = keys_.content_key(file_at(path).value());
    EXPECT_EQ(a.what, key_answer::kind::not_an_image) << path << " " << a.reason.message();
  }
  close(sock);
}

TEST_F(ContentKeyTest, UnreadableNeverGetsAKey) {
  const bytes jpeg = encode_jpeg(make_picture(64, 64, pixel_format::rgb), 90);
  fs::create_symlink(dir_.path() / "nowhere.jpg", dir_.path() / "dangling.jpg");
  const fs::path paths[] = {
      put("truncated.jpg", bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2))),
      dir_.path() / "dangling.jpg",
      dir_.path() / "missing.jpg",
  };
  for (const fs::path& path : paths) {
    const key_answer a = keys_.content_key(file_at(path).value());
    EXPECT_EQ(a.what, key_answer::kind::unreadable) << path;
    EXPECT_EQ(a.key, image_key{}) << path;
  }
}

TEST_F(ContentKeyTest, AFileThatChangesWhileItIsReadIsUnreadable) {
  const bytes original = encode_bmp(make_picture(40, 30, pixel_format::rgb, 8, 1));
  const bytes other = encode_bmp(make_picture(40, 30, pixel_format::rgb, 8, 2));  // the same size
  const fs::path path = dir_.path() / "changing.bmp";
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"grows", [&] { fs::resize_file(path, original.size() + 100); }},
      {"shrinks", [&] { fs::resize_file(path, original.size() / 2); }},
      {"rewritten in place with a later time",
       [&] {
         write_file(path, other);
         fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2));
       }},
  };
  for (const auto& c : cases) {
    write_file(path, original);
    ASSERT_EQ(keys_.content_key(file_at(path).value()).what, key_answer::kind::image)
        << c.what;  // unchanged: a picture
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    staged_inode = st.st_ino;
    bool changed = false;
    staged_change = [&] {
      c.change();
      changed = true;
    };
    const key_answer a = keys_.content_key(file_at(path).value());
    staged_change = nullptr;
    ASSERT_TRUE(changed) << c.what;
    EXPECT_EQ(a.what, key_answer::kind::unreadable) << c.what << ": " << a.reason.message();
  }
}

// A small file can make a decoder ask for far more memory than there is: a
// WebP header promising 16383 x 16383 pixels (within the pixel limit) needs
// 800 MB for them. The file stays unread and unharmed; nothing is thrown.
TEST_F(ContentKeyTest, RunningOutOfMemoryLeavesTheFileUnread) {
  const std::uint8_t header[] = {
      'R', 'I', 'F', 'F', 0, 0, 0, 0,    'W',  'E',  'B',  'P', 'V',
      'P', '8', 'L', 64,  0, 0, 0, 0x2f, 0xfe, 0xff, 0xff, 0x0f};  // 14 bits of width - 1, 14 of height - 1, no alpha,
                                                                   // version 0
  bytes webp(sizeof header + 59, 0x55);
  std::copy(std::begin(header), std::end(header), webp.begin());
  webp[4] = static_cast<std::uint8_t>(webp.size() - 8);
  const fs::path path = put("huge.webp", webp);
  const bytes jpeg = encode_jpeg(make_picture(16, 16, pixel_format::rgb), 90);
  const fs::path small = put("small.jpg", jpeg);

  largest_allocation = std::size_t{256} << 20;
  const key_answer a = keys_.content_key(file_at(path).value());
  image_key key;
  const status from_data = key_of_data(webp, key);
  const key_answer b = keys_.content_key(file_at(small).value());  // memory for small files is still there
  largest_allocation = SIZE_MAX;

  EXPECT_EQ(a.what, key_answer::kind::unreadable) << a.reason.message();
  EXPECT_EQ(from_data.which(), status::code::out_of_memory) << from_data.message();
  EXPECT_EQ(a.reason.which(), status::code::out_of_memory) << a.reason.message();
  EXPECT_EQ(key, image_key{});
  EXPECT_EQ(b.what, key_answer::kind::image);
}

}  // namespace
}  // namespace veskador::testing
