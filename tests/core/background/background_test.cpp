// Background work: daemon passes, the scheduler loop, the task register's shutdown and id batching.
#include "app/config.hpp"
#include "app/core/background/background.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "app/base/log.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio {
namespace {

using namespace std::chrono_literals;

TEST(Chunked, SkipsNothingAndRepeatsInFirstSeenOrder) {
  EXPECT_EQ(chunked(std::vector<std::optional<std::int64_t>>{3, 1, 3, std::nullopt, 2}, 2),
            (std::vector<std::vector<std::int64_t>>{{3, 1}, {2}}));
  EXPECT_TRUE(chunked(std::vector<std::int64_t>{}).empty());
  std::vector<std::int64_t> ids(1001);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int64_t>(i) + 1;
  const auto batches = chunked(ids);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 500u);
  EXPECT_EQ(batches[1].size(), 500u);
  EXPECT_EQ(batches[2], (std::vector<std::int64_t>{1001}));
  EXPECT_EQ(placeholders(3), "?, ?, ?");
}

TEST(Chunked, IndexByIdQueriesPerBatchAndNotAtAllForNoIds) {
  int queries = 0;
  const std::function<std::vector<std::pair<std::int64_t, std::string>>(const std::vector<std::int64_t>&)> query =
      [&](const std::vector<std::int64_t>& batch) {
        ++queries;
        std::vector<std::pair<std::int64_t, std::string>> rows;
        for (const auto id : batch) rows.emplace_back(id, "row " + std::to_string(id));
        rows.emplace_back(batch.front(), "later row wins");
        return rows;
      };
  const std::function<std::int64_t(const std::pair<std::int64_t, std::string>&)> key = [](const auto& row) {
    return row.first;
  };
  EXPECT_TRUE(index_by_id({}, query, key).empty());
  EXPECT_EQ(queries, 0);
  const auto index = index_by_id({5, 6, 7}, query, key, 2);
  EXPECT_EQ(queries, 2);
  EXPECT_EQ(index.at(5).second, "later row wins");
  EXPECT_EQ(index.at(6).second, "row 6");
  EXPECT_EQ(index.at(7).second, "later row wins");
}

TEST(DaemonPasses, GiveBackTheResultOrTheFailureOnANamedThread) {
  const auto cancellation = std::make_shared<Cancellation>();
  EXPECT_EQ(to_daemon_thread("run_analyze", cancellation, [] { return current_thread_name(); }),
            "tavrio-scheduler-run_analyze");
  EXPECT_EQ(to_daemon_thread("", cancellation, [] { return current_thread_name(); }), "tavrio-scheduler-work");
  EXPECT_THROW(to_daemon_thread("fails", cancellation, []() -> int { throw std::logic_error("no"); }),
               std::logic_error);
}

TEST(DaemonPasses, ACancelledWaitIsAbandonedWhileThePassRunsOnToItsEnd) {
  const auto cancellation = std::make_shared<Cancellation>();
  // The pass holds until the test lets it go, so it is still running when the wait is cancelled however slowly
  // either thread gets its turn; it may outlive this test's frame, so it owns what it touches.
  auto started = std::make_shared<std::latch>(1);
  auto release = std::make_shared<std::latch>(1);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread canceller([cancellation, started] {
    started->wait();
    cancellation->cancel();
  });
  EXPECT_THROW(to_daemon_thread("slow", cancellation,
                                [started, release, finished] {
                                  started->count_down();
                                  release->wait();
                                  *finished = true;
                                }),
               PassAbandoned);
  canceller.join();
  EXPECT_FALSE(*finished);
  EXPECT_GE(running_daemon_passes(), 1);
  release->count_down();
  EXPECT_TRUE(testing::eventually([&] { return finished->load(); })) << "the abandoned pass still ran to its end";
}

TEST(StopCheckProbe, AnswersTrueOnceShutdownBegins) {
  EXPECT_FALSE(stop_check(nullptr)());
  const auto event = std::make_shared<ShutdownEvent>();
  const auto probe = stop_check(event);
  EXPECT_FALSE(probe());
  event->set();
  EXPECT_TRUE(probe());
}

class SchedulerLoop : public ::testing::Test {
 protected:
  void SetUp() override { log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, true); }
  [[nodiscard]] std::string log_text() const { return testing::read_file(home_.data_dir() / "logs" / "tavrio.log"); }
  testing::TempHome home_;
};

TEST_F(SchedulerLoop, AFailedPassIsLoggedAndTheLoopGoesOn) {
  const auto event = std::make_shared<ShutdownEvent>();
  std::atomic<int> passes = 0;
  Scheduler s;
  s.work_name = "flaky";
  s.period = 10ms;
  s.failure_message = "Flaky pass failed";
  s.pass = [&, event](const StopCheck&) {
    if (++passes == 3) event->set();
    throw std::runtime_error("database is locked");
  };
  run_scheduler_loop(s, event, std::make_shared<Cancellation>(), {});
  EXPECT_EQ(passes, 3);
  EXPECT_NE(log_text().find("Flaky pass failed"), std::string::npos);
  EXPECT_NE(log_text().find("database is locked"), std::string::npos);
}

