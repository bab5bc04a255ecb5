#include "app/base/fair_queue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/eventually.hpp"

namespace tavrio {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;

using testing::eventually;

// Starts one thread per waiter, each only once the one before it stands in line, so that the order they came in is
// known.
template <class Body>
std::vector<std::jthread> line_up(FairQueue& queue, int count, Body body) {
  std::vector<std::jthread> threads;
  const auto already = queue.waiting();
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&queue, body, i] { body(queue, i); });
    EXPECT_TRUE(eventually([&] { return queue.waiting() == already + static_cast<std::size_t>(i) + 1; }));
  }
  return threads;
}

TEST(FairQueue, WaitersGetTheirTurnInTheOrderTheyCame) {
  FairQueue queue(1);
  auto held = queue.wait_turn(1s);
  ASSERT_TRUE(held.has_value());
  std::mutex mutex;
  std::vector<int> served;
  {
    auto threads = line_up(queue, 8, [&](FairQueue& line, int i) {
      const auto turn = line.wait_turn(60s);
      ASSERT_TRUE(turn.has_value());
      const std::lock_guard lock(mutex);
      served.push_back(i);
    });
    held.reset();
  }
  std::vector<int> arrival(8);
  std::iota(arrival.begin(), arrival.end(), 0);
  EXPECT_THAT(served, ElementsAreArray(arrival));
  EXPECT_EQ(queue.waiting(), 0U);
}

TEST(FairQueue, NoMoreHoldATurnAtOnceThanThereArePlaces) {
  FairQueue queue(3);
  std::atomic<int> holding{0};
  std::atomic<int> most{0};
  std::atomic<int> served{0};
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 12; ++i) {
      threads.emplace_back([&] {
        const auto turn = queue.wait_turn(60s);
        ASSERT_TRUE(turn.has_value());
        const int now = ++holding;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(5ms);
        --holding;
        ++served;
      });
    }
  }
  EXPECT_EQ(served.load(), 12);
  EXPECT_LE(most.load(), 3);
}

// A line that stands still refuses; one that moves keeps its waiters however long it takes in all.
TEST(FairQueue, OnlyALineThatStandsStillForThePatienceRefuses) {
  FairQueue queue(1);
  auto stuck = queue.wait_turn(1s);
  ASSERT_TRUE(stuck.has_value());
  EXPECT_FALSE(queue.wait_turn(50ms).has_value());
  EXPECT_EQ(queue.waiting(), 0U) << "the refused waiter left the line";

  // Eight turns of half a second ahead of a waiter whose patience is two seconds: its wait is twice its patience,
  // but the line moves all along. Each step may be late by a second and a half, as on a busy computer.
  std::optional<bool> last_served;
  {
    auto ahead = line_up(queue, 8, [](FairQueue& line, int) {
      const auto turn = line.wait_turn(60s);
      std::this_thread::sleep_for(500ms);
    });
    auto last = line_up(queue, 1, [&](FairQueue& line, int) { last_served = line.wait_turn(2s).has_value(); });
    stuck.reset();
  }
  EXPECT_EQ(last_served, true);
  EXPECT_TRUE(queue.wait_turn(0s).has_value()) << "every turn was given back";
}

// A deadline holds however the line moves: eight turns of half a second ahead of a waiter that must have its turn
// within one second leave it refused, and the ones ahead are served all the same.
TEST(FairQueue, AWaiterWithADeadlineIsRefusedOnceItPassesEvenWhileTheLineMoves) {
  FairQueue queue(1);
  auto held = queue.wait_turn(1s);
  ASSERT_TRUE(held.has_value());
  std::atomic<int> served{0};
  std::optional<bool> last_served;
  {
    auto ahead = line_up(queue, 8, [&](FairQueue& line, int) {
      const auto turn = line.wait_turn(60s);
      if (turn) ++served;
      std::this_thread::sleep_for(500ms);
    });
    auto last = line_up(queue, 1, [&](FairQueue& line, int) {
      last_served = line.wait_turn_until(std::chrono::steady_clock::now() + 1s).has_value();
    });
    held.reset();
  }
  EXPECT_EQ(last_served, false);
  EXPECT_EQ(served.load(), 8);
  EXPECT_EQ(queue.waiting(), 0U);
  EXPECT_TRUE(queue.wait_turn_until(std::chrono::steady_clock::now()).has_value()) << "a free place is taken at once";
}

}  // namespace
}  // namespace tavrio
