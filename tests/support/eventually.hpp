#pragma once
// Waiting in a test for something another thread brings about.

#include <chrono>
#include <thread>

namespace tavrio::testing {

// Polls until the condition holds, at most the timeout (by default as long as a very busy computer could need);
// answers whether it held.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tavrio::testing
