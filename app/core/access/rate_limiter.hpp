#pragma once
// Attempt limits per client key over a sliding window of the monotonic clock, held in memory only.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tavrio {

struct RateLimit {
  int max_attempts;
  double window_seconds;
};

inline constexpr RateLimit LOGIN_RATE_LIMIT{.max_attempts = 20, .window_seconds = 60.0};
inline constexpr RateLimit PASSWORD_RESET_RATE_LIMIT{.max_attempts = 5, .window_seconds = 300.0};

// Allows at most max_attempts per key within any window_seconds. Safe to share between threads: each check
// runs under the limiter's one mutex, so two simultaneous attempts cannot both take the last free place.
class RateLimiter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using TimeSource = std::function<TimePoint()>;

  // Every this many checks, keys with no attempt left in their window are dropped (see check).
  static constexpr std::size_t SWEEP_INTERVAL = 1024;

  // Both values must be positive (std::invalid_argument otherwise). The time source defaults to
  // std::chrono::steady_clock; tests pass their own.
  RateLimiter(int max_attempts, double window_seconds);
  RateLimiter(int max_attempts, double window_seconds, TimeSource now);

  // True when this attempt is allowed, and then it is recorded; false when the key already has max_attempts
  // within the window. A refused attempt is not recorded, so hammering a limited key does not push its window
  // further out.
  [[nodiscard]] bool check(const std::string& key);

  // How many keys the limiter holds attempts for.
  [[nodiscard]] std::size_t tracked_keys() const;

  // Forgets every attempt, as at process start (for tests sharing the process-wide limiters).
  void clear();

 private:
  using Attempts = std::deque<TimePoint>;

  // Forgets the attempts at or before the cutoff (the list is in time order).
  static void prune(Attempts& attempts, TimePoint cutoff);
  // Drops every key whose attempts have all left the window, and restarts the count of checks. Called with the
  // mutex held.
  void sweep_stale_keys(TimePoint cutoff);

  const std::size_t max_attempts_;
  const std::chrono::steady_clock::duration window_;
  const TimeSource now_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Attempts> attempts_;
  std::size_t checks_since_sweep_ = 0;
};

// The limiter of sign-in posts (LOGIN_RATE_LIMIT), shared by all request threads.
[[nodiscard]] RateLimiter& login_rate_limiter();
// The limiter of the Owner's reset-password action (PASSWORD_RESET_RATE_LIMIT), shared by all request threads.
[[nodiscard]] RateLimiter& password_reset_rate_limiter();

}  // namespace tavrio
