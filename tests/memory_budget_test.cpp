// The shared budget for whole-frame buffers: reservations that do not fit
// wait for room, and one larger than the whole budget still goes alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "memory_budget.hpp"

namespace veskador::testing {
namespace {

using namespace std::chrono_literals;

// Long enough for any thread to get in once it may: a budget that never
// lets it in fails the test after this long instead of hanging it.
constexpr auto no_longer_than = 20s;

// A `Held` (a reservation, a decoding turn) taken on a thread of its own
// and kept there until release(), so that the test itself never waits on
// the budget and can ask whether it was taken yet.
template <typename Held>
class held_elsewhere {
 public:
  template <typename... Args>
  explicit held_elsewhere(Args... args) {
    thread_ = std::thread([this, args...] {
      {
        Held held(args...);
        taken_.set_value();
        release_.get_future().wait();
      }
      given_back_.set_value();
    });
  }
  ~held_elsewhere() {
    release();
    if (given_back_.get_future().wait_for(no_longer_than) != std::future_status::ready) {
      // The thread still waits on the budget, and would block the exit that
      // destroys the budget's condition variable: end here, message shown.
      ADD_FAILURE() << "a thread still waits on the budget; the test program ends here";
      std::fflush(nullptr);
      std::_Exit(EXIT_FAILURE);
    }
    thread_.join();
  }
  held_elsewhere(const held_elsewhere&) = delete;
  held_elsewhere& operator=(const held_elsewhere&) = delete;

  bool taken_within(std::chrono::milliseconds wait) {
    return taken_future_.wait_for(wait) == std::future_status::ready;
  }
  void release() {
    if (!released_) release_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> taken_;
  std::future<void> taken_future_ = taken_.get_future();
  std::promise<void> release_;
  bool released_ = false;
  std::promise<void> given_back_;
  std::thread thread_;
};

using reservation = held_elsewhere<memory_reservation>;
using turn = held_elsewhere<decoding_turn>;

// A decoding that reserves `bytes` for its frame.
struct decoding_with_reservation {
  explicit decoding_with_reservation(std::uint64_t bytes) : reserved(bytes) {}
  decoding_turn turn;
  memory_reservation reserved;
};

class MemoryBudget : public ::testing::Test {
 protected:
  void SetUp() override { set_memory_budget(100); }
  void TearDown() override { set_memory_budget(default_memory_budget); }
};

TEST_F(MemoryBudget, ReservationsThatFitGoTogether) {
  reservation first(30);
  EXPECT_TRUE(first.taken_within(no_longer_than)) << "30 bytes waited with nothing held";
  reservation second(70);
  EXPECT_TRUE(second.taken_within(no_longer_than)) << "70 bytes waited beside 30 of a budget of 100";
}

TEST_F(MemoryBudget, OneLargerThanTheBudgetGoesWhenAlone) {
  reservation whole(500);
  EXPECT_TRUE(whole.taken_within(no_longer_than)) << "500 bytes of a budget of 100 waited with nothing else held";
}

TEST_F(MemoryBudget, OneThatDoesNotFitWaitsForRoom) {
  reservation held(80);
  ASSERT_TRUE(held.taken_within(no_longer_than)) << "80 bytes waited with nothing held";
  reservation later(50);
  EXPECT_FALSE(later.taken_within(50ms)) << "50 bytes went in beside 80 of a budget of 100";
  held.release();
  EXPECT_TRUE(later.taken_within(no_longer_than)) << "50 bytes still waited once the 80 were given back";
}

TEST_F(MemoryBudget, OneLargerThanTheBudgetWaitsUntilItsDecodingIsTheOnlyOne) {
  turn other;  // another file being decoded
  ASSERT_TRUE(other.taken_within(no_longer_than)) << "a decoding turn waited with nothing else under way";
  held_elsewhere<decoding_with_reservation> big(500);
  EXPECT_FALSE(big.taken_within(50ms)) << "500 bytes went in while another file was being decoded";
  other.release();
  EXPECT_TRUE(big.taken_within(no_longer_than)) << "500 bytes still waited once the other decoding ended";
}

}  // namespace
}  // namespace veskador::testing
