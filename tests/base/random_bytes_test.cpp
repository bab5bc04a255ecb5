#include "app/base/crypto.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tavrio {
namespace {

// Sizes either side of what each thread's block hands out and of what goes straight to the generator, asked for
// in an order that crosses the block's end many times.
TEST(RandomBytes, EachAnswerHasItsLengthAndNoBytesRepeatAcrossAsksOrThreads) {
  for (const std::size_t size : {0U, 1U, 16U, 63U, 64U, 65U, 1500U}) {
    EXPECT_EQ(crypto::random_bytes(size).size(), size) << size;
  }

  std::vector<std::vector<std::string>> drawn(4);
  std::vector<std::thread> threads;
  for (auto& keys : drawn) {
    threads.emplace_back([&keys] {
      for (int i = 0; i < 500; ++i) keys.push_back(crypto::random_bytes(i % 3 == 0 ? 24 : 16));
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<std::string> seen;
  for (const auto& keys : drawn) seen.insert(keys.begin(), keys.end());
  EXPECT_EQ(seen.size(), 2000U);
  // A 16-byte key that were handed out twice, or handed the wiped zeros, would show as a repeat or as this.
  EXPECT_FALSE(seen.contains(std::string(16, '\0')));
}

}  // namespace
}  // namespace tavrio
