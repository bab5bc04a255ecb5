// The monthly accrual in the background: the pass over every business, each committed on its own, the month of the
// business's date rather than UTC's, and the "leave_accrual" loop under quiet hours with a clock the test moves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/log.hpp"
#include "app/core/background/background_tasks.hpp"
#include "app/core/maintenance/quiet_hours.hpp"
#include "tests/modules/hr/leave_fixture.hpp"

namespace tavrio::hr {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Sets up two businesses with one leave type and one employee each, so that a pass over both
// leaves a separate trace for each. Results are read back through new sessions and from the log
// file, since the pass works outside the test's own session.
class AccrualSweep : public LeaveFixture {
 protected:
  void SetUp() override {
    LeaveFixture::SetUp();
    // Sends the log to a file under the temporary home, where log_text reads it; without this the
    // log checks would have nothing to look at.
    log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, true);
    (void)leave_type("Annual", 24);
    (void)leave_type("Mbale annual", 12, kOtherShop);
    (void)hire("Peter", "Okello");
    auto mbale = minimal("Musa", "Other");
    // The branch and the officer both belong to the second business, which is what places this
    // employee there.
    mbale.branch_id = kOtherHeadOffice;
    (void)create_employee(db(), mbale, other_officer_);
    db().commit();  // the pass opens sessions of its own
  }

  // What the pass left committed, read afresh.
  std::vector<std::string> committed_balances() {
    db::Session fresh(*engine_);
    std::vector<std::string> lines;
    // One line per balance, as "1:2026:2.00" for business, year and days entitled, in the order
    // the balances were created.
    auto query = fresh.query(
        "SELECT e.business_id, b.year, b.entitled FROM leave_balances b JOIN employees e ON e.id = b.employee_id "
        "ORDER BY b.id");
    while (query.next()) lines.push_back(fmt::format("{}:{}:{:.2f}", query.int64(0), query.int64(1), query.real(2)));
    return lines;
  }
  // A marker is the settings row saying a business's month has been accrued, for example "1
  // hr.leave_accrual.2026.06 done hr".
  std::vector<std::string> committed_markers() {
    db::Session fresh(*engine_);
    std::vector<std::string> keys;
    auto query = fresh.query("SELECT business_id, key, value, module FROM settings WHERE key LIKE 'hr.leave_accrual.%' "
                             "ORDER BY business_id");
    while (query.next()) {
      keys.push_back(fmt::format("{} {} {} {}", query.int64(0), query.text(1), query.text(2), query.text(3)));
    }
    return keys;
  }
  [[nodiscard]] std::string log_text() const { return testing::read_file(home_.data_dir() / "logs" / "tavrio.log"); }
};

TEST_F(AccrualSweep, OneFailingBusinessIsRolledBackAndLoggedWhileTheOtherIsAccruedAndCommitted) {
  {
    // The trigger is committed by a session of its own, closed before the pass starts, so that the
    // pass meets it and no write lock is left open. It fails the second business when its marker
    // is inserted.
    db::Session writer(*engine_);
    writer.begin(db::TxMode::Write);
    writer.execute_script(R"sql(
      CREATE TRIGGER mbale_disk_full BEFORE INSERT ON settings WHEN NEW.business_id = 2
      BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;
    )sql");
    writer.commit();
  }
  accrue_leave_everywhere(*engine_, {});
  // One month of 24 days a year is 24 / 12 = 2.00. The second business would have shown 1.00, but
  // its balance was in the same transaction as the failed marker.
  EXPECT_THAT(committed_balances(), ElementsAre("1:2026:2.00")) << "Mbale's balance went with its marker";
  EXPECT_THAT(committed_markers(), ElementsAre("1 hr.leave_accrual.2026.06 done hr"));
  EXPECT_THAT(log_text(), HasSubstr("Leave accrual failed for business 2"));
  EXPECT_THAT(log_text(), HasSubstr("disk I/O error"));

  // The first business's marker makes the second pass skip it; without that check the balance
  // would read 4.00.
  accrue_leave_everywhere(*engine_, {});
  EXPECT_THAT(committed_balances(), ElementsAre("1:2026:2.00")) << "a month is accrued once";
}

