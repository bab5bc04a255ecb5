// The task register start-up fills, and how shutdown reports it.
#include "app/config.hpp"
#include "app/core/background/background_tasks.hpp"

#include <gtest/gtest.h>

#include <latch>

#include "app/base/log.hpp"
#include "app/core/background/background_work.hpp"
#include "app/db/session.hpp"
#include "app/updater/state.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio {
namespace {

using namespace std::chrono_literals;

// Checks which background tasks a started server registers, how the update-check setting reads
// back, and what shutdown reports, partly through a real test server and partly through a bare
// task register. Each test makes its temporary home first, because the settings, the log and the
// database are found through it. The log checks read the file back from that home, after the stop
// whose lines they look for.
std::string log_of(const testing::TempHome& home) {
  return testing::read_file(home.data_dir() / "logs" / "tavrio.log");
}

TEST(BackgroundTasks, StartUpCreatesTheTasksInOrderWithoutEfrisWhenItIsOff) {
  const testing::TempHome home(std::map<std::string, std::string>{{"TAVRIO_LOG_LEVEL", "debug"}});
  log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, true);
  testing::TestServer server;
  ASSERT_TRUE(server.started());
  EXPECT_EQ(server.app().background_task_names(),
            (std::vector<std::string>{"catalogues", "insights", "updates", "leave_accrual", "backup_schedule",
                                      "notifications", "analyze", "gdrive"}))
      << "no business yet, so no integrity task either";
  server.stop();
  // Read only after the stop, since the line about the tasks having stopped is written during
  // shutdown.
  const auto log = log_of(home);
  EXPECT_NE(log.find("EFRIS is disabled (TAVRIO_EFRIS=0); its queue worker was not started. Sales still queue "
                     "nothing and print exactly as designed."),
            std::string::npos);
  EXPECT_EQ(log.find("catalogues: nothing to do"), std::string::npos)
      << "a server stopped within its first second starts none of the delayed tasks";
  EXPECT_NE(log.find("All background tasks stopped cleanly."), std::string::npos);
  EXPECT_TRUE(server.app().abandoned_tasks().empty());
}

TEST(BackgroundTasks, WithEfrisOnAndABusinessEveryTaskExists) {
  // The full list has ten names: the eight of the test above, plus "efris" after "catalogues" and
  // "integrity" after "insights".
  EXPECT_EQ(background_task_names(true),
            (std::vector<std::string>{"catalogues", "efris", "insights", "integrity", "updates", "leave_accrual",
                                      "backup_schedule", "notifications", "analyze", "gdrive"}));
  const testing::TempHome home(std::map<std::string, std::string>{{"TAVRIO_EFRIS", "1"}});
  {
    // This server and its session end with the block, before the second server opens the same
    // home. The business must be there by then, because the set of tasks is decided at start-up.
    testing::TestServer first;  // creates the schema
    ASSERT_TRUE(first.started());
    db::Session s(first.app().engine());
    s.execute("INSERT INTO businesses (business_name, country) VALUES ('Kato Hardware', 'Uganda')");
  }
  testing::TestServer server;
  ASSERT_TRUE(server.started());
  EXPECT_EQ(server.app().background_task_names(), background_task_names(true));
}

TEST(BackgroundTasks, TheUpdateCheckRepeatsUnlessTheOwnerChoseToCheckOnlyAtStartUp) {
  const testing::TempHome home;
  EXPECT_FALSE(background_work::update_check_at_startup_only());
  // The check reads the setting anew each time, so a change shows at once, in both directions.
  updater::set_check_at_startup_only(true);
  EXPECT_TRUE(background_work::update_check_at_startup_only());
  updater::set_check_at_startup_only(false);
  EXPECT_FALSE(background_work::update_check_at_startup_only());
}

TEST(BackgroundTasks, ShutdownNamesTheTaskStillRunningAfterTheGrace) {
  const testing::TempHome home;
  log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, true);
  const auto event = std::make_shared<ShutdownEvent>();
  TaskRegister tasks(event);
  // The pass holds until the test lets it go, after the stop: the stop can only end by giving it up.
  auto pass_started = std::make_shared<std::latch>(1);
  // Both latches are shared and copied into the pass, since an abandoned pass may still be using
  // them when this test's frame has gone.
  auto release = std::make_shared<std::latch>(1);
  tasks.start("analyze", [pass_started, release](const std::shared_ptr<Cancellation>& cancellation) {
    to_daemon_thread("run_analyze", cancellation, [pass_started, release] {
      pass_started->count_down();
      release->wait();
    });
  });
  // Stopping before the pass has begun could find nothing in a worker thread, and the list below
  // would not be certain.
  pass_started->wait();
  const auto started = std::chrono::steady_clock::now();
  // The grace of 200ms is what the log line reports as 0.2s.
  EXPECT_EQ(stop_background_tasks(tasks, *event, 200ms), (std::vector<std::string>{"analyze"}));
  // The limit is far above the grace, so a slow computer does not fail it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1min) << "the stop waited for the pass";
  // Let go only after the stop has returned, so the worker thread can finish instead of waiting
  // for ever.
  release->count_down();
  EXPECT_NE(log_of(home).find("Shutdown grace period (0.2s) elapsed with background task(s) still in a worker "
                              "thread: analyze. Continuing shutdown without them."),
            std::string::npos)
      << log_of(home);
}

}  // namespace
}  // namespace tavrio
