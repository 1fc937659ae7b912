// The shared budget for whole-frame buffers: reservations that do not fit
// wait for room, and one larger than the whole budget still goes alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "memory_budget.hpp"

namespace veskador::testing {
namespace {

class MemoryBudget : public ::testing::Test {
 protected:
  void SetUp() override { set_memory_budget(100); }
  void TearDown() override { set_memory_budget(default_memory_budget); }
};

TEST_F(MemoryBudget, ReservationsThatFitGoTogether) {
  memory_reservation first(30);
  memory_reservation second(70);  // would hang here if it waited
}

TEST_F(MemoryBudget, OneLargerThanTheBudgetGoesWhenAlone) { memory_reservation whole(500); }

TEST_F(MemoryBudget, OneThatDoesNotFitWaitsForRoom) {
  std::optional<memory_reservation> held;
  held.emplace(80);
  std::atomic<bool> got_in{false};
  std::thread other([&] {
    memory_reservation later(50);
    got_in = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got_in);
  held.reset();
  other.join();
  EXPECT_TRUE(got_in);
}

TEST_F(MemoryBudget, OneLargerThanTheBudgetWaitsUntilItsDecodingIsTheOnlyOne) {
  std::optional<decoding_turn> other_turn;
  other_turn.emplace();  // another file being decoded
  std::atomic<bool> got_in{false};
  std::thread big([&] {
    decoding_turn turn;
    memory_reservation whole(500);
    got_in = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got_in);
  other_turn.reset();
  big.join();
  EXPECT_TRUE(got_in);
}

}  // namespace
}  // namespace veskador::testing
