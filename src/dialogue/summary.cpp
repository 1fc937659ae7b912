// SPDX-License-Identifier: MIT
#include "dialogue/summary.hpp"

#include <fmt/format.h>

namespace veskador {

std::vector<std::string> summary_messages(const scan_totals& t) {
  std::vector<std::string> lines;
  if (t.pass_count != 0)
    lines.push_back(fmt::format("[#7CFC00]非图片数据：[/#7CFC00][#800000]{}[/#800000] 个.", t.pass_count));
  if (t.fail_count != 0)
    lines.push_back(fmt::format("[#FF8C00]读取失败：[/#FF8C00][#800000]{}[/#800000] 个.", t.fail_count));
  if (t.cloud_count != 0)
    lines.push_back(fmt::format("[#1E90FF]仅在云端：[/#1E90FF][#800000]{}[/#800000] 个.", t.cloud_count));
  lines.push_back(
      fmt::format("[#800080]一共读取图片：[/#800080][#800000]{}[/#800000] 张.", t.file_count - t.pass_count));
  lines.push_back(fmt::format("[#3CB371]删除重复图片：[/#3CB371][#800000]{}[/#800000] 张.", t.del_count));
  if (t.del_fail_count != 0)
    lines.push_back(fmt::format("[#FF8C00]删除失败：[/#FF8C00][#800000]{}[/#800000] 个.", t.del_fail_count));
  lines.push_back(fmt::format("[#0000FF]总耗时为：[/#0000FF][#800000]{:.4f}[/#800000] 秒.", t.time3));
  return lines;
}

}  // namespace veskador
