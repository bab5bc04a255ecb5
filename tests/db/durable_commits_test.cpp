// Commits that reach the disk together: a commit is answered only after a flush that began once it was written, one
// flush covers every commit written while the one before it ran, and a flush that fails is reported and tried again.

#include "app/db/durable_commits.hpp"
#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/test_app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavrio::db {
namespace {

namespace fs = std::filesystem;

TEST(DurableCommits, ACommitWrittenDuringAFlushWaitsForTheNextAndOneFlushCoversAllOfThem) {
  constexpr int kLateCommits = 8;
  std::atomic<int> flushes_begun{0};
  std::promise<void> first_may_end;
  const auto first_ends = first_may_end.get_future().share();
  DurableCommits commits([&] {
    if (++flushes_begun == 1) first_ends.wait();
  });

  const auto first = commits.written();
  std::jthread first_waiter([&] { commits.wait_flushed(first); });
  ASSERT_TRUE(testing::eventually([&] { return flushes_begun == 1; }));

  std::atomic<int> late_written{0};
  std::vector<int> flushes_seen(kLateCommits, 0);
  std::vector<std::jthread> late;
  for (int i = 0; i < kLateCommits; ++i) {
    late.emplace_back([&, i] {
      const auto commit = commits.written();
      ++late_written;
      commits.wait_flushed(commit);
      flushes_seen[static_cast<std::size_t>(i)] = flushes_begun;
    });
  }
  ASSERT_TRUE(testing::eventually([&] { return late_written == kLateCommits; }));
  first_may_end.set_value();
  first_waiter.join();
  late.clear();

  for (const int seen : flushes_seen) EXPECT_EQ(seen, 2) << "a commit was answered by a flush that began before it";
  EXPECT_EQ(commits.flushes(), 2U);
}

TEST(DurableCommits, AFailedFlushIsReportedAndTheNextWaiterFlushesAgain) {
  int calls = 0;
  DurableCommits commits([&] {
    if (++calls == 1) throw std::runtime_error("the disk is gone");
  });
  const auto commit = commits.written();
  EXPECT_THROW(commits.wait_flushed(commit), std::runtime_error);
  EXPECT_NO_THROW(commits.wait_flushed(commit));
  EXPECT_EQ(calls, 2);
  // Once on the disk, it is not flushed again.
  EXPECT_NO_THROW(commits.wait_flushed(commit));
  EXPECT_EQ(calls, 2);
}

TEST(DurableCommits, ALogThatIsNotThereHasNothingToFlush) {
  const testing::TempFolder folder;
  DurableCommits commits(folder.path() / "missing.db");
  EXPECT_NO_THROW(commits.wait_flushed(commits.written()));
}

class WriterFlushes : public ::testing::Test {
 protected:
  WriterFlushes() {
    Session setup(engine_);
    setup.execute_script("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
  }

  [[nodiscard]] std::uint64_t flushes() { return engine_.durable_commits().flushes(); }

  testing::TempFolder folder_;
  Engine engine_{"sqlite:///" + (folder_.path() / "tavrio.db").generic_string()};
};

// The writer connection leaves its flushes to the durable commits; every other connection has SQLite flush each of
// its commits, so a write that does not go through the writer is as durable as before.
TEST_F(WriterFlushes, OnlyTheWriterConnectionLeavesItsFlushesToThem) {
  Session session(engine_);
  EXPECT_EQ(session.scalar_int64("PRAGMA synchronous"), 2) << "a pooled connection flushes in full";
  session.begin(TxMode::Write);
  EXPECT_EQ(session.scalar_int64("PRAGMA synchronous"), 1) << "the writer connection";
  session.rollback();
}

TEST_F(WriterFlushes, ACommitThatWroteIsFlushedBeforeItReturnsAndOneThatWroteNothingIsNot) {
  Session session(engine_);
  const auto before = flushes();
  session.begin(TxMode::Write);
  session.execute("INSERT INTO t (name) VALUES ('soap')");
  session.commit();
  EXPECT_EQ(flushes(), before + 1);

  session.begin(TxMode::Write);
  (void)session.scalar_int64("SELECT count(*) FROM t");
  session.commit();
  EXPECT_EQ(flushes(), before + 1);
}

TEST_F(WriterFlushes, WritersAtOnceAreEachFlushedAndEveryRowIsThere) {
  constexpr int kWriters = 8;
  constexpr int kCommitsEach = 25;
  const auto before = flushes();
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&] {
        Session session(engine_);
        for (int i = 0; i < kCommitsEach; ++i) {
          session.begin(TxMode::Write);
          session.execute("INSERT INTO t (name) VALUES ('sale')");
          session.commit();
        }
      });
    }
  }
  Session reader(engine_);
  EXPECT_EQ(reader.scalar_int64("SELECT count(*) FROM t"), kWriters * kCommitsEach);
  EXPECT_GE(flushes(), before + 1);
  EXPECT_LE(flushes(), before + kWriters * kCommitsEach);
}

}  // namespace
}  // namespace tavrio::db
