// SPDX-License-Identifier: MIT
// summary: the tagged lines that report a scan's totals.
#pragma once

#include <string>
#include <vector>

#include "scan/scan.hpp"

namespace veskador {

// The summary messages in order: non-images, unreadable files and files
// only in the cloud (each only when not 0), images read, deleted,
// duplicates that could not be deleted (only when not 0), elapsed seconds
// to four decimals.
std::vector<std::string> summary_messages(const scan_totals& totals);

}  // namespace veskador
