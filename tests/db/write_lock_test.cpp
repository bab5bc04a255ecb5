// The process's write turn over a real SQLite file: writers begin in the order they asked, readers never queue,
// the turn is given back however a transaction ends, a thread that asks again while it holds it is not held up by
// itself, and a write that did not take the turn is refused.

#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/test_app.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <numeric>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavrio::db {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr std::string_view kInsert = "INSERT INTO t (n) VALUES (?)";

using testing::eventually;

class WriteTurn : public ::testing::Test {
 protected:
  WriteTurn() {
    Session setup(engine_);
    setup.execute_script("CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER)");
  }

  [[nodiscard]] std::vector<std::int64_t> committed() {
    Session reader(engine_);
    auto rows = reader.query("SELECT n FROM t ORDER BY id");
    std::vector<std::int64_t> numbers;
    while (rows.next()) numbers.push_back(rows.int64(0));
    return numbers;
  }

  // A write of its own thread that commits the number; ready once it has.
  std::future<void> write_elsewhere(std::int64_t number) {
    return std::async(std::launch::async, [this, number] {
      Session writer(engine_);
      writer.begin(TxMode::Write);
      writer.execute(kInsert, number);
      writer.commit();
    });
  }

  [[nodiscard]] bool waiters_are(std::size_t count) {
    return eventually([&] { return engine_.write_lock().waiting() == count; });
  }

  testing::TempFolder folder_;
  Engine engine_{"sqlite:///" + (folder_.path() / "tavrio.db").generic_string()};
};

TEST_F(WriteTurn, WritersBeginInTheOrderTheyAskedWhileReadersGoOn) {
  Session first(engine_);
  first.begin(TxMode::Write);
  first.execute(kInsert, 0);

  std::vector<std::future<void>> writers;
  for (std::int64_t n = 1; n <= 6; ++n) {
    writers.push_back(write_elsewhere(n));
    ASSERT_TRUE(waiters_are(static_cast<std::size_t>(n)));
  }
  auto reader = std::async(std::launch::async, [this] {
    Session read(engine_);
    read.begin(TxMode::Read);
    return read.scalar_int64("SELECT count(*) FROM t");
  });
  ASSERT_EQ(reader.wait_for(60s), std::future_status::ready) << "a reader queued behind the writers";
  EXPECT_EQ(reader.get(), 0);
  EXPECT_EQ(engine_.write_lock().waiting(), 6U);

  first.commit();
  for (auto& writer : writers) writer.get();
  std::vector<std::int64_t> arrival(7);
  std::iota(arrival.begin(), arrival.end(), 0);
  EXPECT_THAT(committed(), ElementsAreArray(arrival));
}

// Each way a write transaction can end, with another thread's writer waiting: that writer gets in afterwards.
TEST_F(WriteTurn, TheTurnIsGivenBackHoweverTheTransactionEnds) {
  struct Ending {
    const char* name;
    std::function<void(Session&)> end;
  };
  const std::vector<Ending> endings = {
      {"commit", [](Session& s) { s.commit(); }},
      {"rollback", [](Session& s) { s.rollback(); }},
      {"a commit and a new write transaction, then a rollback",
       [](Session& s) {
         s.commit_and_continue();
         s.rollback();
       }},
      {"a pause around a body that throws, then a rollback",
       [](Session& s) {
         try {
           const TransactionPause pause(s);
           throw std::runtime_error("the network call failed");
         } catch (const std::runtime_error&) {
         }
         s.rollback();
       }},
  };
  std::int64_t n = 0;
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    Session holder(engine_);
    holder.begin(TxMode::Write);
    auto waiting = write_elsewhere(++n);
    ASSERT_TRUE(waiters_are(1));
    ending.end(holder);
    EXPECT_EQ(waiting.wait_for(60s), std::future_status::ready);
  }

  // A session left by an exception, its transaction open.
  auto waiting = std::future<void>();
  try {
    Session abandoned(engine_);
    abandoned.begin(TxMode::Write);
    waiting = write_elsewhere(++n);
    ASSERT_TRUE(waiters_are(1));
    throw std::runtime_error("the handler failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(waiting.wait_for(60s), std::future_status::ready);
}

// A BEGIN IMMEDIATE refused because another process writes gives the turn back at once.
TEST_F(WriteTurn, ABeginThatFailsGivesTheTurnBack) {
  Session refused(engine_);
  // The connection the process writes on waits only briefly for the other process.
  refused.begin(TxMode::Write);
  refused.raw().exec("PRAGMA busy_timeout=50");
  refused.commit();
  SQLite::Database other_process(engine_.file().string(), SQLite::OPEN_READWRITE);
  other_process.exec("BEGIN IMMEDIATE");
  try {
    refused.begin(TxMode::Write);
    FAIL() << "began while another process wrote";
  } catch (const SQLite::Exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("database is locked"));
  }
  other_process.exec("ROLLBACK");
  EXPECT_EQ(write_elsewhere(1).wait_for(60s), std::future_status::ready);
  EXPECT_THAT(committed(), ElementsAreArray({1}));
}

