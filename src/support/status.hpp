// SPDX-License-Identifier: MIT
// status: the outcome of an operation that can fail in an ordinary way.
//
// A `status` is either ok or carries a code saying whose fault the failure
// is (corrupt data, an unsupported variant, a limit, the operating system,
// memory running out) and a short message for developers. It is a small value type: copy it,
// return it, compare its code.
#pragma once

#include <string>
#include <utility>

namespace veskador {

class status {
 public:
  enum class code {
    ok,
    not_recognised,  // the bytes are not in a format we read
    too_large,       // the picture exceeds a limit read from its header (the pixel limit)
    corrupt,         // the data are damaged or truncated
    unsupported,     // a valid variant of a known format that we do not read
    io_error,        // the operating system could not open or read the file
    out_of_memory,   // an allocation failed: the file cannot be read here and now
  };

  status() = default;

  static status ok() { return {}; }
  static status not_recognised(std::string msg = {}) { return {code::not_recognised, std::move(msg)}; }
  static status too_large(std::string msg = {}) { return {code::too_large, std::move(msg)}; }
  static status corrupt(std::string msg) { return {code::corrupt, std::move(msg)}; }
  static status unsupported(std::string msg) { return {code::unsupported, std::move(msg)}; }
  static status io_error(std::string msg) { return {code::io_error, std::move(msg)}; }
  static status out_of_memory(std::string msg) { return {code::out_of_memory, std::move(msg)}; }

  // Turns an errno value into an io_error naming `what` (usually a path or
  // the operation), e.g. "open: Permission denied".
  static status from_errno(const std::string& what, int err);

  bool is_ok() const { return code_ == code::ok; }
  code which() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  status(code c, std::string msg) : code_(c), message_(std::move(msg)) {}

  code code_ = code::ok;
  std::string message_;
};

}  // namespace veskador
