/*
 * Runs a shell command on a fixture and returns the file it writes. The input goes into a
 * temporary folder, the placeholders in the command become quoted paths, and the exit status and
 * the output file together decide whether there is a result.
 */
#include <cstdlib>
#include <string>

#include "encoders.hpp"
#include "temp_dir.hpp"

namespace veskador::testing {
namespace {

// `text` with every `name` replaced by `value`.
std::string replaced(std::string text, const std::string& name, const std::string& value) {
  // The search resumes after the inserted value, so a name inside that value is not replaced
  // again.
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
  return text;
}

// Single quotes keep a path with spaces one word for the shell.
std::string quoted(const std::filesystem::path& path) {
  std::string text(1, '\'');
  text.append(path.string());
  text.push_back('\'');
  return text;
}

}  // namespace

bool command_line_tools_available() { return true; }

bytes encode_with_tool(const bytes& input, const std::string& input_name, const std::string& command,
                       const std::string& output_name) {
  temp_dir dir;
  const std::filesystem::path in = dir.path() / input_name, out = dir.path() / output_name;
  write_file(in, input);
  std::string line = replaced(replaced(command, "{in}", quoted(in)), "{out}", quoted(out));
  line.append(" >/dev/null 2>&1");
  if (std::system(line.c_str()) != 0 || !std::filesystem::exists(out)) return {};
  return read_file(out);
}

}  // namespace veskador::testing
