// SPDX-License-Identifier: MIT
#include "support/status.hpp"

#include <system_error>

namespace veskador {

status status::from_errno(const std::string& what, int err) {
  // generic_category reads err as a POSIX errno value, whatever the host platform.
  return io_error(what + ": " + std::generic_category().message(err));
}

}  // namespace veskador