TEST_F(AccrualSweep, TheMonthIsTheBusinesssOwnAtTheTurnOfTheMonthAndAStopEndsThePassBetweenBusinesses) {
  clock_->set(parse_utc("2026-07-31 22:30:00").value());  // 01:30 on 1 August in Kampala
  // The first question is answered no and later ones yes. The pass asks before each business, so
  // one is accrued and the next is not begun.
  bool asked = false;
  accrue_leave_everywhere(*engine_, [&] {
    const bool stop = asked;
    asked = true;
    return stop;
  });
  EXPECT_THAT(committed_markers(), ElementsAre("1 hr.leave_accrual.2026.08 done hr"))
      << "the second business is left for the next pass once shutdown begins";
}

// Quiet hours 22:00 to 06:00 of the business clock, the loop started at 10:00 there: each refused pass asks again an
// hour later (the test's clock moves an hour at each refusal, and the loop's hour is cut short), and the accrual
// runs at 22:00.
TEST_F(AccrualSweep, ALoopStartedOutsideQuietHoursAsksHourlyAndAccruesWhenTheWindowOpens) {
  quiet_hours::save({.enabled = true, .start_hour = 22, .end_hour = 6});
  clock_->set(parse_utc("2026-06-15 07:00:00").value());  // 10:00 in Kampala
  std::vector<std::string> asked_at;
  std::string accrued_at;
  auto scheduler = leave_accrual_scheduler([&](const StopCheck& stop) {
    accrued_at = format_utc_seconds(utc_now());
    accrue_leave_everywhere(*engine_, stop);
  });
  // The real settings are checked before the test changes any of them below.
  EXPECT_EQ(scheduler.work_name, "run_leave_accrual_scheduler");
  EXPECT_EQ(scheduler.period, Seconds(24h));
  EXPECT_EQ(scheduler.deferred_retry, Seconds(1h));
  EXPECT_TRUE(scheduler.asks_quiet_hours_gate);
  // This is the real time waited between attempts. The hour itself is added to the test's clock
  // when a refusal is noted.
  scheduler.deferred_retry = 1ms;
  // Ends the loop once the accrual has run; otherwise it would go on to wait for the next daily
  // period.
  scheduler.keep_going = [&] { return accrued_at.empty(); };
  const auto gate = quiet_hours_gate();
  // Wraps the real gate, so the quiet-hours decision is genuine. Characters 11 to 15 of the
  // timestamp are the hour and minute, in UTC.
  const QuietGate moving_clock{[&] {
                                 asked_at.push_back(format_utc_seconds(utc_now()).substr(11, 5));
                                 return gate.allowed();
                               },
                               [&] {
                                 clock_->set(utc_now() + 1h);
                                 return gate.note();
                               }};
  run_scheduler_loop(scheduler, std::make_shared<ShutdownEvent>(), std::make_shared<Cancellation>(), moving_clock);

  // Twelve refusals from 10:00 to 21:00 and the granted attempt at 22:00 make 13.
  EXPECT_EQ(asked_at.size(), 13U) << "10:00 to 22:00 in Kampala, once an hour";
  EXPECT_EQ(asked_at.front(), "07:00");
  EXPECT_EQ(accrued_at, "2026-06-15 19:00:00") << "22:00 in Kampala";
  EXPECT_THAT(committed_markers(),
              ElementsAre("1 hr.leave_accrual.2026.06 done hr", "2 hr.leave_accrual.2026.06 done hr"));
  EXPECT_THAT(log_text(),
              HasSubstr("Leave accrual deferred until the quiet-hours window (22:00-06:00 Africa/Kampala)"));
}

TEST_F(AccrualSweep, AFailedPassIsLoggedAsTheLoopsFailure) {
  // The exception must be caught and logged by the loop, for if it escaped it would end this test.
  auto scheduler = leave_accrual_scheduler([](const StopCheck&) { throw std::runtime_error("database is locked"); });
  scheduler.keep_going = [] { return false; };
  // An empty gate holds nothing back, so the pass runs at once, and keep_going then stops the loop
  // after that single attempt.
  run_scheduler_loop(scheduler, std::make_shared<ShutdownEvent>(), std::make_shared<Cancellation>(), {});
  EXPECT_THAT(log_text(), HasSubstr("Leave accrual pass failed"));
  EXPECT_THAT(log_text(), HasSubstr("database is locked"));
}

}  // namespace
}  // namespace tavrio::hr
