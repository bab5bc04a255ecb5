// The outbox: events dedupe by key for good, recipients resolve at delivery (by id, role and a role's own permission
// rows, active users of the business only), a switched-off type is skipped, and a failing delivery is retried with
// its back-off, its error recorded, and nothing it wrote kept.
#include "app/core/notifications/outbox.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/base/text.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/notifications/inbox.hpp"
#include "tests/core/notifications/notification_fixture.hpp"

namespace tavrio::notifications {
namespace {

using ::testing::HasSubstr;
using Ids = std::vector<std::int64_t>;

// An event is written in the caller's transaction by notify_event or emit, and a later call to
// process_pending, reached here through deliver_due, turns it into inbox rows. Between the two
// steps users, roles and preferences may change, and the tests use that gap to show what is
// decided at which moment. Each delivery leaves its attempts, error and next due time on the
// stored event. Time-dependent cases stop the fixture's clock and move it by hand.
class Outbox : public NotificationFixture {};

TEST_F(Outbox, AKeyGivesOneEventInOneTransactionOrInTwoAndIsNeverUsedAgain) {
  auto with_key = event_to({.user_ids = {owner_id_}});
  with_key.dedupe_key = "low_stock:1:2:2026-01-15";
  const auto first = committed([&](db::Session& s) {
    // An unrelated write comes first in the same transaction, so the test can show that a
    // duplicate key does not cost the caller its other work.
    s.execute("INSERT INTO settings (business_id, key, value) VALUES (?, 'sales.footer', 'Thank you')", business_id_);
    const auto id = notify_event(s, with_key);
    EXPECT_EQ(notify_event(s, with_key), std::nullopt) << "the same transaction";
    return id;
  });
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(committed([&](db::Session& s) { return notify_event(s, with_key); }), std::nullopt)
      << "a later transaction";
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'sales.footer'"), 1) << "the caller's other write stays";

  EXPECT_EQ(deliver_due().delivered, 1);
  // A delivered event stays in the table with its key, and that is what keeps the key taken for
  // good.
  EXPECT_EQ(committed([&](db::Session& s) { return notify_event(s, with_key); }), std::nullopt) << "after delivery";
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox_events"), 1);
  EXPECT_EQ(receivers_of(*first), Ids{owner_id_});
}

// Another transaction writing the same key between the check and the insert: only the insert is undone.
TEST_F(Outbox, AKeyWrittenMeanwhileUndoesOnlyTheInsert) {
  auto raced = event_to({.user_ids = {owner_id_}});
  raced.dedupe_key = "raced";
  const auto written = committed([&](db::Session& s) {
    s.execute("INSERT INTO settings (business_id, key, value) VALUES (?, 'sales.footer', 'Thank you')", business_id_);
    // The row a concurrent writer would have committed, appearing only once the insert is under way.
    s.execute("CREATE TEMP TRIGGER race BEFORE INSERT ON outbox_events WHEN NEW.dedupe_key = 'raced' BEGIN "
              "INSERT OR IGNORE INTO outbox_events (event_type, payload, dedupe_key, created_at, available_at) "
              "VALUES ('notification', '{}', 'raced', 'x', 'x'); END");
    // The lookup finds no such key, then the trigger puts the row in just ahead of the real
    // insert, which fails as a duplicate. The caller gets nullopt, the same answer as for a key
    // that was there all along.
    const auto id = notify_event(s, raced);
    // A committed temp trigger lasts as long as its connection and not just its transaction, so it
    // is dropped before the connection can serve other work.
    s.execute("DROP TRIGGER temp.race");
    return id;
  });
  EXPECT_EQ(written, std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'sales.footer'"), 1);
}

class Addressing : public Outbox {
 protected:
  void SetUp() override {
    Outbox::SetUp();
    cashier_role_ = add_role("Cashier", {"sales.create"});  // implies sales.view, which does not count here
    manager_role_ = add_role("Manager", {"sales.view"});
    cashier_ = add_user("grace", "Grace", "Akello", cashier_role_);
    manager_ = add_user("peter", "Peter", "Okot", manager_role_);
    // This user holds the same role as the active manager, so only being inactive can keep the
    // user out of the permission results.
    inactive_ = add_user("joan", "Joan", "Auma", manager_role_);
    (void)insert("UPDATE users SET is_active = 0 WHERE id = ?", inactive_);
    // The second business has its own role of the same name with the same permission, so a lookup
    // that ignored the business would wrongly include this user.
    other_manager_ = add_user("sam", "Sam", "Mugisha", add_role("Manager", {"sales.view"}, false, other_business_id_),
                              std::nullopt, other_business_id_);
    // The seeding gives the Owner roles every permission row.
    db::Session s(engine());
    seed_permissions(s);
  }
  Ids resolved(std::optional<std::int64_t> business, const Recipients& recipients) {
    db::Session s(engine());
    return resolve_recipients(s, business, recipients);
  }
  std::int64_t cashier_role_ = 0, manager_role_ = 0, cashier_ = 0, manager_ = 0, inactive_ = 0, other_manager_ = 0;
};

TEST_F(Addressing, ResolveByIdRoleAndTheRolesOwnPermissionRows) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> business;
    Recipients recipients;
    Ids users;
  };
  // The ways of naming recipients add up, and the exclusions are taken off at the end. In the
  // third case the two ids and the permission together give the owner, cashier and manager, and
  // removing the manager and the owner leaves only the cashier.
  const Case cases[] = {
      {"named by id and through the role: once",
       business_id_,
       {.user_ids = {cashier_, cashier_}, .role_ids = {cashier_role_}},
       {cashier_}},
      {"by permission: the Owner and the role holding the row, not the implied code",
       business_id_,
       {.permission = "sales.view"},
       {owner_id_, manager_}},
      {"excluded even when named by id",
       business_id_,
       {.user_ids = {cashier_, manager_}, .permission = "sales.view", .exclude_user_ids = {manager_, owner_id_}},
       {cashier_}},
      {"inactive users and other businesses' users by id", business_id_, {.user_ids = {inactive_, other_manager_}}, {}},
      {"another business's role", business_id_, {.role_ids = {other_owner_role_id_}}, {}},
      {"no business: every business",
       std::nullopt,
       {.permission = "sales.view"},
       {owner_id_, other_owner_id_, manager_, other_manager_}},
      {"nobody named", business_id_, {}, {}},
  };
  for (const auto& c : cases) {
    auto expected = c.users;
    // The resolved ids come back in ascending order without duplicates, so the expected lists,
    // written for reading, are sorted before comparing.
    std::ranges::sort(expected);
    EXPECT_EQ(resolved(c.business, c.recipients), expected) << c.name;
  }
}

TEST_F(Addressing, AreResolvedAtDeliveryAndASwitchedOffTypeIsSkipped) {
  // The cashier is named by id and will also hold the permission by the time of delivery, yet must
  // receive only one row.
  const auto id = committed(
      [&](db::Session& s) { return notify_event(s, event_to({.user_ids = {cashier_}, .permission = "sales.view"})); });
  ASSERT_TRUE(id.has_value());
  // These changes are committed after the event was written and before it is delivered, so
  // recipients worked out early would give a different result.
  committed([&](db::Session& s) {
    (void)set_preference(s, user(owner_id_), "low_stock", false);
    s.execute("UPDATE users SET role_id = ? WHERE id = ?", manager_role_, cashier_);  // gained the permission
    s.execute("UPDATE users SET role_id = ? WHERE id = ?", cashier_role_, manager_);  // lost it
    return 0;
  });
  EXPECT_EQ(deliver_due().delivered, 1) << "a recipient who switched the type off does not fail the event";
  // The owner switched the type off and the manager no longer holds the permission, which leaves
  // the cashier alone.
  EXPECT_EQ(receivers_of(*id), Ids{cashier_});
  EXPECT_TRUE(event(*id).processed_at.has_value());
  // A successful delivery counts as an attempt too.
  EXPECT_EQ(event(*id).attempts, 1);
}

TEST_F(Outbox, AFailingDeliveryIsRetriedAfter1_5_15AndThenEvery60Minutes) {
  set_now(january_15_at(9h));
  auto unknown = event_to({.user_ids = {owner_id_}});
  // notify_event accepts the unknown type without complaint, so the mistake comes to light only at
  // delivery, which is what makes this event fail every time.
  unknown.type = "x";
  const auto id = *committed([&](db::Session& s) { return notify_event(s, unknown); });

  // The fifth entry repeats the fourth to show that the delay stops growing at an hour.
  const std::chrono::minutes delays[] = {1min, 5min, 15min, 60min, 60min};
  int attempt = 0;
  for (const auto delay : delays) {
    ++attempt;
    const auto counts = deliver_due();
    EXPECT_EQ(counts.failed, 1) << "attempt " << attempt;
    const auto stored = event(id);
    EXPECT_EQ(stored.attempts, attempt);
    // The delay is measured from the failed attempt and not from when the event was written. The
    // attempts fall at 09:00, 09:01, 09:06, 09:21 and 10:21, and the last one sets the next for
    // 11:21.
    EXPECT_EQ(stored.available_at, format_utc(now() + delay)) << "attempt " << attempt;
    EXPECT_EQ(stored.last_error, "ValueError: unsupported notification type: x");
    EXPECT_EQ(stored.processed_at, std::nullopt);
    // The clock has not moved since the failure, so a second pass must pass the event over.
    EXPECT_EQ(deliver_due().failed, 0) << "not due again before its time";
    EXPECT_THAT(log_text(), HasSubstr("Outbox event " + std::to_string(id) + " (notification) failed on attempt " +
                                      std::to_string(attempt) + ": ValueError: unsupported notification type: x"));
    // The clock lands exactly on the due time, and the next turn expects an attempt, so an event
    // is due from that instant on.
    set_now(now() + delay);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM notifications"), 0);
}

TEST_F(Outbox, AFailedAttemptKeepsNoRowItWroteAndRecordsItsErrorCut) {
  const std::string long_error(3000, 'e');
  // The handler writes an inbox row before it throws, so a delivery that kept partial work would
  // leave the row titled half behind.
  register_handler("test.writes_then_fails", [&](db::Session& s, const OutboxEvent& e) {
    (void)add_to_inbox(s, {owner_id_, business_id_}, {.type = "low_stock", .title = "half", .message = "done"},
                       "half:" + std::to_string(e.id), e.id);
    throw std::runtime_error("ጤ" + long_error);
  });
  const auto failing = *committed([](db::Session& s) { return emit(s, "test.writes_then_fails", {{"a", 1}}); });
  // Emitting an event type that has no handler is allowed; it fails only when delivery looks for
  // one.
  const auto unhandled = *committed([](db::Session& s) { return emit(s, "test.nobody", {{"a", 1}}); });
  // Both fail in one pass, so the first failure does not keep the second event from being tried.
  EXPECT_EQ(deliver_due().failed, 2);

  EXPECT_EQ(count("SELECT COUNT(*) FROM notifications"), 0);
  const auto cut = event(failing).last_error.value();
  // The limit covers the whole text, type name included: 15 characters of "runtime_error: ", the
  // one Ethiopic letter and 1984 of the 3000 e's make 2000.
  EXPECT_EQ(cut, std::string(utf8_prefix("runtime_error: ጤ" + long_error, LAST_ERROR_LIMIT)));
  // Cutting by bytes instead could split a multi-byte character and store broken UTF-8.
  EXPECT_EQ(cut.size(), LAST_ERROR_LIMIT + 2) << "2000 characters, one of them three bytes long";
  EXPECT_EQ(event(unhandled).last_error, "UnknownEventType: no handler registered for outbox event type 'test.nobody'");
}

TEST_F(Outbox, ADeliveredTitleIsCutTo255CharactersAndANotifiedOneKeptWhole) {
  const std::string latin(300, 'a');
  std::string amharic;
  // Each of these letters takes three bytes in UTF-8, so the title has 300 characters but 900
  // bytes.
  for (int i = 0; i < 300; ++i) amharic += "ጤ";
  for (const auto& title : {latin, amharic}) {
    const auto id = *committed(
        [&](db::Session& s) { return notify_event(s, event_to({.user_ids = {owner_id_}}, "  " + title + "\n")); });
    ASSERT_EQ(deliver_due().delivered, 1);
    const auto delivered = row(count("SELECT id FROM notifications WHERE source_event_id = ?", id));
    // The surrounding spaces and newline are removed before the cut; otherwise the two leading
    // spaces would use up part of the 255 characters.
    EXPECT_EQ(delivered.title, std::string(utf8_prefix(title, TITLE_LIMIT)));
    // The limit counts characters: 255 letters take 255 bytes in Latin and 765 in Amharic.
    EXPECT_EQ(delivered.title.size(), title == latin ? 255U : 765U);

    const auto notified = committed([&](db::Session& s) {
      return notify(s, owner_id_, {.type = "job_assigned", .title = " " + title + " ", .message = " Fix the gate "});
    });
    // The direct path trims the title in the same way but keeps all 300 characters, so the cut
    // belongs to outbox delivery and not to the inbox table.
    EXPECT_EQ(row(notified.value()).title, title);
    EXPECT_EQ(row(notified.value()).message, "Fix the gate");
  }
}

}  // namespace
}  // namespace tavrio::notifications
