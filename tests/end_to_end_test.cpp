// SPDX-License-Identifier: MIT
// The real program, typed at like a user would: banner, prompt, every line
// the scan writes, the summary, and which files remain.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "encoders.hpp"
#include "temp_dir.hpp"

namespace veskador::testing {
namespace {

namespace fs = std::filesystem;

// The banner as the program writes it without colours (the same file
// serves the Windows tests), then the path prompt.
const std::string banner = [] {
  const bytes lines = read_file(fs::path(VESKADOR_TEST_DATA) / "banner.txt");
  return std::string(lines.begin(), lines.end()) + "输入图片文件夹路径,例如 D:\\wexora\\tupian:";
}();
const std::string closing = "按任意键结束!!!";

struct run_result {
  int exit_status = -1;
  std::string output;
};

// The program to run: as root, a copy of it inside `work`, so that nobody
// can run it wherever the build lies. A copy from an earlier run is
// removed, not written over: the kernel may still hold that file as a
// running program for a moment after the run has been waited for (seen on
// Debian 13 after a scan), and writing to it then fails with "Text file
// busy".
fs::path program_in(const fs::path& work) {
  if (geteuid() != 0) return VESKADOR_BINARY;
  const fs::path program = work / "veskador";
  fs::remove(program);
  fs::copy_file(VESKADOR_BINARY, program);
  fs::permissions(program, fs::perms(0755));
  return program;
}

// In a child process: becomes `program`, as nobody when root, started by
// the command VESKADOR_PROGRAM_WRAPPER names when that is set (the valgrind
// build's memcheck).
[[noreturn]] void exec_program(const fs::path& program) {
  std::vector<const char*> args;
  if (geteuid() == 0) args = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  const char* wrapper = std::getenv("VESKADOR_PROGRAM_WRAPPER");
  if (wrapper != nullptr && *wrapper != '\0') args.push_back(wrapper);
  args.push_back(program.c_str());
  args.push_back(nullptr);
  execv(args[0], const_cast<char* const*>(args.data()));
  _exit(127);
}

// Runs the program with `input` as standard input (or none at all, the
// descriptor closed, with `close_input`) and standard output to a file (so
// not a terminal: no colours). As root, runs it as nobody, so that
// permissions hold.
run_result run_program(const fs::path& work, const std::string& input, bool close_input = false) {
  const fs::path in_path = work / "stdin.txt", out_path = work / "stdout.txt";
  write_file(in_path, bytes(input.begin(), input.end()));
  const fs::path program = program_in(work);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(in_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    if (close_input) close(0);
    exec_program(program);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  run_result r;
  r.exit_status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  const bytes out = read_file(out_path);
  r.output.assign(out.begin(), out.end());
  return r;
}

// Lets another user work in the tree: folders open to all, files writable.
void open_up(const fs::path& root) {
  fs::permissions(root, fs::perms::all);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_symlink()) continue;
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : fs::perms(0666));
  }
}

// "总耗时为：<digits>.<four digits> 秒." and the closing prompt.
bool is_time_line_and_closing(const std::string& text) {
  const std::string label = "总耗时为：", tail = " 秒.\n" + closing;
  if (!text.starts_with(label) || !text.ends_with(tail)) return false;
  const std::string number = text.substr(label.size(), text.size() - label.size() - tail.size());
  const std::size_t dot = number.find('.');
  return dot != std::string::npos && dot > 0 && number.size() == dot + 5 &&
         number.find_first_not_of("0123456789.") == std::string::npos && number.find('.', dot + 1) == std::string::npos;
}

// Checks a run that typed a folder and Enter: the program ended with status
// 0 and wrote `want`, then the time the scan took and the closing prompt.
// False when the output does not begin with `want`, for the caller to stop
// there (ASSERT_TRUE).
bool printed_scan(const run_result& r, const std::string& want) {
  EXPECT_EQ(r.exit_status, 0);
  if (r.output.substr(0, want.size()) != want) {
    ADD_FAILURE() << "---- want:\n" << want << "\n---- got:\n" << r.output;
    return false;
  }
  EXPECT_TRUE(is_time_line_and_closing(r.output.substr(want.size()))) << r.output.substr(want.size());
  return true;
}

// Text in a 24-bit colour ("R;G;B"), as the program writes it to a terminal.
std::string coloured(const std::string& text, const std::string& rgb) {
  return "\x1b[38;2;" + rgb + "m" + text + "\x1b[39m";
}

// The banner and the path prompt as a terminal receives them.
const std::string terminal_banner = [] {
  const std::string cyan = "0;206;209";
  const std::size_t first = banner.find('\n'), last = banner.rfind("\n", banner.rfind('\n') - 1);
  const std::size_t note = banner.find_first_not_of(' ', last + 1);
  const std::size_t prompt = banner.rfind('\n');
  return coloured(banner.substr(0, first), cyan) + "\x1b[38;2;0;0;255m" + banner.substr(first, last + 1 - first) +
         "\x1b[39m" + banner.substr(last + 1, note - last - 1) + coloured(banner.substr(note, prompt - note), cyan) +
         banner.substr(prompt);
}();

// The time line (its seconds as "<seconds>", see with_time_hidden), the
// closing prompt and the line break echoed when Enter answers it.
const std::string terminal_time_and_closing =
    coloured("总耗时为：", "0;0;255") + coloured("<seconds>", "128;0;0") + " 秒.\n" + closing + "\n";

// `output` with the seconds of its time line, when they have four decimals,
// replaced by "<seconds>".
std::string with_time_hidden(std::string output) {
  const std::string before = "总耗时为：\x1b[39m\x1b[38;2;128;0;0m", after = "\x1b[39m 秒.";
  const std::size_t start = output.find(before);
  if (start == std::string::npos) return output;
  const std::size_t number = start + before.size(), end = output.find(after, number);
  if (end == std::string::npos) return output;
  const std::string seconds = output.substr(number, end - number);
  const std::size_t dot = seconds.find('.');
  if (dot == 0 || dot == std::string::npos || seconds.size() != dot + 5 ||
      seconds.find_first_not_of("0123456789.") != std::string::npos || seconds.find('.', dot + 1) != std::string::npos)
    return output;
  return output.replace(number, end - number, "<seconds>");
}

struct terminal_run {
  int exit_status = -1;
  std::string output;
};

