// SPDX-License-Identifier: MIT
// Windows implementation of terminal.hpp: UTF-8 output with virtual-terminal
// colours, and the typed path read as UTF-16 from the console (as UTF-8
// bytes when standard input is a pipe or a file).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "console/terminal.hpp"

namespace veskador {
namespace {

// The first call, with no output buffer, only returns the number of UTF-16 units; the second fills
// a string of that size. The length is passed explicitly, so no terminating null is counted.
std::wstring utf8_to_wide(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string wide_to_utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The order matters: "a\r\n" loses "\n" first, which exposes the "\r". A final "\r" goes even when
// no "\n" followed it.
void strip_terminator(std::wstring& line) {
  if (!line.empty() && line.back() == L'\n') line.pop_back();
  if (!line.empty() && line.back() == L'\r') line.pop_back();
}

}  // namespace

bool prepare_terminal() {
  SetConsoleOutputCP(CP_UTF8);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;  // a pipe or file
  // A console that refuses the virtual-terminal flag makes this false, so no colour sequences are
  // sent to it.
  return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT) != 0;
}

void write_text(std::FILE* out, std::string_view text) {
  HANDLE console = nullptr;
  if (out == stdout) console = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == stderr) console = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails for pipes and files, which therefore get the bytes unchanged, as does a
  // stream other than stdout or stderr.
  if (console == nullptr || console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
    std::fwrite(text.data(), 1, text.size(), out);
    return;
  }
  // WriteConsoleW bypasses the stream's buffer, so text still waiting there would otherwise appear
  // after this text.
  std::fflush(out);  // whatever went through the C library first
  const std::wstring wide = utf8_to_wide(text);
  const wchar_t* next = wide.data();
  std::size_t left = wide.size();
  while (left > 0) {
    DWORD written = 0;
    // 40000 units go out as 16384, 16384 and 7232 if each call takes its whole chunk.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 16384));
    // Stopping at zero written keeps the loop from spinning forever.
    if (!WriteConsoleW(console, next, chunk, &written, nullptr) || written == 0) return;
    next += written;
    left -= written;
  }
}

std::optional<std::filesystem::path::string_type> read_native_line() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode)) {
    std::wstring line;
    wchar_t buffer[256];
    // One read returns at most 256 units, so a longer line is gathered over several until its "\n"
    // arrives.
    while (true) {
      DWORD n = 0;
      if (!ReadConsoleW(in, buffer, 256, &n, nullptr) || n == 0) break;
      line.append(buffer, n);
      if (line.back() == L'\n') break;
    }
    // Ctrl+Z typed alone ends input, as it does for other console programs.
    if (line.empty() || line.front() == L'\x1a') return std::nullopt;
    strip_terminator(line);
    return line;
  }
  std::string bytes;
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') bytes.push_back(static_cast<char>(c));
  if (c == EOF && bytes.empty()) return std::nullopt;
  // Converted only once the line is complete, so no multi-byte sequence is split. The loop never
  // stored the "\n", which leaves at most a "\r" to strip.
  std::wstring line = utf8_to_wide(bytes);
  strip_terminator(line);
  return line;
}

std::string display_path(const std::filesystem::path& path) { return wide_to_utf8(path.native()); }

}  // namespace veskador
