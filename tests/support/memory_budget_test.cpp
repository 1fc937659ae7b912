// SPDX-License-Identifier: MIT
// The shared budget for whole-frame buffers: its size from the machine,
// reservations that do not fit wait for room, one larger than the whole
// budget still goes alone, and threads that hold a file's bytes and need
// more never wait on one another for ever. Beside it, the budget of bytes
// read ahead and the decoding slots of files read from a share.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/decoding_slots.hpp"
#include "support/memory_budget.hpp"

namespace veskador::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t mib = std::uint64_t{1} << 20;
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

// What a worker holds while it decodes a 12-megapixel HEIC photo, the
// costliest of the usual kinds: the file (a large one) and libheif's two RGB
// frames of 4032 x 3024 pixels, as the decoder reserves them.
constexpr std::uint64_t photo_file = 6'000'000;
constexpr std::uint64_t photo_frames = std::uint64_t{4032} * 3024 * 3 * 2;

TEST(MemoryBudgetFor, RoomForEveryWorkerWithinAQuarterOfTheUsableMemory) {
  struct sizing {
    unsigned workers;
    std::optional<std::uint64_t> usable;
    std::uint64_t budget;
  };
  const sizing table[] = {
      {8, 32 * gib, 8 * 80 * mib},  // a desktop: every worker decodes a photo
      {2, 24 * gib, 2 * 80 * mib},
      {1, 16 * gib, 80 * mib},
      {8, 1 * gib, 256 * mib},  // a small machine: a quarter of its memory
      {4096, 1024 * gib, 256 * gib},
      {4, 128 * mib, 64 * mib},  // never below the old fixed budget
      {1, 0, 64 * mib},
      {8, std::nullopt, 64 * mib},  // nothing known: the old fixed budget
  };
  for (const sizing& row : table) {
    SCOPED_TRACE(::testing::Message() << row.workers << " workers, usable " << row.usable.value_or(0));
    EXPECT_EQ(memory_budget_for(row.workers, row.usable), row.budget);
  }
  // The room per worker is enough for the photo that needs the most.
  EXPECT_GE(memory_budget_for(1, 16 * gib), photo_file + photo_frames);
}