// Runs the program on a pseudo-terminal `columns` wide, as a user at a
// terminal would: `path` is typed once the path prompt shows, Enter once the
// closing prompt shows. The output is all the terminal showed, the echo of
// what was typed included, with its line ends ("\r\n") made "\n"; where the
// program waited a minute without a prompt, it holds "<no prompt>" and the
// answer is typed anyway. As root, runs the program as nobody.
terminal_run run_in_terminal(const fs::path& work, const std::string& path, unsigned short columns = 200) {
  const fs::path program = program_in(work);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
  if (pid < 0) return {};
  if (pid == 0) exec_program(program);

  const std::string path_prompt = banner.substr(banner.rfind('\n') + 1);
  const std::vector<std::pair<std::string, std::string>> answers = {{path_prompt, path + "\n"}, {closing, "\n"}};
  std::size_t answered = 0;
  std::string raw;
  const auto answer = [&] {
    const std::string& typed = answers[answered++].second;
    return write(terminal, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
  };
  while (true) {
    pollfd ready{terminal, POLLIN, 0};
    const int polled = poll(&ready, 1, 60000);
    if (polled == 0 && answered < answers.size()) {
      raw += "<no prompt>";
      if (!answer()) break;
      continue;
    }
    if (polled <= 0) {  // hangs after its last answer
      kill(pid, SIGKILL);
      break;
    }
    char buffer[4096];
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program and all it started have closed the terminal
    raw.append(buffer, static_cast<std::size_t>(n));
    if (answered < answers.size() && raw.ends_with(answers[answered].first) && !answer()) break;
  }
  close(terminal);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);

  terminal_run r;
  r.exit_status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    r.output.push_back(raw[i]);
  }
  return r;
}

