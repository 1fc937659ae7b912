// SPDX-License-Identifier: MIT
// POSIX has no placeholders to expose (cloud_files.hpp).
#include "files/cloud_files.hpp"

namespace veskador {

void expose_cloud_placeholders() {}

}  // namespace veskador
