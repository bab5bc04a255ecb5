// What the approvals bring to the rail and the notification loop: the needs-my-approval badge, the daily digest per
// approver role, and the expiry pass at the head of each notification cycle.
#include "app/core/approvals/digest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "app/core/notifications/loop.hpp"
#include "app/core/shell/navigation_counts.hpp"
#include "main/modules.hpp"
#include "tests/core/approvals/approval_fixture.hpp"

namespace tavrio::approvals {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ApprovalDigest : public ApprovalFixture {
 protected:
  void SetUp() override {
    ApprovalFixture::SetUp();
    // 09:00 UTC is noon in Kampala, so the UTC day and the business day are both the 15th unless a
    // test moves the clock.
    set_now(notifications::january_15_at(9h));
  }

  // Asks for a single count, as the rail would for this user. at() throws when the count is
  // missing, so an unregistered badge cannot pass for a zero.
  std::int64_t badge_for(std::int64_t user_id) {
    const auto person = user(user_id);
    db::Session s(engine());
    const auto counts =
        watch_counts(s, {business_id_, person.id, person.role_id, std::nullopt}, {"needs_my_approval"});
    return counts.at("needs_my_approval");
  }

  // Returns how many digest events were written, one per role that has requests waiting, not the
  // number of requests.
  int digest(std::chrono::year_month_day today) {
    return committed([&](db::Session& s) { return pending_approvals(s, business_id_, today); });
  }

