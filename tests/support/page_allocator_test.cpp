// SPDX-License-Identifier: MIT
// page_allocator: containers on it keep their values as they grow and
// release their pages, and a size past memory's is refused.
#include "support/page_allocator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

namespace veskador {
namespace {

TEST(PageAllocator, AVectorKeepsItsValuesAcrossManyMoves) {
  std::vector<std::uint64_t, page_allocator<std::uint64_t>> values;
  for (std::uint64_t i = 0; i < 1'000'000; ++i) values.push_back(i * 2654435761u);
  for (std::uint64_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], i * 2654435761u) << i;
  const std::vector<std::uint8_t, page_allocator<std::uint8_t>> zeros(100'000);
  for (const std::uint8_t z : zeros) ASSERT_EQ(z, 0);
  const std::vector<char, page_allocator<char>> none(0);
  EXPECT_TRUE(none.empty());
}

TEST(PageAllocator, ASizePastMemorysIsRefused) {
  page_allocator<std::uint32_t> allocator;
  EXPECT_THROW((void)allocator.allocate(SIZE_MAX / 4 + 1), std::bad_alloc);  // its bytes overflow
  EXPECT_THROW((void)allocator.allocate(SIZE_MAX / 8), std::bad_alloc);      // no system has them
}

}  // namespace
}  // namespace veskador
