// The reminder of the statutory returns: written from five days before the due day to the due day, once per payroll
// month, naming the month just ended and the due date shown no later than the 28th.
#include "app/modules/payroll/statutory_reminders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "app/core/notifications/loop.hpp"
#include "main/modules.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio::payroll {
namespace {

using std::chrono::January;
using std::chrono::year;

// Each test goes through the generator and then reads back the outbox, so it covers the
// registration, the due day setting and the stored payload together.
class StatutoryReminders : public testing::ShopFixture {
 protected:
  // The value is kept as text whatever its declared type, so a test can store "abc" or "7.5". This
  // is a plain INSERT, so a test that sets the day again deletes the old row first.
  void set_due_day(const std::string& value) {
    (void)insert(
        "INSERT INTO settings (business_id, key, value, value_type, module) VALUES (?, ?, ?, 'int', 'payroll')",
        business_id_, std::string(STATUTORY_DUE_DAY_SETTING), value);
  }
  // Runs the generator registered under its name, as the loop does, for the first business on the day.
  int run_on(std::chrono::year_month_day day) {
    // Looking the generator up by name means that a missing or renamed registration fails here
    // too, not only a wrong reminder.
    const auto& generators = module_catalogue().notification_generators();
    db::Session s(engine());
    // The generator writes through the caller's transaction and leaves the commit to it. Without
    // the commit below, titles() would find nothing, as it reads through a session of its own.
    s.begin(db::TxMode::Write);
    const int written = generators.at("payroll_deadlines")(s, business_id_, day);
    s.commit();
    return written;
  }
  // Ordered by id, so the titles come back in the order they were written and can be compared as a
  // whole list.
  std::vector<std::string> titles() {
    db::Session s(engine());
    std::vector<std::string> found;
    auto q = s.query("SELECT json_extract(payload, '$.title') FROM outbox_events ORDER BY id");
    while (q.next()) found.push_back(q.text(0));
    return found;
  }
};

TEST_F(StatutoryReminders, WithTheDefaultDueDayTheReminderComesOnceFromThe10th) {
  EXPECT_EQ(run_on(year{2026} / January / 9), 0);
  // The window opens five days before the due day: 15 - 5 = 10, so the 9th is still too early.
  EXPECT_EQ(run_on(year{2026} / January / 10), 1);
  EXPECT_EQ(run_on(year{2026} / January / 10), 0) << "a second pass adds nothing";
  EXPECT_EQ(run_on(year{2026} / January / 15), 0) << "once for the month";
  // A January run reports on December, so the year steps back as well as the month.
  EXPECT_EQ(titles(), std::vector<std::string>{"Statutory returns for December 2025 due 15 Jan"});

  db::Session s(engine());
  auto q = s.query("SELECT business_id, dedupe_key, payload FROM outbox_events");
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.int64(0), business_id_);
  // The key carries the month just ended and not the month of the run, so runs on the 10th and the
  // 15th of January share one key.
  EXPECT_EQ(q.text(1), "payroll_deadline:" + std::to_string(business_id_) + ":2025-12");
  const auto payload = nlohmann::json::parse(q.text(2));
  EXPECT_EQ(payload.at("type"), "payroll_deadline");
  EXPECT_EQ(payload.at("severity"), "warning");
  EXPECT_EQ(payload.at("link"), "/payroll/runs");
  EXPECT_EQ(payload.at("entity_type"), nullptr);
  EXPECT_EQ(payload.at("recipients"), (nlohmann::json{{"permission", "payroll.approve"}}));
  EXPECT_EQ(
      payload.at("message"),
      "PAYE, NSSF and LST for the month must be filed and paid; export the schedules from the approved payroll run.");
}

TEST_F(StatutoryReminders, ADueDayOf31GivesTheWindowFromThe26thAndShowsThe28th) {
  set_due_day("31");
  // Only the date shown is held to the 28th. The window still counts from the 31 that was set: 31
  // - 5 = 26.
  EXPECT_EQ(run_on(year{2026} / January / 25), 0);
  EXPECT_EQ(run_on(year{2026} / January / 26), 1);
  EXPECT_EQ(titles(), std::vector<std::string>{"Statutory returns for December 2025 due 28 Jan"});
}

TEST_F(StatutoryReminders, ADueDayThatIsNoWholeNumberCountsAs15) {
  struct Case {
    std::optional<std::string> setting;
    int due_day;
  };
  // No row, an empty text, letters and a fraction fall back to 15, while spaces around a whole
  // number are accepted.
  const Case cases[] = {{std::nullopt, 15}, {"abc", 15}, {"", 15}, {"7.5", 15}, {" 20 ", 20}, {"3", 3}};
  for (const auto& c : cases) {
    (void)insert("DELETE FROM settings WHERE key = ?", std::string(STATUTORY_DUE_DAY_SETTING));
    if (c.setting) set_due_day(*c.setting);
    db::Session s(engine());
    EXPECT_EQ(statutory_due_day(s, business_id_), c.due_day) << c.setting.value_or("(no row)");
  }
  (void)insert("DELETE FROM settings WHERE key = ?", std::string(STATUTORY_DUE_DAY_SETTING));
  set_due_day("abc");
  // The fallback reaches the generator too: 15 - 5 = 10, so the 10th of March is inside the window
  // and names February.
  EXPECT_EQ(run_on(year{2026} / std::chrono::March / 10), 1);
  EXPECT_EQ(titles(), std::vector<std::string>{"Statutory returns for February 2026 due 15 Mar"});
}

}  // namespace
}  // namespace tavrio::payroll