// Names of the files directly in `folder`, in the order the system lists them.
std::vector<std::string> listed_files(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;  // a link that leads nowhere or to itself is no folder
  for (const auto& entry : fs::directory_iterator(folder))
    if (!entry.is_directory(ec)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(EndToEnd, CleansATreeAndReportsIt) {
  temp_dir dir;
  const fs::path top = dir.path() / "相册 tree";
  fs::create_directories(top / "sub/deeper");
  fs::create_directories(top / "locked");

  const picture a = make_picture(40, 30, pixel_format::rgb, 8, 1);
  const bytes c = encode_jpeg(make_picture(32, 32, pixel_format::rgb, 8, 3), 85);
  const bytes a_png = encode_png(a);
  write_file(top / "a.png", a_png);
  write_file(top / "notes.txt", bytes{'n', 'o', 't', 'e', '\n'});
  ASSERT_EQ(mkfifo((top / "pipe.png").c_str(), 0666), 0);  // nobody writes to it: must not hang the scan
  write_file(top / "broken.png", bytes(a_png.begin(), a_png.begin() + static_cast<long>(a_png.size() - 30)));
  write_file(top / "tall.png", encode_png(single_colour(10, 20, 90)));
  write_file(top / "wide.png", encode_png(single_colour(20, 10, 90)));
  fs::create_symlink(top / "sub/only.jpg", top / "alias.jpg");  // met before what it leads to
  fs::create_directory_symlink(top / "sub", top / "link");
  write_file(top / "sub/copy.bmp", encode_bmp(a));
  write_file(top / "sub/only.jpg", encode_jpeg(make_picture(32, 32, pixel_format::rgb, 8, 2), 85));
  write_file(top / "sub/c.txt", c);
  write_file(top / "sub/deeper/c copy.jpg", c);
  write_file(top / "locked/a copy.png", a_png);
  open_up(dir.path());
  fs::permissions(top / "locked", fs::perms::none);

  std::string want = banner;
  auto line = [&](const std::string& relative, const char* suffix = "") {
    want += (top / relative).string() + suffix + "\n";
  };
  for (const std::string& name : listed_files(top)) {
    line(name);
    if (name == "broken.png") line(name, "------------------读取失败");
  }
  for (const std::string& name : listed_files(top / "sub")) {
    line("sub/" + name);
    if (name == "copy.bmp") line("sub/" + name, "------------------已删除");
  }
  line("sub/deeper/c copy.jpg");
  line("sub/deeper/c copy.jpg", "------------------已删除");
  want += "非图片数据：2 个.\n读取失败：1 个.\n一共读取图片：9 张.\n删除重复图片：2 张.\n";

  const run_result r = run_program(dir.path(), top.string() + "\n\n");

  ASSERT_TRUE(printed_scan(r, want));

  for (const char* kept : {"a.png", "notes.txt", "pipe.png", "broken.png", "tall.png", "wide.png", "alias.jpg",
                           "sub/only.jpg", "sub/c.txt", "locked"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(top / kept))) << kept;
  EXPECT_FALSE(fs::exists(top / "sub/copy.bmp"));
  EXPECT_FALSE(fs::exists(top / "sub/deeper/c copy.jpg"));
  fs::permissions(top / "locked", fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(top / "locked/a copy.png"));
}

TEST(EndToEnd, DialogueWithoutFiles) {
  temp_dir dir;
  fs::create_directory(dir.path() / "empty");
  open_up(dir.path());
  const std::string not_found = "抱歉，没有这个路径！\n" + closing;
  // Then the time line, whatever the time: a slow or busy machine, or a
  // sanitizer build, takes more than the few milliseconds a scan of nothing
  // takes.
  const std::string empty_summary = "一共读取图片：0 张.\n删除重复图片：0 张.\n";
  const struct {
    const char* what;
    std::string input;
    std::string want_after_banner;  // a prefix of what follows the banner
    bool exact;
  } cases[] = {
      {"empty line", "\n\n", not_found, true},
      {"quoted path", "\"" + (dir.path() / "empty").string() + "\"\n\n", not_found, true},
      {"missing path", (dir.path() / "nothing").string() + "\n", not_found, true},
      {"input ends at the path prompt", "", "\n", true},
      {"input ends at the closing prompt", "\n", not_found, true},
      {"closing text ignored", "\nsome words\n", not_found, true},
      {"empty folder", (dir.path() / "empty").string() + "\n\n", empty_summary, false},
      {"input ends at the closing prompt after a scan", (dir.path() / "empty").string() + "\n", empty_summary, false},
      {"a plain file", (dir.path() / "stdin.txt").string() + "\n\n", empty_summary, false},
  };
  for (const auto& c : cases) {
    const run_result r = run_program(dir.path(), c.input);
    EXPECT_EQ(r.exit_status, 0) << c.what;
    ASSERT_EQ(r.output.substr(0, banner.size()), banner) << c.what;
    const std::string rest = r.output.substr(banner.size());
    if (c.exact) {
      EXPECT_EQ(rest, c.want_after_banner) << c.what;
    } else {
      EXPECT_EQ(rest.substr(0, c.want_after_banner.size()), c.want_after_banner) << c.what;
      EXPECT_TRUE(is_time_line_and_closing(rest.substr(std::min(rest.size(), c.want_after_banner.size())))) << c.what;
    }
  }

  // No standard input at all: as if it ended at once.
  const run_result r = run_program(dir.path(), "", true);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.output, banner + "\n");
}

// Entries that are no pictures and names no terminal can show: each gets
// its line and its outcome, and the scan goes on past all of them.
TEST(EndToEnd, OddEntriesAndNamesAreHandledAndTheScanGoesOn) {
  temp_dir dir;
  const fs::path top = dir.path() / "odd";
  for (const char* folder : {"names", "read-only", "long"}) fs::create_directories(top / folder);
  const bytes a = encode_png(make_picture(20, 12, pixel_format::rgb, 8, 4));
  write_file(top / "a.png", a);
  write_file(top / "line\nbreak.txt", bytes{'x'});
  fs::create_symlink(top / "nowhere.png", top / "dangling.png");
  fs::create_symlink(top / "loop.png", top / "loop.png");
  fs::create_symlink("/dev/zero", top / "endless.png");  // never to be read
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT((top / "socket.png").string().size(), sizeof addr.sun_path);
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (top / "socket.png").c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(sock);  // the socket stays in the folder
  const std::string not_utf8 = "\xff\xfe\xc3(.png";
  const std::string long_name = std::string(240, 'n') + ".png";
  write_file(top / "names" / not_utf8, a);
  write_file(top / "read-only/copy.png", a);
  write_file(top / "long" / long_name, a);
  open_up(dir.path());
  fs::permissions(top / "read-only", fs::perms(0555));  // its files cannot be removed

  std::string want = banner;
  auto line = [&](const fs::path& path, const char* suffix = "") { want += path.string() + suffix + "\n"; };
  for (const std::string& name : listed_files(top)) {
    line(top / name);
    if (name == "dangling.png" || name == "loop.png") line(top / name, "------------------读取失败");
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(top)) {
    if (!entry.is_directory(ec)) continue;
    const fs::path file = *fs::directory_iterator(entry.path());
    line(file);
    line(file, entry.path().filename() == "read-only" ? "------------------删除失败" : "------------------已删除");
  }
  want += "非图片数据：3 个.\n读取失败：2 个.\n一共读取图片：6 张.\n删除重复图片：2 张.\n删除失败：1 个.\n";

  const run_result r = run_program(dir.path(), top.string() + "\n\n");

  ASSERT_TRUE(printed_scan(r, want));
  EXPECT_TRUE(fs::exists(top / "a.png"));
  EXPECT_TRUE(fs::exists(top / "read-only/copy.png"));
  EXPECT_FALSE(fs::exists(top / "names" / not_utf8));
  EXPECT_FALSE(fs::exists(top / "long" / long_name));
}

// Folders below the longest path the system takes whole are reached only
// through their parents' descriptors: these make, list and remove them.

// Makes the folder `name` in `parent`, open to all, and opens it.
int make_folder_at(int parent, const std::string& name) {
  if (mkdirat(parent, name.c_str(), 0777) != 0 || fchmodat(parent, name.c_str(), 0777, 0) != 0) return -1;
  return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool write_file_at(int folder, const std::string& name, const bytes& data) {
  const int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written =
      write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && fchmod(fd, 0666) == 0;
  close(fd);
  return written;
}

bool exists_at(int folder, const std::string& name) {
  struct stat st;
  return fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The names in `folder` in the order the system lists them.
std::vector<std::string> names_at(int folder) {
  std::vector<std::string> names;
  DIR* dir = fdopendir(dup(folder));
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Removes `name` in `parent` with everything below it.
void remove_tree_at(int parent, const std::string& name) {
  const int folder = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder >= 0) {
    for (const std::string& inner : names_at(folder)) remove_tree_at(folder, inner);
    close(folder);
    unlinkat(parent, name.c_str(), AT_REMOVEDIR);
  } else {
    unlinkat(parent, name.c_str(), 0);
  }
}

// Folders nested deeper than the longest path the system takes whole
// (PATH_MAX): their files are walked, read and deleted all the same, and
// their lines show whole paths. A copy met after such a file is deleted
// too, once the file is found unchanged through its whole path.
TEST(EndToEnd, FoldersDeeperThanTheLongestPath) {
  temp_dir dir;
  const fs::path top = dir.path() / "deep";
  fs::create_directories(top / "p");
  fs::create_directories(top / "q");
  const picture a = make_picture(30, 20, pixel_format::rgb, 8, 11);
  const bytes a_png = encode_png(a), b_png = encode_png(make_picture(30, 20, pixel_format::rgb, 8, 12));
  write_file(top / "a.png", a_png);
  open_up(dir.path());

  // The first subfolder listed holds 25 folders of 200-character names,
  // the second a copy of the picture at the bottom.
  std::vector<std::string> subfolders;
  for (const auto& entry : fs::directory_iterator(top))
    if (entry.is_directory()) subfolders.push_back(entry.path().filename().string());
  ASSERT_EQ(subfolders.size(), 2u);
  const int top_fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(top_fd, 0);
  std::string bottom = (top / subfolders[0]).string();
  int folder = openat(top_fd, subfolders[0].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < 25 && folder >= 0; ++level) {
    const std::string name(200, static_cast<char>('a' + level));
    const int inner = make_folder_at(folder, name);
    close(folder);
    folder = inner;
    bottom += "/" + name;
  }
  ASSERT_GE(folder, 0);
  ASSERT_GT(bottom.size(), std::size_t{PATH_MAX});
  ASSERT_TRUE(write_file_at(folder, "copy.png", a_png));
  ASSERT_TRUE(write_file_at(folder, "again.bmp", encode_bmp(a)));
  ASSERT_TRUE(write_file_at(folder, "b.png", b_png));
  const fs::path later = top / subfolders[1] / "b copy.png";
  write_file(later, b_png);
  fs::permissions(later, fs::perms(0666));

  std::string want = banner + (top / "a.png").string() + "\n";
  for (const std::string& name : names_at(folder)) {
    want += bottom + "/" + name + "\n";
    if (name != "b.png") want += bottom + "/" + name + "------------------已删除\n";
  }
  want += later.string() + "\n" + later.string() + "------------------已删除\n";
  want += "一共读取图片：5 张.\n删除重复图片：3 张.\n";

  const run_result r = run_program(dir.path(), top.string() + "\n\n");

  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.output.substr(0, want.size()), want);
  EXPECT_TRUE(is_time_line_and_closing(r.output.substr(want.size()))) << r.output.substr(want.size());
  EXPECT_TRUE(exists_at(folder, "b.png"));
  EXPECT_FALSE(exists_at(folder, "copy.png"));
  EXPECT_FALSE(exists_at(folder, "again.bmp"));
  EXPECT_TRUE(fs::exists(top / "a.png"));
  EXPECT_FALSE(fs::exists(later));
  close(folder);
  remove_tree_at(top_fd, subfolders[0]);  // beyond what temp_dir can remove
  close(top_fd);
}

// On a terminal narrower than a path, the path's line still arrives whole:
// nothing cuts or reflows it.
TEST(EndToEnd, PathLongerThanTheTerminalArrivesWhole) {
  temp_dir dir;
  const fs::path top = dir.path() / "t";
  const fs::path file = top / "sub" / (std::string(150, 'w') + ".png");
  const bytes a = encode_png(make_picture(8, 8, pixel_format::rgb));
  fs::create_directories(top / "sub");
  write_file(top / "a.png", a);
  write_file(file, a);
  open_up(dir.path());

  const terminal_run r = run_in_terminal(dir.path(), top.string(), 40);

  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.output.find("\n" + file.string() + "\n" + file.string() + "------------------已删除\n"),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(fs::exists(file));
}

// A damaged JPEG XL file makes libjxl, and a damaged AVIF file dav1d, write
// their diagnostics to standard error, which is the same terminal: none of
// it may show between the program's own lines.
TEST(EndToEnd, LibraryDiagnosticsStayOffTheTerminal) {
  temp_dir dir;
  const fs::path top = dir.path() / "damaged";
  fs::create_directories(top);
  const bytes png = encode_png(make_picture(48, 32, pixel_format::rgb, 8, 3));
  const bytes jxl = encode_with_tool(png, "in.png", "cjxl -d 0 {in} {out}", "out.jxl");
  bytes avif = encode_with_tool(png, "in.png", "heif-enc -A -q 80 {in} -o {out}", "out.avif");
  ASSERT_FALSE(jxl.empty() || avif.empty()) << "an encoder failed";
  // The first byte of the coded data has the forbidden bit of its AV1 OBU
  // header set: "Error parsing OBU data".
  const std::string mdat = "mdat";
  const auto data = std::search(avif.begin(), avif.end(), mdat.begin(), mdat.end());
  ASSERT_NE(data, avif.end());
  data[4] = 0xFF;
  write_file(top / "a.png", png);
  write_file(top / "cut.jxl", bytes(jxl.begin(), jxl.begin() + static_cast<long>(jxl.size() / 2)));
  write_file(top / "bad.avif", avif);
  open_up(dir.path());

  std::string want = terminal_banner + top.string() + "\n";
  for (const std::string& name : listed_files(top)) {
    want += (top / name).string() + "\n";
    if (name != "a.png") want += (top / name).string() + "------------------读取失败\n";
  }
  want += coloured("读取失败：", "255;140;0") + coloured("2", "128;0;0") + " 个.\n" +
          coloured("一共读取图片：", "128;0;128") + coloured("3", "128;0;0") + " 张.\n" +
          coloured("删除重复图片：", "60;179;113") + coloured("0", "128;0;0") + " 张.\n" + terminal_time_and_closing;

  const terminal_run r = run_in_terminal(dir.path(), top.string());

  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(with_time_hidden(r.output), want);
}

// File names that hold controls (a window title and a cleared screen, a
// tab, a lone C1 byte) are shown escaped at a terminal, and handled as any
// other name.
TEST(EndToEnd, NamesCannotDriveTheTerminal) {
  temp_dir dir;
  const fs::path top = dir.path() / "终端";
  fs::create_directories(top / "sub");
  const bytes png = encode_png(make_picture(24, 16, pixel_format::rgb, 8, 9));
  write_file(top / "a.png", png);
  const std::string title_and_clear = "x\x1b]0;PWNED\x07\x1b[2J.png", tab_and_csi = "tab\there\x9b.txt";
  write_file(top / "sub" / title_and_clear, png);
  write_file(top / "sub" / tab_and_csi, bytes{'t', 'e', 'x', 't'});
  open_up(dir.path());

  std::string want = terminal_banner + top.string() + "\n" + (top / "a.png").string() + "\n";
  for (const std::string& name : listed_files(top / "sub")) {
    if (name == title_and_clear) {
      const std::string shown = (top / "sub").string() + "/x\\e]0;PWNED\\a\\e[2J.png";
      want += shown + "\n" + shown + "------------------已删除\n";
    } else {
      want += (top / "sub").string() + "/tab\\there\\x9b.txt\n";
    }
  }
  want += coloured("非图片数据：", "124;252;0") + coloured("1", "128;0;0") + " 个.\n" +
          coloured("一共读取图片：", "128;0;128") + coloured("2", "128;0;0") + " 张.\n" +
          coloured("删除重复图片：", "60;179;113") + coloured("1", "128;0;0") + " 张.\n" + terminal_time_and_closing;

  const terminal_run r = run_in_terminal(dir.path(), top.string());

  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(with_time_hidden(r.output), want);
  EXPECT_TRUE(fs::exists(top / "a.png"));
  EXPECT_FALSE(fs::exists(top / "sub" / title_and_clear));
  EXPECT_TRUE(fs::exists(top / "sub" / tab_and_csi));
}

TEST(EndToEnd, OnePictureAsPnmQoiAndIcon) {
  temp_dir dir;
  const fs::path top = dir.path() / "formats";
  fs::create_directories(top / "sub");

  const picture a = make_picture(40, 30, pixel_format::rgb, 8, 4);
  const bytes a_png = encode_png(a);
  const bytes a_ppm = encode_pnm(a);
  write_file(top / "a.png", a_png);
  write_file(top / "notes.txt", bytes{'P', '6', ' ', 'i', 's', ' ', 'a', ' ', 'w', 'o', 'r', 'd', '\n'});
  write_file(top / "sub/a.ppm", a_ppm);
  write_file(top / "sub/a.qoi", encode_qoi(a));
  write_file(top / "sub/a.ico", encode_ico({a_png}));
  write_file(top / "sub/cut.ppm", bytes(a_ppm.begin(), a_ppm.end() - 30));
  open_up(dir.path());

  std::string want = banner;
  auto line = [&](const std::string& relative, const char* suffix = "") {
    want += (top / relative).string() + suffix + "\n";
  };
  for (const std::string& name : listed_files(top)) line(name);
  for (const std::string& name : listed_files(top / "sub")) {
    line("sub/" + name);
    line("sub/" + name, name == "cut.ppm" ? "------------------读取失败" : "------------------已删除");
  }
  want += "非图片数据：1 个.\n读取失败：1 个.\n一共读取图片：5 张.\n删除重复图片：3 张.\n";

  const run_result r = run_program(dir.path(), top.string() + "\n\n");

  ASSERT_TRUE(printed_scan(r, want));
  for (const char* kept : {"a.png", "notes.txt", "sub/cut.ppm"}) EXPECT_TRUE(fs::exists(top / kept)) << kept;
  for (const char* gone : {"sub/a.ppm", "sub/a.qoi", "sub/a.ico"}) EXPECT_FALSE(fs::exists(top / gone)) << gone;
}

// Two 32-bit BI_RGB BMPs of the same colours, one with an alpha ramp in the
// fourth bytes and one with zeros there, both stay: ImageMagick and browsers
// show the first with its alpha. A byte copy of the first goes, and so does
// a 24-bit BMP of the colours, which is the picture the zeros leave.
TEST(EndToEnd, BmpFourthBytesKeepPicturesApart) {
  temp_dir dir;
  const fs::path top = dir.path() / "bmp";
  fs::create_directories(top / "sub");

  const picture colours = make_picture(16, 1, pixel_format::rgb, 8, 9);
  bytes ramp(16), zeros(16, 0);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i * 17);
  const bytes with_alpha = encode_bmp_rgb32(colours, ramp);
  write_file(top / "alpha.bmp", with_alpha);
  write_file(top / "zeros.bmp", encode_bmp_rgb32(colours, zeros));
  write_file(top / "sub/alpha copy.bmp", with_alpha);
  write_file(top / "sub/24-bit.bmp", encode_bmp(colours));
  open_up(dir.path());

  std::string want = banner;
  for (const std::string& name : listed_files(top)) want += (top / name).string() + "\n";
  for (const std::string& name : listed_files(top / "sub")) {
    const std::string path = (top / "sub" / name).string();
    want += path + "\n" + path + "------------------已删除\n";
  }
  want += "一共读取图片：4 张.\n删除重复图片：2 张.\n";

  const run_result r = run_program(dir.path(), top.string() + "\n\n");

  ASSERT_TRUE(printed_scan(r, want));
  EXPECT_EQ(read_file(top / "alpha.bmp"), with_alpha);
  EXPECT_TRUE(fs::exists(top / "zeros.bmp"));
  EXPECT_EQ(listed_files(top / "sub"), std::vector<std::string>{});
}

// A picture stored losslessly in several formats is one picture, kept once:
// PNG, PPM, QOI, an icon holding the PNG, lossless JPEG XL and JPEG 2000; a
// 16-bit PNG and its lossless 16-bit JPEG XL too. A lossy HEIC and its byte
// copy are one picture, an AVIF of the same source another (lossy coding
// changed its samples). A cut file of every format stays, as unreadable.
TEST(EndToEnd, MeetsOnePictureAcrossFormats) {
  temp_dir dir;
  const fs::path top = dir.path() / "formats";
  fs::create_directories(top / "sub");
  fs::create_directories(top / "cut");

  const picture a = make_picture(64, 48, pixel_format::rgb, 8, 5);
  const bytes png = encode_png(a);
  const bytes deep_png = encode_png(make_picture(32, 24, pixel_format::rgb, 16, 7));
  const bytes other = encode_png(make_picture(64, 48, pixel_format::rgb, 8, 6));
  const bytes jxl = encode_with_tool(png, "in.png", "cjxl -d 0 {in} {out}", "out.jxl");
  const bytes deep_jxl = encode_with_tool(deep_png, "in.png", "cjxl -d 0 {in} {out}", "out.jxl");
  const bytes jp2 = encode_with_tool(png, "in.png", "opj_compress -i {in} -o {out}", "out.jp2");
  const bytes heic = encode_with_tool(other, "in.png", "heif-enc -q 80 {in} -o {out}", "out.heic");
  const bytes avif = encode_with_tool(other, "in.png", "heif-enc -A -q 80 {in} -o {out}", "out.avif");
  for (const bytes* file : {&jxl, &deep_jxl, &jp2, &heic, &avif}) ASSERT_FALSE(file->empty()) << "an encoder failed";
  const bytes ppm = encode_pnm(a);
  const bytes qoi = encode_qoi(a);
  const bytes ico = encode_ico({png});

  // Which picture each file holds; 0: cut short, unreadable.
  std::map<std::string, int> picture_of = {{"a.png", 1},        {"a.jxl", 1},          {"a.jp2", 1},
                                           {"b.heic", 2},       {"c.avif", 3},         {"sub/a.ppm", 1},
                                           {"sub/a.qoi", 1},    {"sub/a.ico", 1},      {"sub/deep.png", 4},
                                           {"sub/deep.jxl", 4}, {"sub/b copy.heic", 2}};
  const std::map<std::string, const bytes*> contents = {{"a.png", &png},
                                                        {"a.jxl", &jxl},
                                                        {"a.jp2", &jp2},
                                                        {"b.heic", &heic},
                                                        {"c.avif", &avif},
                                                        {"sub/a.ppm", &ppm},
                                                        {"sub/a.qoi", &qoi},
                                                        {"sub/a.ico", &ico},
                                                        {"sub/deep.png", &deep_png},
                                                        {"sub/deep.jxl", &deep_jxl},
                                                        {"sub/b copy.heic", &heic}};
  for (const auto& [relative, data] : contents) write_file(top / relative, *data);
  for (const auto& [name, data] : std::map<std::string, const bytes*>{{"a.jxl", &jxl},
                                                                      {"a.jp2", &jp2},
                                                                      {"b.heic", &heic},
                                                                      {"c.avif", &avif},
                                                                      {"a.ppm", &ppm},
                                                                      {"a.qoi", &qoi},
                                                                      {"a.ico", &ico}}) {
    write_file(top / "cut" / name, bytes(data->begin(), data->begin() + static_cast<long>(data->size() * 2 / 3)));
    picture_of["cut/" + name] = 0;
  }
  open_up(dir.path());

  // The first of each picture the walk meets stays.
  std::set<int> seen;
  std::vector<std::string> deleted;
  std::string want = banner;
  auto visit = [&](const std::string& relative) {
    want += (top / relative).string() + "\n";
    const int picture = picture_of.at(relative);
    if (picture == 0) {
      want += (top / relative).string() + "------------------读取失败\n";
    } else if (!seen.insert(picture).second) {
      want += (top / relative).string() + "------------------已删除\n";
      deleted.push_back(relative);
    }
  };
  std::vector<std::string> folders = {""};  // the top, then its subfolders as listed
  for (const auto& entry : fs::directory_iterator(top)) {
    if (entry.is_directory()) folders.push_back(entry.path().filename().string() + "/");
  }
  for (const std::string& folder : folders) {
    for (const std::string& name : listed_files(top / folder)) visit(folder + name);
  }
  want += "读取失败：7 个.\n一共读取图片：18 张.\n删除重复图片：7 张.\n";

  const run_result r = run_program(dir.path(), top.string() + "\n\n");

  ASSERT_TRUE(printed_scan(r, want));
  ASSERT_EQ(deleted.size(), 7u);
  for (const auto& [relative, picture] : picture_of) {
    const bool gone = std::find(deleted.begin(), deleted.end(), relative) != deleted.end();
    EXPECT_EQ(fs::exists(top / relative), !gone) << relative;
  }
}

// Camera raw files are their sensor data: two DNGs with the same preview
// and other raw data both stay, as does a PNG of that preview; a DNG with
// the same raw data under another preview is a copy, as is a byte copy; a
// DNG cut short in its raw data is unreadable. A plain TIFF of the preview
// is still a copy of the PNG.
TEST(EndToEnd, CameraRawFilesAreKeyedByTheirSensorData) {
  temp_dir dir;
  const fs::path top = dir.path() / "raw";
  fs::create_directories(top / "b");

  const picture preview = make_picture(160, 120, pixel_format::rgb, 8, 1);
  const picture mosaic = make_picture(320, 240, pixel_format::grey, 16, 2);
  const bytes shot = encode_dng(preview, mosaic);
  const bytes lossless = encode_dng(preview, make_picture(320, 240, pixel_format::grey, 16, 3));
  const bytes reprocessed = encode_dng(make_picture(160, 120, pixel_format::rgb, 8, 4), mosaic);
  // The SubIFD follows the raw data: cut short in them, the file has only
  // its preview left for a reader that does not know raw files.
  const bytes cut(shot.begin(), shot.end() - static_cast<long>(mosaic.samples.size() / 2));
  write_file(top / "shot.dng", shot);
  write_file(top / "preview.png", encode_png(preview));
  write_file(top / "b/shot-lossless.dng", lossless);
  write_file(top / "b/shot copy.dng", shot);
  write_file(top / "b/reprocessed.dng", reprocessed);
  write_file(top / "b/cut.dng", cut);
  write_file(top / "b/preview.tif", encode_tiff({preview}));
  open_up(dir.path());

  const std::map<std::string, const char*> answers = {{"b/shot copy.dng", "------------------已删除"},
                                                      {"b/reprocessed.dng", "------------------已删除"},
                                                      {"b/cut.dng", "------------------读取失败"},
                                                      {"b/preview.tif", "------------------已删除"}};
  std::string want = banner;
  for (const std::string& folder : {std::string(), std::string("b/")}) {
    for (const std::string& name : listed_files(top / folder)) {
      want += (top / folder / name).string() + "\n";
      if (const auto found = answers.find(folder + name); found != answers.end()) {
        want += (top / folder / name).string() + found->second + "\n";
      }
    }
  }
  want += "读取失败：1 个.\n一共读取图片：7 张.\n删除重复图片：3 张.\n";

  const run_result r = run_program(dir.path(), top.string() + "\n\n");

  ASSERT_TRUE(printed_scan(r, want));
  for (const char* kept : {"shot.dng", "preview.png", "b/shot-lossless.dng", "b/cut.dng"})
    EXPECT_TRUE(fs::exists(top / kept)) << kept;
  for (const char* gone : {"b/shot copy.dng", "b/reprocessed.dng", "b/preview.tif"})
    EXPECT_FALSE(fs::exists(top / gone)) << gone;
}

// Raw files whose sensor data are missing (cut off, emptied, or pointed
// past the end of the file) are unreadable in every layout, and two of them
// that differ only in their date both stay; a byte copy of a whole raw
// file is still deleted.
TEST(EndToEnd, RawFilesWithoutTheirSensorDataAllStay) {
  temp_dir dir;
  const fs::path top = dir.path() / "raw";
  fs::create_directories(top);
  const std::pair<const char*, raw_layout> layouts[] = {{"tiles.dng", raw_layout::dng_lossless_tiles},
                                                        {"strip.dng", raw_layout::dng_lossless_strip},
                                                        {"shot.rw2", raw_layout::rw2},
                                                        {"shot.nef", raw_layout::nef},
                                                        {"shot.cr2", raw_layout::cr2},
                                                        {"shot.arw", raw_layout::arw}};
  std::map<std::string, const char*> answers;
  unsigned seed = 50;
  for (const auto& [name, layout] : layouts) {
    const picture mosaic = raw_mosaic(layout, 80, 32, seed++);
    const bytes whole = encode_raw(layout, mosaic);
    write_file(top / name, whole);
    write_file(top / ("copy-" + std::string(name)), whole);
    for (const auto& [how, damage] : raw_damages) {
      for (const char* date : {"2024:05:01 12:00:00", "2024:05:02 12:00:00"}) {
        const std::string damaged = std::string(how) + "-" + date[9] + "-" + name;
        write_file(top / damaged, encode_raw(layout, mosaic, {damage, date}));
        answers[damaged] = "------------------读取失败";
      }
    }
  }
  open_up(dir.path());

  // Of a whole file and its copy, the one the walk meets second goes.
  std::set<std::string> met;
  std::string want = banner;
  for (const std::string& name : listed_files(top)) {
    want += (top / name).string() + "\n";
    if (!answers.contains(name)) {
      const std::string whole = name.starts_with("copy-") ? name.substr(5) : name;
      if (!met.insert(whole).second) answers[name] = "------------------已删除";
    }
    if (const auto found = answers.find(name); found != answers.end())
      want += (top / name).string() + found->second + "\n";
  }
  want += "读取失败：36 个.\n一共读取图片：48 张.\n删除重复图片：6 张.\n";

  const run_result r = run_program(dir.path(), top.string() + "\n\n");

  ASSERT_TRUE(printed_scan(r, want));
  for (const auto& [name, answer] : answers) {
    EXPECT_EQ(fs::exists(top / name), answer != std::string("------------------已删除")) << name;
  }
}

// Files of every format the program reads, whole, cut in half and with
// bits flipped inside, the camera raw layouts with their sensor data cut,
// emptied or placed past the end, and the files that once crashed a
// decoder, in one tree: the scan reads each, says of every cut file that it
// cannot be read, deletes no whole file and ends as it should. The valgrind
// build runs this case with the program under memcheck, where the
// libraries' decoders meet damage inside a whole scan.
TEST(EndToEnd, DamagedFilesOfEveryFormat) {
  temp_dir dir;
  const fs::path top = dir.path() / "damaged";
  for (const char* folder : {"whole", "cut", "flipped", "raw", "crashes"}) fs::create_directories(top / folder);

  unsigned seed = 20;
  const auto rgb = [&](std::uint32_t width = 48, std::uint32_t height = 32) {
    return make_picture(width, height, pixel_format::rgb, 8, ++seed);
  };
  const auto png_of = [&] { return encode_png(rgb()); };
  const bytes png = png_of();
  const std::vector<std::pair<std::string, bytes>> files = {
      {"a.png", png},
      {"interlaced.png", encode_png(rgb(), {.interlaced = true})},
      {"a.jpg", encode_jpeg(rgb(), 85)},
      {"progressive.jpg", encode_jpeg(rgb(), 85, true)},
      {"a.bmp", encode_bmp(rgb())},
      {"a.gif", encode_gif({make_picture(48, 32, pixel_format::palette, 8, ++seed)})},
      {"a.tif", encode_tiff({rgb()})},
      {"lzw.tif", encode_tiff({rgb()}, {.compression = COMPRESSION_LZW, .rows_per_strip = 8})},
      {"jpeg.tif", encode_tiff({rgb()}, {.compression = COMPRESSION_JPEG, .rows_per_strip = 16})},
      {"lossless.webp", encode_webp_lossless(rgb())},
      {"lossy.webp", encode_webp_lossy(rgb(), 80)},
      {"png.ico", encode_ico({png_of()})},
      {"bitmap.ico", encode_ico({encode_icon_bitmap(rgb(16, 16), bytes(16 * 16, 0))})},
      {"a.ppm", encode_pnm(rgb())},
      {"a.qoi", encode_qoi(rgb())},
      {"a.heic", encode_with_tool(png_of(), "in.png", "heif-enc -q 80 {in} -o {out}", "out.heic")},
      // HEVC several coding tree blocks wide, in several encoder settings.
      {"444.heic",
       encode_with_tool(encode_png(rgb(150, 80)), "in.png", "heif-enc -q 70 -p chroma=444 {in} -o {out}", "out.heic")},
      {"422.heic",
       encode_with_tool(encode_png(rgb(150, 80)), "in.png", "heif-enc -q 40 -p chroma=422 {in} -o {out}", "out.heic")},
      {"deep.heic",
       encode_with_tool(encode_png(rgb(150, 80)), "in.png", "heif-enc -q 60 -b 10 {in} -o {out}", "out.heic")},
      {"lossless.heic", encode_with_tool(encode_png(rgb(150, 80)), "in.png", "heif-enc -L {in} -o {out}", "out.heic")},
      {"a.avif", encode_with_tool(png_of(), "in.png", "heif-enc -A -q 80 {in} -o {out}", "out.avif")},
      {"a.jxl", encode_with_tool(png_of(), "in.png", "cjxl -d 0 {in} {out}", "out.jxl")},
      {"a.jp2", encode_with_tool(png_of(), "in.png", "opj_compress -i {in} -o {out}", "out.jp2")},
      {"a.dng", encode_dng(rgb(), make_picture(64, 48, pixel_format::grey, 16, ++seed))},
  };
  for (const auto& [name, data] : files) {
    ASSERT_GT(data.size(), 16u) << name;
    write_file(top / "whole" / name, data);
    write_file(top / "cut" / name, bytes(data.begin(), data.begin() + static_cast<long>(data.size() / 2)));
    bytes flipped = data;
    for (const std::size_t at : {data.size() / 3, data.size() / 2, data.size() * 3 / 4}) flipped[at] ^= 0x24;
    write_file(top / "flipped" / name, flipped);
  }
  // The raw layouts' mosaic, of samples every layout can hold, Sony's
  // compressed one too.
  const picture mosaic = raw_mosaic(raw_layout::arw2, 160, 32, ++seed);
  const std::pair<const char*, raw_layout> layouts[] = {{"tiles.dng", raw_layout::dng_lossless_tiles},
                                                        {"strip.dng", raw_layout::dng_lossless_strip},
                                                        {"a.rw2", raw_layout::rw2},
                                                        {"a.nef", raw_layout::nef},
                                                        {"a.cr2", raw_layout::cr2},
                                                        {"a.arw", raw_layout::arw},
                                                        {"compressed.arw", raw_layout::arw2}};
  for (const auto& [name, layout] : layouts) {
    for (const auto& [damage_name, damage] : raw_damages) {
      write_file(top / "raw" / (std::string(damage_name) + "-" + name), encode_raw(layout, mosaic, {.damage = damage}));
    }
  }
  for (const auto& entry : fs::directory_iterator(fs::path(VESKADOR_TEST_DATA) / "crashes")) {
    fs::copy_file(entry.path(), top / "crashes" / entry.path().filename());
  }
  open_up(dir.path());

  const run_result r = run_program(dir.path(), top.string() + "\n\n");

  EXPECT_EQ(r.exit_status, 0) << r.output;
  const std::size_t time_at = r.output.rfind("总耗时为：");
  ASSERT_NE(time_at, std::string::npos) << r.output;
  EXPECT_TRUE(is_time_line_and_closing(r.output.substr(time_at))) << r.output.substr(time_at);
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (entry.is_directory()) continue;
    EXPECT_NE(r.output.find(entry.path().string() + "\n"), std::string::npos) << entry.path();
  }
  for (const auto& [name, data] : files) {
    EXPECT_NE(r.output.find((top / "cut" / name).string() + "------------------读取失败\n"), std::string::npos) << name;
    EXPECT_EQ(r.output.find((top / "whole" / name).string() + "------------------"), std::string::npos) << name;
    EXPECT_TRUE(fs::exists(top / "whole" / name)) << name;
  }
}

