#pragma once
// Every request's time of a multi-threaded benchmark, gathered from its threads, and the percentiles printed after
// the run: a rate alone hides the callers who waited far longer than the rest.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tavrio::bench {

// One thread's times in milliseconds, timed around each call of `timed`.
class ThreadTimes {
 public:
  template <class F>
  void timed(F&& work) {
    const auto started = std::chrono::steady_clock::now();
    work();
    milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  }
  std::vector<double> milliseconds;
};

class Latencies {
 public:
  // Adds a thread's times to the benchmark's (from any thread).
  void add(std::string_view benchmark, const ThreadTimes& times) {
    const std::lock_guard lock(mutex_);
    auto& all = times_[std::string(benchmark)];
    all.insert(all.end(), times.milliseconds.begin(), times.milliseconds.end());
  }

  // "name: 3200 calls, p50 9.1 ms, p99 41.0 ms, slowest 88.2 ms, 0 over 2000 ms", one line per benchmark.
  [[nodiscard]] std::string describe(double slow_ms) const {
    const std::lock_guard lock(mutex_);
    std::string text;
    for (auto [name, times] : times_) {
      if (times.empty()) continue;
      std::ranges::sort(times);
      const auto over = static_cast<std::size_t>(std::ranges::count_if(times, [&](double t) { return t > slow_ms; }));
      text += fmt::format("{}: {} calls, p50 {:.1f} ms, p99 {:.1f} ms, slowest {:.1f} ms, {} over {:.0f} ms\n", name,
                          times.size(), at(times, 0.50), at(times, 0.99), times.back(), over, slow_ms);
    }
    return text;
  }

  // How many times the benchmark holds.
  [[nodiscard]] std::size_t count(std::string_view benchmark) const {
    const std::lock_guard lock(mutex_);
    const auto found = times_.find(std::string(benchmark));
    return found == times_.end() ? 0 : found->second.size();
  }

  // The q-quantile of the benchmark's times (0 when it has none).
  [[nodiscard]] double quantile(std::string_view benchmark, double q) const {
    const std::lock_guard lock(mutex_);
    const auto found = times_.find(std::string(benchmark));
    if (found == times_.end() || found->second.empty()) return 0;
    auto times = found->second;
    std::ranges::sort(times);
    return at(times, q);
  }

 private:
  static double at(const std::vector<double>& sorted, double q) {
    return sorted[static_cast<std::size_t>(static_cast<double>(sorted.size() - 1) * q)];
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace tavrio::bench
