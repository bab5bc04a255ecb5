// The notification loop: every registered generator for every business in their fixed order, one failing for one
// business logged without stopping the rest, at most 200 deliveries a pass, and the "notifications" task's
// scheduler, which runs nothing outside quiet hours and logs a failed pass.
#include "app/core/notifications/loop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/core/background/background_tasks.hpp"
#include "app/core/maintenance/quiet_hours.hpp"
#include "app/core/module.hpp"
#include "app/core/modules/catalogue.hpp"
#include "tests/core/notifications/notification_fixture.hpp"

namespace tavrio::notifications {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A pass of run_cycle first runs the generators, which write outbox events, and then delivers what
// is due, so the tests check both the counts it returns and the rows left behind. The generators
// built here note their runs in calls_, which lives in memory and therefore keeps a run even when
// its database work is rolled back. The scheduler tests further down replace the pass with a small
// function, so they cover only the gate, the loop and the logging.
class NotificationLoop : public NotificationFixture {
 protected:
  // A generator that writes one event a day for each business, after noting that it ran.
  Generator daily(const std::string& name) {
    // The name is copied into the generator because the generator outlives this call. The captured
    // fixture pointer is good only for the length of the test.
    return [this, name](db::Session& s, std::int64_t business_id, std::chrono::year_month_day today) {
      calls_.push_back(name + " " + std::to_string(business_id));
      auto e = event_to({.user_ids = {owner_id_, other_owner_id_}}, name);
      e.business_id = business_id;
      // With the business and the date in the key, a second run on the same day finds it taken,
      // notify_event gives nullopt and the generator reports 0.
      e.dedupe_key = name + ":" + std::to_string(business_id) + ":" + format_date(today);
      return notify_event(s, e) ? 1 : 0;
    };
  }
  std::vector<std::string> calls_;
};

TEST_F(NotificationLoop, RunsTheGeneratorsInTheirOrderAndOneFailingForOneBusinessStopsNothingElse) {
  // The generators are listed with payroll_deadlines first, yet low_stock is expected to run
  // first, so the order does not come from how they were supplied.
  Generators generators = {{"payroll_deadlines", daily("payroll_deadlines")},
                           {"low_stock", [&, write = daily("low_stock")](db::Session& s, std::int64_t business_id,
                                                                         std::chrono::year_month_day today) {
                              // The event is written before the throw, so there is something to
                              // roll back for the first business.
                              const int written = write(s, business_id, today);
                              if (business_id == business_id_) throw std::runtime_error("stock table is locked");
                              return written;
                            }}};
  set_now(january_15_at(9h));
  const auto result = run_cycle(engine(), generators);

  EXPECT_THAT(calls_, ElementsAre("low_stock " + std::to_string(business_id_),
                                  "low_stock " + std::to_string(other_business_id_),
                                  "payroll_deadlines " + std::to_string(business_id_),
                                  "payroll_deadlines " + std::to_string(other_business_id_)));
  // low_stock counts 1 because only the other business's run succeeded; payroll_deadlines
  // succeeded for both.
  EXPECT_EQ(result.generated, (GeneratorCounts{{"low_stock", 1}, {"payroll_deadlines", 2}}));
  EXPECT_THAT(log_text(),
              HasSubstr("Notification generator low_stock failed for business " + std::to_string(business_id_)));
  EXPECT_THAT(log_text(), HasSubstr("stock table is locked"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox_events WHERE dedupe_key LIKE 'low_stock:' || ? || ':%'", business_id_),
            0)
      << "the failing run's event is rolled back";
  // The count is of events, one from low_stock and two from payroll_deadlines, although each event
  // names two users.
  EXPECT_EQ(result.deliveries.delivered, 3) << "the events just written are delivered in the same pass";

  calls_.clear();
  const auto again = run_cycle(engine(), generators);
  // The zeros have two causes. For the first business low_stock writes its event again, since the
  // earlier one was rolled back, and fails again. The other three runs find their keys already
  // taken.
  EXPECT_EQ(again.generated, (GeneratorCounts{{"low_stock", 0}, {"payroll_deadlines", 0}})) << "the same day";
}

// The businesses a generator the core's own manifest entry registered was run for.
std::vector<std::int64_t>& core_generator_runs() {
  // A manifest entry here is a plain function and cannot reach the fixture, so the runs are kept
  // in a static. It lasts for the whole process, which is why the test clears it first.
  static std::vector<std::int64_t> runs;
  return runs;
}

void core_manifest_with_a_generator(modules::Registrar& registrar) {
  // The core's real registration runs first, so the extra generator is added to the normal entry
  // and does not replace it.
  core::register_module(registrar);
  registrar.notification_generator("failed_backups", [](db::Session&, std::int64_t business_id,
                                                        std::chrono::year_month_day) {
    core_generator_runs().push_back(business_id);
    return 0;
  });
}

TEST_F(NotificationLoop, AGeneratorOfTheCoresOwnManifestEntryRunsWithTheOthers) {
  core_generator_runs().clear();
  const auto catalogue = modules::collect_modules({{"core", core_manifest_with_a_generator}});
  EXPECT_EQ(catalogue.module_keys(), std::vector<std::string>{"core"});
  set_now(january_15_at(9h));
  const auto result = run_cycle(engine(), catalogue.notification_generators());
  EXPECT_THAT(core_generator_runs(), ElementsAre(business_id_, other_business_id_));
  // A generator that ran and wrote nothing is still listed, with a count of 0.
  EXPECT_EQ(result.generated, (GeneratorCounts{{"failed_backups", 0}}));
}

TEST_F(NotificationLoop, APassDeliversAtMost200Events) {
  committed([&](db::Session& s) {
    for (int i = 0; i < 230; ++i)
      (void)notify_event(s, event_to({.user_ids = {owner_id_}}, "event " + std::to_string(i)));
    return 0;
  });
  // With no generators the pass only delivers.
  EXPECT_EQ(run_cycle(engine(), {}).deliveries.delivered, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox_events WHERE processed_at IS NULL"), 30);
  // The 30 events left must be the last ones written: if the ids were 1 to 230, the lowest one
  // waiting would be 201, which is 230 - 29.
  EXPECT_EQ(count("SELECT MIN(id) FROM outbox_events WHERE processed_at IS NULL"),
            count("SELECT MAX(id) FROM outbox_events") - 29)
      << "in id order";
  EXPECT_EQ(run_cycle(engine(), {}).deliveries.delivered, 30);
}

TEST_F(NotificationLoop, AStopRequestEndsThePassBetweenUnitsOfWork) {
  const Generators generators = {{"low_stock", daily("low_stock")}};
  int asked = 0;
  // The first question is answered no, so low_stock runs for the first business. The second is
  // answered yes, which ends the pass before the other business and before any delivery.
  const auto result = run_cycle(engine(), generators, [&] { return ++asked > 1; });
  EXPECT_EQ(result.generated, (GeneratorCounts{{"low_stock", 1}}));
  EXPECT_EQ(result.deliveries.delivered, 0);
}

// The "notifications" task's scheduler with the real quiet-hours gate, the clock at noon in Kampala.
class NotificationScheduler : public NotificationFixture {
 protected:
  void SetUp() override {
    NotificationFixture::SetUp();
    // Kampala is three hours ahead of UTC, so 09:00 UTC is noon there.
    set_now(january_15_at(9h));
  }
  // One turn of the loop, its pass or the gate's refusal, as the running task takes it.
  void run_loop(const std::function<void(const StopCheck&)>& pass) {
    auto scheduler = notification_scheduler(pass);
    // Answering false lets the loop end after a single turn, where the running task would go on to
    // wait for the next one.
    scheduler.keep_going = [] { return false; };
    run_scheduler_loop(scheduler, event_, std::make_shared<Cancellation>(), quiet_hours_gate());
  }
  std::shared_ptr<ShutdownEvent> event_ = std::make_shared<ShutdownEvent>();
};

TEST_F(NotificationScheduler, OutsideQuietHoursNothingRunsAndNothingIsLogged) {
  // This window runs over midnight, from 21:00 to 05:00, and noon lies outside it.
  quiet_hours::save({.enabled = true, .start_hour = 21, .end_hour = 5});
  // The log already holds lines from the set-up, so only the text added after this point is
  // examined.
  const auto log_before = log_text();
  int passes = 0;
  run_loop([&](const StopCheck&) { ++passes; });
  EXPECT_EQ(passes, 0);
  const auto logged_meanwhile = log_text().substr(log_before.size());
  EXPECT_THAT(logged_meanwhile, Not(HasSubstr("tavrio.notifications")));
  EXPECT_THAT(logged_meanwhile, Not(HasSubstr("deferred")));

  // Noon now falls inside the window, which shows that the gate, and not a broken loop, held back
  // the first pass.
  quiet_hours::save({.enabled = true, .start_hour = 9, .end_hour = 17});
  event_ = std::make_shared<ShutdownEvent>();
  run_loop([&](const StopCheck&) { ++passes; });
  EXPECT_EQ(passes, 1);
}

TEST_F(NotificationScheduler, AFailedPassIsLoggedAsACycleFailure) {
  // The exception must be caught inside the loop; if it escaped, this call would end the test
  // before the log is read.
  run_loop([](const StopCheck&) { throw std::runtime_error("disk full"); });
  EXPECT_THAT(log_text(), HasSubstr("Notification scheduler cycle failed"));
  EXPECT_THAT(log_text(), HasSubstr("disk full"));
}

}  // namespace
}  // namespace tavrio::notifications
