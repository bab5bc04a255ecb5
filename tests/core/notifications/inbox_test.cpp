// The inbox operations: at most 50 rows with the unread first, snoozing (a row hidden until its time and back
// unread), read-all and the bell's count, `notify` with its refusals, and the shared period keys and expiry wording.
#include "app/core/notifications/inbox.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/core/notifications/periods.hpp"
#include "tests/core/notifications/notification_fixture.hpp"

namespace tavrio::notifications {
namespace {

// These tests seed rows, change them in committed write transactions and read them back through
// the inbox operations. Each helper here opens a session of its own, so it sees what was committed
// and not what a test still holds open. Visibility depends on the fixture's clock, which the tests
// move to make a snooze end without waiting. The last two tests need no database and check only
// date arithmetic and wording.
class Inbox : public NotificationFixture {
 protected:
  std::vector<Notification> shown(std::int64_t user_id) {
    db::Session s(engine());
    return inbox(s, user_id);
  }
  std::int64_t bell(std::int64_t user_id) {
    db::Session s(engine());
    return unread_count(s, user_id);
  }
  std::vector<std::int64_t> ids(const std::vector<Notification>& rows) {
    std::vector<std::int64_t> list;
    for (const auto& r : rows) list.push_back(r.id);
    return list;
  }
};

TEST_F(Inbox, ShowsAtMostFiftyRowsTheUnreadFirstThenTheNewest) {
  std::vector<std::int64_t> unread, read;
  for (int i = 0; i < 30; ++i) {
    // Starting at 10 keeps the minute at two digits (10 to 39), so the timestamps are well formed
    // and sort correctly as text.
    const auto minute = std::to_string(10 + i);
    read.push_back(
        add_row(owner_id_, "read " + minute, std::nullopt, "2026-01-15 12:00:00", "2026-01-15 11:" + minute + ":00"));
    // The unread rows are a day older than the read ones, so sorting by time alone would put them
    // last and fail the test.
    unread.push_back(
        add_row(owner_id_, "unread " + minute, std::nullopt, std::nullopt, "2026-01-14 11:" + minute + ":00"));
  }
  (void)add_row(other_owner_id_, "another person's");
  // Rows were added oldest first, so reading the ids backwards gives newest first. All 30 unread
  // rows come first, then the 20 newest read ones fill the page to 50, and the 10 oldest read rows
  // drop out.
  std::vector<std::int64_t> expected(unread.rbegin(), unread.rend());
  expected.insert(expected.end(), read.rbegin(), read.rbegin() + 20);
  EXPECT_EQ(ids(shown(owner_id_)), expected);
  EXPECT_EQ(bell(owner_id_), 30);
}

TEST_F(Inbox, ASnoozedRowIsHiddenUntilItsTimeAndComesBackUnread) {
  set_now(january_15_at(15h));
  // The row starts out already read, so the unread state checked at the end can only come from the
  // snooze.
  const auto id = add_row(owner_id_, "Backup needs attention", std::nullopt, "2026-01-15 14:00:00");
  const auto snoozed_row = committed([&](db::Session& s) { return snooze(s, id, owner_id_, "tomorrow"); });
  // Thirty-nine hours after midnight on 15 January is 15:00 on the 16th, exactly one day after the
  // clock's time.
  EXPECT_EQ(snoozed_row.snoozed_until, format_utc(january_15_at(39h)));

  // The end of the snooze is inclusive: one second before it the row is still hidden, and at that
  // very instant it shows again.
  for (const auto& [at, hidden] : {std::pair{january_15_at(15h), true}, std::pair{january_15_at(39h) - 1s, true},
                                   std::pair{january_15_at(39h), false}}) {
    set_now(at);
    EXPECT_EQ(shown(owner_id_).empty(), hidden) << format_utc(at);
    EXPECT_EQ(bell(owner_id_), hidden ? 0 : 1) << format_utc(at);
    db::Session s(engine());
    // The snoozed list is the complement of the inbox: at each instant the row is in one of them
    // and never in both.
    EXPECT_EQ(snoozed(s, owner_id_).size(), hidden ? 1U : 0U) << format_utc(at);
  }
  EXPECT_FALSE(shown(owner_id_).front().is_read()) << "it comes back unread";
}

TEST_F(Inbox, AnUnknownSnoozeChoiceIsRefusedBeforeTheRowIsLookedUp) {
  const auto others = add_row(other_owner_id_, "not yours");
  db::Session s(engine());
  s.begin(db::TxMode::Write);
  // FAIL returns from the test, so the checks below the try block run only when the expected
  // ValueError was caught.
  try {
    (void)snooze(s, others, owner_id_, "x");
    FAIL() << "refused";
  } catch (const NotificationNotFound&) {
    FAIL() << "the choice is checked first";
  } catch (const ValueError& refusal) {
    EXPECT_STREQ(refusal.what(), "Unsupported snooze choice: x");
  }
  // With a valid choice the lookup goes ahead, and another user's row gets the same answer as a
  // row that does not exist.
  EXPECT_THROW((void)snooze(s, others, owner_id_, "1h"), NotificationNotFound);
  EXPECT_THROW((void)mark_read(s, others, owner_id_), NotificationNotFound);
  EXPECT_THROW((void)open_notification(s, others, owner_id_), NotificationNotFound);
}

TEST_F(Inbox, ReadAllMarksSnoozedRowsTooAndTheBellLeavesThemOut) {
  const auto kept = add_row(owner_id_, "Low stock");
  const auto hidden = add_row(owner_id_, "Payroll");
  (void)committed([&](db::Session& s) { return snooze(s, hidden, owner_id_, "1h"); });
  // Both rows are unread here, but the snoozed one is left out of the count.
  EXPECT_EQ(bell(owner_id_), 1);
  (void)committed([&](db::Session& s) {
    mark_all_read(s, owner_id_);
    // The fixture's committed() keeps the work's result in a variable, so a lambda whose last call
    // gives nothing back still has to return a value.
    return 0;
  });
  EXPECT_TRUE(row(kept).is_read());
  EXPECT_TRUE(row(hidden).is_read());
  // Zero here does not mean an empty inbox: the row that was read stays listed.
  EXPECT_EQ(bell(owner_id_), 0);
  EXPECT_EQ(ids(shown(owner_id_)), std::vector<std::int64_t>{kept}) << "still hidden until its time";
}

TEST_F(Inbox, TheBellsKeptCountMatchesTheRowsAfterEveryChange) {
  set_now(january_15_at(8h));
  const auto deliver = [&](std::int64_t user_id, const char* title) {
    NotificationContent content;
    content.type = "low_stock";
    content.title = title;
    content.message = "Delivered";
    // The dereference relies on notify having written a row; a switched-off type would give
    // nullopt.
    return *committed([&](db::Session& s) { return notify(s, user_id, content); });
  };
  const auto first = deliver(owner_id_, "Low stock");
  const auto second = deliver(owner_id_, "Payroll");
  (void)deliver(other_owner_id_, "another person's");
  // This counts straight from the table with the same rule the bell should follow: unread, and
  // either not snoozed or with the snooze time reached. It asks the clock at each call, so a step
  // that only moves the time changes the answer too.
  const auto rows_unread = [&] {
    return count("SELECT COUNT(*) FROM notifications WHERE user_id = ? AND read_at IS NULL "
                 "AND (snoozed_until IS NULL OR snoozed_until <= ?)",
                 owner_id_, format_utc(now()));
  };
  // The steps build on one another and must keep their order, because each expected number assumes
  // all the earlier changes.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::int64_t shown;
  };
  // Two rows are delivered, and reading the first leaves 1. Snoozing that row for an hour at 08:00
  // makes it unread but hidden, so the count stays 1. At 09:00 the snooze is over and the count is
  // 2 with no write at all, so a count adjusted only on writes would be wrong here.
  const std::vector<Step> steps = {
      {"two delivered", [] {}, 2},
      {"one read", [&] { (void)committed([&](db::Session& s) { return mark_read(s, first, owner_id_); }); }, 1},
      {"a read one snoozed is unread but hidden",
       [&] { (void)committed([&](db::Session& s) { return snooze(s, first, owner_id_, "1h"); }); }, 1},
      {"the snooze over", [&] { set_now(january_15_at(9h)); }, 2},
      {"a read rolled back", [&] {
         // The read is undone with its transaction, so a count changed outside that transaction
         // would show 1 here instead of 2.
         db::Session s(engine());
         s.begin(db::TxMode::Write);
         (void)mark_read(s, second, owner_id_);
         s.rollback();
       }, 2},
      {"all read", [&] { (void)committed([&](db::Session& s) { mark_all_read(s, owner_id_); return 0; }); }, 0},
      {"a third delivered", [&] { (void)deliver(owner_id_, "Backup"); }, 1},
      {"a row removed", [&] { (void)insert("DELETE FROM notifications WHERE user_id = ? AND title = 'Backup'", owner_id_); }, 0},
  };
  for (const auto& step : steps) {
    step.change();
    // The first check pins the expected number, the second compares the bell with the rows, so a
    // failure shows which of the two went astray.
    EXPECT_EQ(bell(owner_id_), step.shown) << step.what;
    EXPECT_EQ(bell(owner_id_), rows_unread()) << step.what;
  }
  // Marking everything read and deleting a row for the owner left the other user's count alone.
  EXPECT_EQ(bell(other_owner_id_), 1);
}

TEST_F(Inbox, ReadingKeepsTheFirstReadTime) {
  set_now(january_15_at(8h));
  const auto id = add_row(owner_id_, "Low stock");
  (void)committed([&](db::Session& s) { return mark_read(s, id, owner_id_); });
  set_now(january_15_at(9h));
  (void)committed([&](db::Session& s) { return mark_read(s, id, owner_id_); });
  // The second read at 09:00 succeeds but does not overwrite the 08:00 time.
  EXPECT_EQ(row(id).read_at, format_utc(january_15_at(8h)));
}

TEST_F(Inbox, NotifyRefusesWhatItCannotDeliverAndSkipsASwitchedOffType) {
  struct Refused {
    std::int64_t user;
    NotificationContent content;
    std::string sentence;
  };
  const Refused refusals[] = {
      {owner_id_, {.type = "x", .title = "t", .message = "m"}, "Unsupported notification type: x"},
      {owner_id_,
       {.type = "job_assigned", .title = "t", .message = "m", .severity = "loud"},
       "Unsupported notification severity: loud"},
      {999, {.type = "job_assigned", .title = "t", .message = "m"}, "Notification recipient was not found"},
  };
  (void)insert("UPDATE users SET is_active = 0 WHERE id = ?", other_owner_id_);
  const auto owner = user(owner_id_);
  db::Session s(engine());
  s.begin(db::TxMode::Write);
  // The refusals share one open transaction, which the deliveries below go on using, so a refused
  // call must leave it usable.
  for (const auto& r : refusals) {
    try {
      (void)notify(s, r.user, r.content);
      ADD_FAILURE() << r.sentence;
    } catch (const ValueError& refusal) {
      EXPECT_EQ(refusal.what(), r.sentence);
    }
  }
  const NotificationContent job{.type = "job_assigned", .title = "Job J-7", .message = "Fix the gate"};
  EXPECT_TRUE(notify(s, other_owner_id_, job).has_value()) << "an inactive user still receives it";
  EXPECT_TRUE(notify(s, owner_id_, job, "job:7").has_value());
  // A taken key is answered with nullopt and not an exception, so a caller can repeat the same
  // notification without handling an error.
  EXPECT_EQ(notify(s, owner_id_, job, "job:7"), std::nullopt) << "the key is taken";
  (void)set_preference(s, owner, "job_assigned", false);
  // The preference was written in this same uncommitted transaction, and notify already respects
  // it.
  EXPECT_EQ(notify(s, owner_id_, job), std::nullopt) << "switched off";
  EXPECT_THROW((void)set_preference(s, owner, "x", true), ValueError);
}

TEST(PeriodKeys, DayIsoWeekAndMonth) {
  using std::chrono::year;
  struct Case {
    std::chrono::year_month_day day;
    const char* week;
  };
  // An ISO week belongs to the year that holds its Thursday. Monday 30 December 2024 is in the
  // week of Thursday 2 January 2025, hence 2025w01, so the key's year can differ from the date's
  // own.
  const Case weeks[] = {
      {year{2021} / 1 / 3, "2020w53"},  // a Sunday still in the last ISO week of 2020
      {year{2024} / 12 / 30, "2025w01"},
      {year{2026} / 1 / 15, "2026w03"},
      {year{2026} / 1 / 4, "2026w01"},
  };
  for (const auto& c : weeks) EXPECT_EQ(week_key(c.day), c.week) << format_date(c.day);
  // Month and day are padded to two digits, which keeps the keys in date order when sorted as
  // text.
  EXPECT_EQ(day_key(year{2026} / 1 / 5), "2026-01-05");
  EXPECT_EQ(month_key(year{2025} / std::chrono::December), "2025-12");
}

TEST(ExpiryWordingOfTheGenerators, ExpiredOrDaysLeftAndDangerWithinAWeek) {
  using std::chrono::year;
  const auto today = year{2026} / 1 / 15;
  struct Case {
    std::chrono::year_month_day expiry;
    const char* phrase;
    const char* severity;
  };
  // Both limits are covered. A document expiring today has 0 days left and is not yet expired,
  // while yesterday's is. From 15 January, the 22nd is 7 days away and still danger, and the 23rd
  // is 8 days away and only a warning.
  const Case cases[] = {
      {year{2025} / 6 / 1, "expired", "danger"},
      {year{2026} / 1 / 14, "expired", "danger"},
      {today, "expires in 0 day(s)", "danger"},
      {year{2026} / 1 / 22, "expires in 7 day(s)", "danger"},
      {year{2026} / 1 / 23, "expires in 8 day(s)", "warning"},
  };
  for (const auto& c : cases) {
    const auto wording = expiry_wording(today, c.expiry);
    EXPECT_EQ(wording.phrase, c.phrase) << format_date(c.expiry);
    EXPECT_EQ(wording.severity, c.severity) << format_date(c.expiry);
  }
}

}  // namespace
}  // namespace tavrio::notifications