// A phone's motion photo is its still JPEG with the video appended after
// the JPEG's end: another picture, whichever of the two the walk meets
// first, so that neither is deleted for the other and no video is lost; a
// byte copy of either is deleted.
TEST(EndToEnd, AMotionPhotoAndItsStillBothStay) {
  const bytes still = encode_jpeg(make_picture(48, 32, pixel_format::rgb, 8, 8), 90);
  bytes motion = still;
  const std::string video(
      "\0\0\0\x18"
      "ftypmp42\0\0\0\0isommp42\0\0\0\x10mdat video frames",
      46);
  motion.insert(motion.end(), video.begin(), video.end());

  for (const bool still_first : {true, false}) {
    SCOPED_TRACE(still_first ? "the still first" : "the motion photo first");
    temp_dir dir;
    const fs::path top = dir.path() / "相机";
    fs::create_directories(top / "sub/deeper");
    const std::string first = still_first ? "IMG_1.jpg" : "MVIMG_1.jpg";
    const std::string second = still_first ? "sub/MVIMG_1.jpg" : "sub/IMG_1.jpg";
    write_file(top / first, still_first ? still : motion);
    write_file(top / second, still_first ? motion : still);
    write_file(top / "sub/deeper/IMG_1 copy.jpg", still);
    write_file(top / "sub/deeper/MVIMG_1 copy.jpg", motion);
    open_up(dir.path());

    std::string want = banner + (top / first).string() + "\n" + (top / second).string() + "\n";
    for (const std::string& name : listed_files(top / "sub/deeper")) {
      const std::string path = (top / "sub/deeper" / name).string();
      want += path + "\n" + path + "------------------已删除\n";
    }
    want += "一共读取图片：4 张.\n删除重复图片：2 张.\n";

    const run_result r = run_program(dir.path(), top.string() + "\n\n");

    ASSERT_TRUE(printed_scan(r, want));
    EXPECT_EQ(read_file(top / first), still_first ? still : motion);
    EXPECT_EQ(read_file(top / second), still_first ? motion : still);
    EXPECT_EQ(listed_files(top / "sub/deeper"), std::vector<std::string>{});
  }
}