  // The digest event of the role on the day, as "title | message | severity".
  std::string digest_of(std::int64_t role_id, std::chrono::year_month_day day) {
    // The key is made of the business, the role and the day, so a role has one digest a day. The
    // result is an empty string when no such event exists.
    db::Session s(engine());
    return s.scalar_text("SELECT json_extract(payload, '$.title') || ' | ' || json_extract(payload, '$.message') || "
                         "' | ' || json_extract(payload, '$.severity') FROM outbox_events WHERE dedupe_key = ?",
                         "pending_approvals:" + std::to_string(business_id_) + ":" + std::to_string(role_id) + ":" +
                             format_date(day))
        .value_or("");
  }
};

constexpr auto kJanuary15 = std::chrono::year{2026} / std::chrono::January / 15;

TEST_F(ApprovalDigest, TheBadgeCountsTheCurrentStagesRoleNeverTheRequesterAndNothingWithoutARole) {
  add_rule(manager_role_, 1, ">", 100);
  add_rule(director_role_, 2, ">", 100);
  add_rule(clerk_role_, 2, ">=", 100);  // another condition: not a stage of this workflow
  const auto asked = ask(1, 500, owner_id_);
  const auto directors = ask(2, 500, director_id_);
  // Both requests stand at stage 1, and neither was made by the manager.
  EXPECT_EQ(badge_for(manager_id_), 2);
  EXPECT_EQ(badge_for(director_id_), 0);

  approve_as(manager_id_, asked->id);
  approve_as(manager_id_, directors->id);
  EXPECT_EQ(badge_for(manager_id_), 0) << "both moved on to stage 2";
  EXPECT_EQ(badge_for(director_id_), 1) << "the owner's request, never the director's own";
  // The clerk's rule has sequence 2 and 500 satisfies it, but sharing a stage number is not
  // enough: its condition ">= 100" differs from "> 100".
  EXPECT_EQ(badge_for(clerk_id_), 0);
  EXPECT_EQ(badge_for(add_user("norole", "No", "Role", std::nullopt)), 0);
}

TEST_F(ApprovalDigest, ABadgeRuleWithoutAThresholdEqualsTheRequestsRuleWithoutOne) {
  // Rules written before thresholds were required carry none; two empty thresholds are the same condition.
  add_rule(manager_role_, 1);
  add_rule(director_role_, 2);
  // The rows are changed directly because a rule cannot be created in this form. In SQL, NULL =
  // NULL is not true, so a plain comparison of thresholds would lose the second stage and leave
  // the director's badge at 0.
  insert("UPDATE approval_rules SET condition_field = 'always', threshold_value = NULL");
  const auto asked = ask(1, 5);
  approve_as(manager_id_, asked->id);
  EXPECT_EQ(badge_for(director_id_), 1);
}

TEST_F(ApprovalDigest, StageTwoRequestsAreDigestedForTheStageTwoRoles) {
  add_rule(manager_role_, 1);
  add_rule(director_role_, 2);
  const auto asked = ask(1, 10, std::nullopt, {.title = "Van tyres"});
  approve_as(manager_id_, asked->id);
  // The manager's part is done, so the director's role is the one role with something waiting.
  EXPECT_EQ(digest(kJanuary15), 1);
  EXPECT_EQ(digest_of(director_role_, kJanuary15), "1 approval(s) waiting on your role | Oldest has waited 0 day(s): "
                                                   "Van tyres | info");
  EXPECT_EQ(digest_of(manager_role_, kJanuary15), "");
  EXPECT_EQ(digest(kJanuary15), 0) << "once a day";
}

TEST_F(ApprovalDigest, TheAgeIsCountedInBusinessDaysAndWarnsFromTwoDays) {
  add_rule(manager_role_, 1);
  // By UTC dates the request would already be one day old on the 16th. Kampala is three hours
  // ahead, so there it was made on the 16th and has waited 0 days.
  set_now(notifications::january_15_at(22h) + 30min);  // 01:30 on the 16th in Kampala
  ask(1, 10, std::nullopt, {.title = "Late request"});
  const auto january_16 = std::chrono::year{2026} / std::chrono::January / 16;
  digest(january_16);
  EXPECT_THAT(digest_of(manager_role_, january_16), HasSubstr("waited 0 day(s)"));
  const auto january_18 = std::chrono::year{2026} / std::chrono::January / 18;
  digest(january_18);
  // From the 16th to the 18th makes two days, the first age at which the severity turns from info
  // to warning.
  EXPECT_THAT(digest_of(manager_role_, january_18), HasSubstr("waited 2 day(s): Late request | warning"));
}

TEST_F(ApprovalDigest, AnEscalatedRequestIsDigestedForTheEscalationRoleToo) {
  add_rule(manager_role_, 1, ">", 0, 2, director_role_);
  ask(1, 10);
  ask(2, 10);
  // Three hours is past the two-hour limit, so the pass escalates both requests. The clock then
  // shows noon UTC, still the 15th.
  set_now(now() + 3h);
  committed([&](db::Session& s) { return expire_pending(s); });
  // Two events, one for each role, and each of them counts both requests: escalation adds a role
  // without taking the requests from the first one.
  EXPECT_EQ(digest(kJanuary15), 2);
  EXPECT_THAT(digest_of(director_role_, kJanuary15), HasSubstr("2 approval(s) waiting on your role"));
  EXPECT_THAT(digest_of(manager_role_, kJanuary15), HasSubstr("2 approval(s) waiting on your role"));
}

TEST_F(ApprovalDigest, AnOverdueRequestExpiresAtTheNextPassAndTheRequesterIsToldInIt) {
  add_rule(manager_role_, 1, ">", 0, 24);
  const auto asked = ask(1, 10, std::nullopt, {.title = "Generator fuel"});
  // The rule has no escalation role, so passing the 24 hours expires the request directly.
  set_now(now() + 25h);
  (void)notifications::run_cycle(engine(), *notifications::installed_generators());
  EXPECT_EQ(stored(asked->id).status, "expired");
  // One cycle both expires the request and delivers the notice. If expiry ran after delivery, this
  // row would not be there yet.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notifications WHERE user_id = ? AND type = 'approval_expired' AND "
                  "message = 'Generator fuel'",
                  clerk_id_),
            1);
}

TEST_F(ApprovalDigest, AFailingExpiryPassIsRolledBackAndLoggedAndTheCycleGoesOn) {
  add_rule(manager_role_, 1, ">", 0, 1);
  const auto first = ask(1, 10);
  const auto second = ask(2, 10);
  // The second request's expiry fails after the first one's went through: the pass is one transaction.
  insert("CREATE TRIGGER refuse_expiry BEFORE INSERT ON approval_actions WHEN NEW.action = 'expired' "
         "AND NEW.request_id = " + std::to_string(second->id) + " BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  // Both deadlines, one hour after asking, have passed, so both requests are due in the same pass.
  set_now(now() + 2h);
  const auto result = notifications::run_cycle(engine(), *notifications::installed_generators());
  EXPECT_TRUE(stored(first->id).is_open());
  EXPECT_TRUE(stored(second->id).is_open());
  EXPECT_THAT(log_text(), HasSubstr("Approval expiry pass failed"));
  // The two requests are still open and wait on the same role, which makes one digest event.
  EXPECT_EQ(result.generated.at("pending_approvals"), 1) << "the generators still ran";
}

}  // namespace
}  // namespace tavrio::approvals
