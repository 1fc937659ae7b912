// SPDX-License-Identifier: MIT
// banner: the opening message, block letters and notes, as one tagged
// message.
#pragma once

#include <string>

namespace veskador {

std::string banner_message();

}  // namespace veskador
