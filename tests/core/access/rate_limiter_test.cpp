// Sliding-window attempt limits per key, on a clock the tests move by hand.
#include "app/core/access/rate_limiter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tavrio {
namespace {

using namespace std::chrono_literals;

// A steady-clock time that moves only when told; shared with the limiter's time source.
class ManualTime {
 public:
  [[nodiscard]] RateLimiter::TimeSource source() const {
    return [now = now_] { return *now; };
  }
  void advance(std::chrono::steady_clock::duration by) { *now_ += by; }

 private:
  std::shared_ptr<RateLimiter::TimePoint> now_ = std::make_shared<RateLimiter::TimePoint>();
};

// How many of `count` checks of the key the limiter allows.
int allowed_of(RateLimiter& limiter, const std::string& key, int count) {
  int allowed = 0;
  for (int i = 0; i < count; ++i) allowed += limiter.check(key) ? 1 : 0;
  return allowed;
}

class RateLimiterWindow : public ::testing::Test {
 protected:
  ManualTime time_;
  RateLimiter limiter_{LOGIN_RATE_LIMIT.max_attempts, LOGIN_RATE_LIMIT.window_seconds, time_.source()};
};

TEST_F(RateLimiterWindow, AllowsTheLimitThenRefuses) {
  EXPECT_EQ(allowed_of(limiter_, "10.0.0.1", 20), 20);
  EXPECT_FALSE(limiter_.check("10.0.0.1"));
}

TEST_F(RateLimiterWindow, RefusedAttemptsDoNotPushTheWindowOut) {
  // One allowed attempt per second from t = 0 s to t = 19 s.
  for (int second = 0; second < 20; ++second) {
    EXPECT_TRUE(limiter_.check("10.0.0.1"));
    time_.advance(1s);
  }
  // Hammering until just before the first attempt leaves the window is refused every time.
  for (int second = 20; second < 60; ++second) {
    EXPECT_FALSE(limiter_.check("10.0.0.1"));
    time_.advance(1s);
  }
  // At t = 60 s plus a moment only the first attempt has left: one place is free, and only one.
  time_.advance(1ms);
  EXPECT_TRUE(limiter_.check("10.0.0.1"));
  EXPECT_FALSE(limiter_.check("10.0.0.1"));
}

TEST_F(RateLimiterWindow, AnAttemptExactlyOneWindowOldHasLeft) {
  EXPECT_EQ(allowed_of(limiter_, "10.0.0.1", 20), 20);
  time_.advance(60s);
  EXPECT_EQ(allowed_of(limiter_, "10.0.0.1", 21), 20);
}

TEST_F(RateLimiterWindow, KeysAreLimitedSeparately) {
  EXPECT_EQ(allowed_of(limiter_, "10.0.0.1", 25), 20);
  EXPECT_EQ(allowed_of(limiter_, "10.0.0.2", 25), 20);
  EXPECT_EQ(allowed_of(limiter_, "unknown", 1), 1);
}

TEST_F(RateLimiterWindow, KeysWithNothingLeftInTheirWindowAreDropped) {
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(limiter_.check("10.0.1." + std::to_string(i)));
  EXPECT_EQ(limiter_.tracked_keys(), 100U);
  time_.advance(61s);
  // Checks of one busy key carry the limiter through its next sweep.
  (void)allowed_of(limiter_, "10.0.0.1", static_cast<int>(RateLimiter::SWEEP_INTERVAL));
  EXPECT_EQ(limiter_.tracked_keys(), 1U);
}

TEST_F(RateLimiterWindow, KeysStillInsideTheirWindowSurviveASweep) {
  EXPECT_EQ(allowed_of(limiter_, "10.0.0.2", 20), 20);
  time_.advance(30s);
  (void)allowed_of(limiter_, "10.0.0.1", static_cast<int>(RateLimiter::SWEEP_INTERVAL));
  EXPECT_EQ(limiter_.tracked_keys(), 2U);
  EXPECT_FALSE(limiter_.check("10.0.0.2"));
}

TEST_F(RateLimiterWindow, ClearingForgetsEveryKey) {
  EXPECT_EQ(allowed_of(limiter_, "10.0.0.1", 20), 20);
  limiter_.clear();
  EXPECT_EQ(limiter_.tracked_keys(), 0U);
  EXPECT_TRUE(limiter_.check("10.0.0.1"));
}

TEST(RateLimiterThreads, ConcurrentAttemptsOnOneKeyAllowExactlyTheLimit) {
  constexpr int kMaxAttempts = 50;
  RateLimiter limiter{kMaxAttempts, 3600.0};
  std::atomic<int> allowed{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] { allowed += allowed_of(limiter, "10.0.0.1", 100); });
  }
  threads.clear();  // joins
  EXPECT_EQ(allowed.load(), kMaxAttempts);
}

TEST(RateLimiterSetup, LimitsNeedAPlaceAndAWindow) {
  EXPECT_THROW(RateLimiter(0, 60.0), std::invalid_argument);
  EXPECT_THROW(RateLimiter(20, 0.0), std::invalid_argument);
}

TEST(RateLimiterShared, TheSignInAndPasswordResetLimitersHaveTheirLimits) {
  EXPECT_EQ(allowed_of(login_rate_limiter(), "rate-limiter-test", 21), 20);
  EXPECT_EQ(allowed_of(password_reset_rate_limiter(), "rate-limiter-test", 6), 5);
  EXPECT_EQ(&login_rate_limiter(), &login_rate_limiter());
}

}  // namespace
}  // namespace tavrio