// Counts events on several threads; waits for a count with a time limit.
class tally {
 public:
  void add() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  bool reaches(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Runs each body on a thread of its own and joins them. Threads stuck in
// the budget could never be joined: after a minute the test fails and the
// program stops, rather than hang until ctest gives up on it.
void run_together(std::vector<std::function<void()>> bodies) {
  tally finished;
  std::vector<std::thread> threads;
  for (auto& body : bodies) {
    threads.emplace_back([&finished, &body] {
      body();
      finished.add();
    });
  }
  if (!finished.reaches(static_cast<int>(bodies.size()), 60s)) {
    ADD_FAILURE() << "threads still waiting in the budget after a minute: they wait on one another";
    std::fflush(stdout);
    std::_Exit(1);
  }
  for (std::thread& thread : threads) thread.join();
}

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

TEST_F(MemoryBudget, EightWorkersWithAmpleMemoryDecodeEightPhotosAtOnce) {
  set_memory_budget(memory_budget_for(8, 32 * gib));
  tally holding;
  std::atomic<int> saw_all{0};
  std::atomic<bool> gave_up{false};  // once one waited in vain, the rest do not wait
  run_together(std::vector<std::function<void()>>(8, [&] {
    decoding_turn turn;
    memory_reservation file(photo_file);
    memory_reservation frames(photo_frames);
    holding.add();
    if (holding.reaches(8, gave_up ? 0s : 10s)) {
      ++saw_all;
    } else {
      gave_up = true;
    }
  }));
  EXPECT_EQ(saw_all, 8);
}

TEST_F(MemoryBudget, WithLittleMemoryPhotosQueueWithinTheBudgetAndAllFinish) {
  const std::uint64_t limit = memory_budget_for(8, 512 * mib);
  set_memory_budget(limit);
  std::mutex mutex;
  std::uint64_t held = 0;
  std::uint64_t most = 0;
  const auto count = [&](std::uint64_t bytes, bool taken) {
    std::lock_guard lock(mutex);
    held = taken ? held + bytes : held - bytes;
    most = std::max(most, held);
  };
  run_together(std::vector<std::function<void()>>(8, [&] {
    decoding_turn turn;
    memory_reservation file(photo_file);
    count(photo_file, true);
    {
      memory_reservation frames(photo_frames);
      count(photo_frames, true);
      std::this_thread::sleep_for(20ms);
      count(photo_frames, false);
    }
    count(photo_file, false);
  }));
  EXPECT_LE(most, limit);
  EXPECT_GE(most, photo_file + photo_frames);
}

TEST_F(MemoryBudget, ThreadsHoldingFileBytesThatEachNeedMoreDoNotWaitOnEachOther) {
  // Each holds its file's bytes, then asks for more than the budget (100)
  // leaves beside the other's.
  struct two_decodings {
    const char* what;
    std::uint64_t first_file, first_more, second_file, second_more;
  };
  const two_decodings cases[] = {
      {"both need room the other holds", 40, 30, 40, 30},
      {"one needs more than the budget, the other room", 10, 500, 20, 75},
      {"both need more than the budget", 10, 500, 20, 500},
  };
  for (const two_decodings& c : cases) {
    SCOPED_TRACE(c.what);
    tally holding;
    const auto decoding = [&](std::uint64_t file_bytes, std::uint64_t more) {
      return [&holding, file_bytes, more] {
        decoding_turn turn;
        memory_reservation file(file_bytes);
        holding.add();
        EXPECT_TRUE(holding.reaches(2, 10s));
        memory_reservation frames(more);
      };
    };
    run_together({decoding(c.first_file, c.first_more), decoding(c.second_file, c.second_more)});
    // Everything was given back: the whole budget goes at once.
    run_together({[] { memory_reservation whole(100); }});
  }
}

TEST_F(MemoryBudget, OneLargerThanTheBudgetBesideItsFileBytesWaitsForTheOthersThenGoes) {
  tally other_holds;
  tally other_may_end;
  tally whole_taken;
  run_together({
      [&] {  // another file being decoded
        decoding_turn turn;
        memory_reservation file(20);
        memory_reservation frame(50);
        other_holds.add();
        other_may_end.reaches(1, 60s);
      },
      [&] {
        ASSERT_TRUE(other_holds.reaches(1, 10s));
        decoding_turn turn;
        memory_reservation file(10);
        memory_reservation whole(500);
        whole_taken.add();
      },
      [&] {
        ASSERT_TRUE(other_holds.reaches(1, 10s));
        EXPECT_FALSE(whole_taken.reaches(1, 100ms));
        other_may_end.add();
        EXPECT_TRUE(whole_taken.reaches(1, 10s));
      },
  });
}

using read_ahead = held_elsewhere<read_ahead_reservation>;

TEST(ReadAheadBudget, AFileThatDoesNotFitWaitsAndOneLargerThanAllGoesAlone) {
  read_ahead first(24 * mib);
  ASSERT_TRUE(first.taken_within(no_longer_than)) << "24 MiB waited with nothing read ahead";
  read_ahead second(16 * mib);
  EXPECT_FALSE(second.taken_within(50ms)) << "16 MiB went in beside 24 of a budget of 32";
  first.release();
  ASSERT_TRUE(second.taken_within(no_longer_than)) << "16 MiB still waited once the 24 were given back";
  read_ahead huge(read_ahead_budget * 2);
  EXPECT_FALSE(huge.taken_within(50ms)) << "twice the budget went in beside 16 MiB";
  second.release();
  EXPECT_TRUE(huge.taken_within(no_longer_than)) << "twice the budget still waited with nothing else read ahead";
}

class DecodingSlots : public ::testing::Test {
 protected:
  void SetUp() override { set_decoding_slots(2); }
  void TearDown() override { set_decoding_slots(UINT_MAX); }
};

TEST_F(DecodingSlots, AsManyAtOnceAsThereAreSlots) {
  using slot = held_elsewhere<decoding_slot>;
  slot first, second;
  ASSERT_TRUE(first.taken_within(no_longer_than)) << "the first of two slots waited";
  ASSERT_TRUE(second.taken_within(no_longer_than)) << "the second of two slots waited";
  slot third;
  EXPECT_FALSE(third.taken_within(50ms)) << "a third decoding went in with both slots taken";
  first.release();
  ASSERT_TRUE(third.taken_within(no_longer_than)) << "a slot given back did not go to the one waiting";
  slot fourth;
  EXPECT_FALSE(fourth.taken_within(50ms)) << "a fourth decoding went in with both slots taken again";
  second.release();
  EXPECT_TRUE(fourth.taken_within(no_longer_than)) << "a slot given back did not go to the one waiting";
}

}  // namespace
}  // namespace veskador::testing
