#include "app/core/access/rate_limiter.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tavrio {

namespace {

std::size_t positive_attempts(int max_attempts) {
  if (max_attempts < 1) throw std::invalid_argument("a rate limit needs at least one attempt");
  return static_cast<std::size_t>(max_attempts);
}

std::chrono::steady_clock::duration positive_window(double window_seconds) {
  if (!(window_seconds > 0.0)) throw std::invalid_argument("a rate limit needs a positive window");
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(window_seconds));
}

}  // namespace

RateLimiter::RateLimiter(int max_attempts, double window_seconds)
    : RateLimiter(max_attempts, window_seconds, [] { return std::chrono::steady_clock::now(); }) {}

RateLimiter::RateLimiter(int max_attempts, double window_seconds, TimeSource now)
    : max_attempts_(positive_attempts(max_attempts)), window_(positive_window(window_seconds)), now_(std::move(now)) {}

// A key's list is pruned whenever that key is checked; that alone would keep every key ever seen, one per
// client address, for the life of the process. So every SWEEP_INTERVAL checks all keys are pruned and those
// left empty are dropped: the map then holds at most the keys active within the window plus the keys first
// seen since the last sweep, at an amortised cost of one pass over the map per SWEEP_INTERVAL checks.
bool RateLimiter::check(const std::string& key) {
  const std::lock_guard lock(mutex_);
  const auto now = now_();
  const auto cutoff = now - window_;
  if (++checks_since_sweep_ >= SWEEP_INTERVAL) sweep_stale_keys(cutoff);

  auto& attempts = attempts_[key];
  prune(attempts, cutoff);
  if (attempts.size() >= max_attempts_) return false;
  attempts.push_back(now);
  return true;
}

std::size_t RateLimiter::tracked_keys() const {
  const std::lock_guard lock(mutex_);
  return attempts_.size();
}

void RateLimiter::clear() {
  const std::lock_guard lock(mutex_);
  attempts_.clear();
  checks_since_sweep_ = 0;
}

void RateLimiter::prune(Attempts& attempts, TimePoint cutoff) {
  while (!attempts.empty() && attempts.front() <= cutoff) attempts.pop_front();
}

void RateLimiter::sweep_stale_keys(TimePoint cutoff) {
  checks_since_sweep_ = 0;
  // The list is in time order: a key is stale when its latest attempt has left the window.
  std::erase_if(attempts_, [cutoff](const auto& entry) {
    const Attempts& attempts = entry.second;
    return attempts.empty() || attempts.back() <= cutoff;
  });
}

RateLimiter& login_rate_limiter() {
  static RateLimiter limiter{LOGIN_RATE_LIMIT.max_attempts, LOGIN_RATE_LIMIT.window_seconds};
  return limiter;
}

RateLimiter& password_reset_rate_limiter() {
  static RateLimiter limiter{PASSWORD_RESET_RATE_LIMIT.max_attempts, PASSWORD_RESET_RATE_LIMIT.window_seconds};
  return limiter;
}

}  // namespace tavrio