// A second hold on the holding thread is let through, and the turn passes on only when the outer one ends.
TEST_F(WriteTurn, AThreadThatHoldsTheTurnIsNotHeldUpByItself) {
  auto& lock = engine_.write_lock();
  auto outer = std::make_optional(lock.acquire());
  auto inner = std::make_optional(lock.acquire());
  EXPECT_EQ(lock.waiting(), 0U);
  auto waiting = write_elsewhere(1);
  ASSERT_TRUE(waiters_are(1));
  inner.reset();
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout) << "the turn passed on while the outer hold lasted";
  outer.reset();
  EXPECT_EQ(waiting.wait_for(60s), std::future_status::ready);

  // Two sessions of one thread: the second write meets SQLite's refusal after its busy timeout, not a wait on
  // itself, and both give the turn back.
  Session first(engine_);
  first.begin(TxMode::Write);
  Session second(engine_);
  second.raw().exec("PRAGMA busy_timeout=50");
  EXPECT_THROW(second.begin(TxMode::Write), SQLite::Exception);
  first.rollback();
  EXPECT_EQ(write_elsewhere(2).wait_for(60s), std::future_status::ready);
}

// Each way of writing outside a transaction waits for the turn like a write transaction.
TEST_F(WriteTurn, AWriteOutsideATransactionQueuesToo) {
  struct Loose {
    const char* name;
    std::function<void(Session&, std::int64_t)> write;
  };
  const std::vector<Loose> ways = {
      {"a statement run to its end", [](Session& s, std::int64_t n) { s.execute(kInsert, n); }},
      {"a statement whose rows are read",
       [](Session& s, std::int64_t n) {
         auto returned = s.query("INSERT INTO t (n) VALUES (?) RETURNING n", n);
         while (returned.next()) {
         }
       }},
      {"a script", [](Session& s, std::int64_t n) { s.execute_script(fmt::format("INSERT INTO t (n) VALUES ({})", n)); }},
  };
  std::vector<std::int64_t> expected;
  std::int64_t n = 0;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    Session holder(engine_);
    holder.begin(TxMode::Write);
    holder.execute(kInsert, ++n);
    auto loose = std::async(std::launch::async, [&, number = n + 1] {
      Session s(engine_);
      way.write(s, number);
    });
    ASSERT_TRUE(waiters_are(1));
    holder.commit();
    EXPECT_EQ(loose.wait_for(60s), std::future_status::ready);
    loose.get();
    expected.insert(expected.end(), {n, n + 1});
    ++n;
  }
  EXPECT_THAT(committed(), ElementsAreArray(expected));
}

// A write that did not queue (a read transaction that writes, a statement on the bare connection) is refused at
// its commit and leaves nothing behind, rather than slipping past the writers in line.
TEST_F(WriteTurn, AWriteThatSkippedTheLineIsRefused) {
  struct Skipper {
    const char* name;
    std::function<void(Session&)> write;
  };
  const std::vector<Skipper> skippers = {
      {"a read transaction that writes",
       [](Session& s) {
         s.begin(TxMode::Read);
         s.execute(kInsert, 1);
         s.commit();
       }},
      {"a statement on the bare connection", [](Session& s) { s.raw().exec("INSERT INTO t (n) VALUES (2)"); }},
  };
  for (const auto& skipper : skippers) {
    SCOPED_TRACE(skipper.name);
    Session s(engine_);
    EXPECT_THROW(skipper.write(s), SQLite::Exception);
  }
  EXPECT_THAT(committed(), ::testing::IsEmpty());

  Session outside(engine_);
  EXPECT_THROW((void)outside.savepoint(), std::logic_error);
}

}  // namespace
}  // namespace tavrio::db
