// SPDX-License-Identifier: MIT
// terminal: what differs between the POSIX and the Windows console.
// Implemented in terminal_posix.cpp and terminal_win32.cpp.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veskador {

// Makes the console ready for UTF-8 text and colour sequences (Windows:
// UTF-8 output code page, virtual-terminal processing). Returns whether
// standard output is a terminal that should get colours.
bool prepare_terminal();

// Writes UTF-8 `text` to `out` (standard output or error) as it is. On a
// Windows console it goes out as UTF-16 through the console itself, so no
// code page can garble it; elsewhere, and into pipes and files, the bytes are
// written unchanged.
void write_text(std::FILE* out, std::string_view text);

// Reads one line from standard input with its line terminator ("\n" or
// "\r\n") removed, in the platform's native path encoding (bytes on POSIX,
// UTF-16 typed at a Windows console). Nothing when input has ended before a
// line could be read; a last line without terminator is still a line.
std::optional<std::filesystem::path::string_type> read_native_line();

// `path` as text for the console: its bytes on POSIX, UTF-8 on Windows.
std::string display_path(const std::filesystem::path& path);

}  // namespace veskador
