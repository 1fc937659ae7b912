// SPDX-License-Identifier: MIT
// POSIX implementation of memory_limit.hpp (the cgroup files are Linux's).
#include "platform/memory_limit_posix.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/memory_limit.hpp"

namespace veskador {
namespace {

namespace fs = std::filesystem;

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool contains(const std::vector<std::string_view>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// mountinfo writes a space, tab, newline or backslash in a path as \ooo.
std::string unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
        is_octal(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A limit file's number; "max" (no limit), an empty or unreadable file give
// nothing.
std::optional<std::uint64_t> limit_in(const fs::path& file) {
  const std::string text = read_text(file);
  std::string_view digits(text);
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) digits.remove_suffix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Whether the cgroup `path` lies at or below a mount's `root` (both as the
// kernel writes them, from the namespace's root). A path that climbs out
// (with a ".." part) lies below none.
bool lies_below(std::string_view path, std::string_view root) {
  if (path.empty() || path.front() != '/' || contains(split(path, '/'), "..")) return false;
  if (root == "/") return true;
  return path.substr(0, root.size()) == root && (path.size() == root.size() || path[root.size()] == '/');
}

struct cgroup_mount {
  std::string root;  // the cgroup mounted there
  fs::path point;    // where
  bool v2 = false;   // the unified hierarchy, or else a v1 one with the memory controller
};

}  // namespace

std::optional<std::uint64_t> cgroup_memory_limit(std::string_view cgroups, std::string_view mountinfo) {
  // Fields: id, parent, device, root, mount point, options, optional
  // fields, "-", file system type, source, super options.
  std::vector<cgroup_mount> mounts;
  for (const std::string_view line : split(mountinfo, '\n')) {
    const auto fields = split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (dash - fields.begin() < 6 || fields.end() - dash < 4) continue;
    const std::string_view type = dash[1];
    const bool v2 = type == "cgroup2";
    if (!v2 && !(type == "cgroup" && contains(split(dash[3], ','), "memory"))) continue;
    mounts.push_back({unescape(fields[3]), fs::path(unescape(fields[4])), v2});
  }

  std::optional<std::uint64_t> least;
  // Lines: hierarchy id, controllers, cgroup path ("0::path" for v2).
  for (const std::string_view line : split(cgroups, '\n')) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    const bool v2 = line.substr(0, first) == "0" && controllers.empty();
    if (!v2 && !contains(split(controllers, ','), "memory")) continue;

    // The mount that shows the most of the path; failing that (a path from
    // outside this namespace), the hierarchy's root as mounted here, which
    // in a container is the container's own cgroup.
    const cgroup_mount* mount = nullptr;
    bool below = false;
    for (const cgroup_mount& m : mounts) {
      if (m.v2 != v2) continue;
      const bool holds = lies_below(path, m.root);
      if (!mount || (holds && (!below || m.root.size() > mount->root.size()))) {
        mount = &m;
        below = holds;
      }
    }
    if (!mount) continue;

    // Every cgroup from the mount down to the process's own limits it.
    const fs::path file = v2 ? "memory.max" : "memory.limit_in_bytes";
    fs::path folder = mount->point;
    const auto take = [&] {
      if (const auto limit = limit_in(folder / file); limit && (!least || *limit < *least)) least = limit;
    };
    take();
    if (!below) continue;
    for (const std::string_view part : split(path.substr(mount->root == "/" ? 0 : mount->root.size()), '/')) {
      if (part.empty() || part == ".") continue;
      folder /= part;
      take();
    }
  }
  return least;
}

std::optional<std::uint64_t> usable_memory() {
  std::optional<std::uint64_t> least;
  const auto take = [&](std::uint64_t limit) {
    if (!least || limit < *least) least = limit;
  };
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) {
    const auto count = static_cast<std::uint64_t>(pages);
    const auto size = static_cast<std::uint64_t>(page_size);
    take(count > UINT64_MAX / size ? UINT64_MAX : count * size);
  }
  if (const auto limit = cgroup_memory_limit(read_text("/proc/self/cgroup"), read_text("/proc/self/mountinfo"))) {
    take(*limit);
  }
  rlimit address_space{};
  if (getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY) {
    take(static_cast<std::uint64_t>(address_space.rlim_cur));
  }
  return least;
}

}  // namespace veskador