// OpenSSL reads a configuration file on first use unless told not to, and
// one can load code or, as here, leave every digest unavailable. The program
// reads none: the copy is still found.
TEST(EndToEnd, NoOpenSslConfigurationIsRead) {
  temp_dir dir;
  const fs::path top = dir.path() / "pictures";
  fs::create_directories(top);
  const bytes png = encode_png(make_picture(16, 16, pixel_format::rgb, 8, 4));
  write_file(top / "a.png", png);
  write_file(top / "b.png", png);
  const fs::path config = dir.path() / "openssl.cnf";
  const std::string text =
      "openssl_conf = init\n[init]\nalg_section = algorithms\n[algorithms]\ndefault_properties = fips=yes\n";
  write_file(config, bytes(text.begin(), text.end()));
  open_up(dir.path());

  setenv("OPENSSL_CONF", config.c_str(), 1);
  const run_result r = run_program(dir.path(), top.string() + "\n\n");
  unsetenv("OPENSSL_CONF");
  EXPECT_NE(r.output.find("删除重复图片：1 张."), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("读取失败"), std::string::npos) << r.output;
}

#ifdef VESKADOR_DELAY_FS
// A share to scan: `backing` seen at `mount` through the tests' FUSE layer
// (bench/delay_fs.c), which answers every operation after `delay_us`
// microseconds, its first file opens standing until `stand` stand at once
// (counted into `report` as the layer ends). Open to other users, as the
// program runs as nobody. Unmounted when the object goes; not mounted, and
// why() says why, where FUSE is missing here.
class delayed_share {
 public:
  delayed_share(const fs::path& backing, const fs::path& mount, long delay_us, unsigned stand, const fs::path& report)
      : mount_(mount) {
    const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
      const int error = errno;
      why_ = error == ENOENT ? "no /dev/fuse"
                             : "/dev/fuse is there, but this user cannot open it: " + std::string(std::strerror(error));
      return;
    }
    close(fuse);
    fs::create_directories(mount);
    const std::string delay = std::to_string(delay_us), standing = std::to_string(stand);
    layer_ = fork();
    if (layer_ == 0) {
      setenv("DELAY_FS_STAND", standing.c_str(), 1);
      setenv("DELAY_FS_REPORT", report.c_str(), 1);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);  // libfuse's word on the unmount
      execl(VESKADOR_DELAY_FS, VESKADOR_DELAY_FS, backing.c_str(), mount.c_str(), delay.c_str(), "-o", "allow_other",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Mounted once the mount point is on a device of its own; a layer that
    // ends first could not mount.
    struct stat parent{};
    stat(mount.parent_path().c_str(), &parent);
    for (int tries = 0; tries < 1000; ++tries) {
      struct stat at{};
      if (stat(mount.c_str(), &at) == 0 && at.st_dev != parent.st_dev) {
        mounted_ = true;
        return;
      }
      int status = 0;
      if (waitpid(layer_, &status, WNOHANG) == layer_) {
        layer_ = -1;
        why_ = "the FUSE layer could not mount";
        return;
      }
      usleep(10'000);
    }
    why_ = "the FUSE layer did not mount within 10 s";
  }
  ~delayed_share() { unmount(); }
  delayed_share(const delayed_share&) = delete;
  delayed_share& operator=(const delayed_share&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

  // Takes the share away and waits for the layer to end.
  void unmount() {
    if (layer_ <= 0) return;
    for (const char* how : {"-u", "-uz"}) {
      const pid_t pid = fork();
      if (pid == 0) {
        execlp("fusermount3", "fusermount3", how, mount_.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
    }
    int status = 0;
    waitpid(layer_, &status, 0);
    layer_ = -1;
  }

 private:
  fs::path mount_;
  pid_t layer_ = -1;
  bool mounted_ = false;
  std::string why_;
};

// The program on a share whose every operation waits a round trip: it
// keeps many files in flight (the layer counts the opens standing at
// once), and writes and deletes exactly what a scan of local disk does.
TEST(EndToEnd, AShareWithManyFilesInFlight) {
  temp_dir dir;
  const fs::path backing = dir.path() / "nas", top = backing / "photos", mount = dir.path() / "share",
                 report = dir.path() / "standing.txt";
  constexpr unsigned albums = 6, pictures = 8;
  // More opens at once than one worker a processor and the deciding thread
  // could make (within the tree's 54 files).
  cpu_set_t processors;
  CPU_ZERO(&processors);
  ASSERT_EQ(sched_getaffinity(0, sizeof processors, &processors), 0);
  const unsigned standing = std::min(static_cast<unsigned>(CPU_COUNT(&processors)) + 8, 48u);
  for (unsigned a = 0; a < albums; ++a) {
    const fs::path album = top / ("album " + std::string(1, static_cast<char>('0' + a)));
    fs::create_directories(album);
    for (unsigned i = 0; i < pictures; ++i) {
      const picture pic = make_picture(20 + i, 16, pixel_format::rgb, 8, i);
      const std::string name(1, static_cast<char>('a' + i));
      if ((a + i) % 2 == 0) {
        write_file(album / (name + ".png"), encode_png(pic));
      } else {
        write_file(album / (name + ".bmp"), encode_bmp(pic));
      }
    }
    write_file(album / "notes.txt", bytes{'n', '\n'});
  }
  open_up(dir.path());

  delayed_share share(backing, mount, 1000, standing, report);
  if (!share.mounted()) GTEST_SKIP() << "FUSE is not available here (" << share.why() << ")";
  const fs::path seen = mount / "photos";
  // What the walk meets, in the listings' order: every picture in the
  // first album met remains; in the others, each is a copy.
  std::string want = banner;
  bool first = true;
  for (const auto& album : fs::directory_iterator(top)) {
    for (const std::string& name : listed_files(album.path())) {
      const std::string shown = (seen / album.path().filename() / name).string();
      want += shown + "\n";
      if (!first && name != "notes.txt") want += shown + "------------------已删除\n";
    }
    first = false;
  }
  want += "非图片数据：6 个.\n一共读取图片：48 张.\n删除重复图片：40 张.\n";

  const run_result r = run_program(dir.path(), seen.string() + "\n\n");
  share.unmount();

  ASSERT_TRUE(printed_scan(r, want));
  const bytes most = read_file(report);
  EXPECT_GE(std::stoul(std::string(most.begin(), most.end())), standing) << "files opened at once at the most";
  unsigned remaining = 0;
  for (const auto& entry : fs::recursive_directory_iterator(top)) remaining += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(remaining, pictures + albums);
}
#endif

}  // namespace
}  // namespace veskador::testing