TEST_F(SchedulerLoop, ARefusingGateSkipsThePassAndLogsTheDeferral) {
  const auto event = std::make_shared<ShutdownEvent>();
  int gate_asked = 0;
  Scheduler s;
  s.period = 5ms;
  s.asks_quiet_hours_gate = true;
  s.deferral_prefix = "ANALYZE ";
  s.pass = [](const StopCheck&) { FAIL() << "the gate refused, the pass must not run"; };
  const QuietGate gate{[&] {
                         if (++gate_asked == 2) event->set();
                         return false;
                       },
                       [] { return std::string("deferred until the quiet-hours window (21:00-05:00 Africa/Kampala)"); }};
  run_scheduler_loop(s, event, std::make_shared<Cancellation>(), gate);
  EXPECT_NE(log_text().find("INFO     tavrio.background: ANALYZE deferred until the quiet-hours window (21:00-05:00 Africa/Kampala)"),
            std::string::npos)
      << log_text();
}

// A refused pass asks the gate again after the short retry, not after the hour of its period; a pass that ran
// waits its whole period.
TEST_F(SchedulerLoop, ADeferredPassAsksAgainSoonAndAPassThatRanWaitsItsPeriod) {
  const auto event = std::make_shared<ShutdownEvent>();
  std::atomic<int> gate_asked = 0;
  std::atomic<int> passes = 0;
  Scheduler s;
  s.period = 1h;
  s.deferred_retry = 10ms;
  s.asks_quiet_hours_gate = true;
  s.pass = [&](const StopCheck&) { ++passes; };
  const QuietGate gate{[&] { return ++gate_asked > 2; }, [] { return std::string("deferred"); }};
  std::thread loop([&] { run_scheduler_loop(s, event, std::make_shared<Cancellation>(), gate); });

  ASSERT_TRUE(testing::eventually([&] { return passes > 0; })) << "the pass never ran";
  // A loop that asked again now would do so within a few of its 10 ms retries; the hour is never reached.
  std::this_thread::sleep_for(200ms);
  const int asked_after_the_pass = gate_asked;
  event->set();
  loop.join();

  EXPECT_EQ(passes, 1) << "two refusals, each retried after 10 ms, then the pass";
  EXPECT_EQ(asked_after_the_pass, 3) << "after the pass the loop waits its hour before asking again";
}

TEST(DelayedStart, AShutdownWithinTheDelayRunsNothing) {
  ShutdownEvent event;
  bool ran = false;
  std::thread shutdown([&] {
    std::this_thread::sleep_for(20ms);
    event.set();
  });
  // An hour's delay: only the event can end the wait within this test's time.
  const auto started = std::chrono::steady_clock::now();
  _run_after_first_paint(1h, event, [&] { ran = true; });
  shutdown.join();
  EXPECT_FALSE(ran);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5min) << "the wait ends when the event is set";
  _run_after_first_paint(0s, event, [&] { ran = true; });
  EXPECT_FALSE(ran) << "an event set before the start runs nothing either";
}

TEST(TaskRegisterShutdown, NamesTheTaskStillInAWorkerThreadAndEndsWithinTheGrace) {
  const auto event = std::make_shared<ShutdownEvent>();
  TaskRegister tasks(event);
  // The stuck pass holds until the test lets it go, after the stop: the stop can only end by giving it up.
  auto stuck_started = std::make_shared<std::latch>(1);
  auto release = std::make_shared<std::latch>(1);
  auto quick_ended = std::make_shared<std::latch>(1);
  tasks.start("quick", [event, quick_ended](const std::shared_ptr<Cancellation>&) {
    event->wait_for(1h);
    quick_ended->count_down();
  });
  tasks.start("stuck", [stuck_started, release](const std::shared_ptr<Cancellation>& cancellation) {
    to_daemon_thread("stuck_pass", cancellation, [stuck_started, release] {
      stuck_started->count_down();
      release->wait();
    });
  });
  EXPECT_EQ(tasks.names(), (std::vector<std::string>{"quick", "stuck"}));
  stuck_started->wait();
  event->set();
  quick_ended->wait();
  const auto started = std::chrono::steady_clock::now();
  const auto still_running = tasks.stop(1s);
  // Far above the grace, so that a busy computer cannot fail it, and far below a wait for the stuck pass: for ever.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1min);
  release->count_down();
  EXPECT_EQ(still_running, (std::vector<std::string>{"stuck"}));
}

}  // namespace
}  // namespace tavrio
