// The command-line encoders are Linux programs: a Windows test program has
// none of them, and the tests that need them skip.
#include "encoders.hpp"

namespace veskador::testing {

bool command_line_tools_available() { return false; }

bytes encode_with_tool(const bytes&, const std::string&, const std::string&, const std::string&) { return {}; }

}  // namespace veskador::testing
