// The approval engine with a fixed clock and a document kind of the tests' own: opening and reuse of requests,
// stages and workflows, who may act (the requester, delegates), deadlines with escalation, rejection, rule
// creation, allowances and the gates.
#include "app/core/approvals/engine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/approvals/approval_fixture.hpp"

namespace tavrio::approvals {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fixes the clock at 09:00 UTC on 15 January, so deadlines can be worked out by hand. No rules are
// added here: each test states its own workflow.
class ApprovalEngine : public ApprovalFixture {
 protected:
  void SetUp() override {
    ApprovalFixture::SetUp();
    set_now(notifications::january_15_at(9h));
  }
};

TEST_F(ApprovalEngine, WithoutRulesNothingIsWrittenAndEveryGatePasses) {
  // No rule means no request, however large the amount, and the gates below read the absence of a
  // request as approval not being needed.
  EXPECT_EQ(ask(1, 1'000'000), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM approval_requests"), 0);
  db::Session s(engine());
  EXPECT_TRUE(is_approved(s, kVoucher, 1));
  EXPECT_EQ(require_approved(s, kVoucher, 1), std::nullopt);
}

TEST_F(ApprovalEngine, AskingAgainReusesThePendingRequestOrCancelsItForAnotherAmount) {
  add_rule(manager_role_, 1);
  const auto first = ask(1, 1'000'000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->title, "Petty cash voucher #1");
  // The same voucher and the same amount lead back to the open request, and the approvers are not
  // notified again.
  EXPECT_EQ(ask(1, 1'000'000)->id, first->id);
  EXPECT_THAT(approval_events(), ElementsAre("approval_required approval:" + std::to_string(first->id) +
                                             ":stage:1:opened"))
      << "no second notice";

  // An open request stands for one amount. A different amount cancels it, so a later approval
  // cannot be taken as consent to the old figure, and a new request starts from the first stage.
  const auto second = ask(1, 1'500'000);
  ASSERT_TRUE(second);
  EXPECT_NE(second->id, first->id);
  EXPECT_EQ(stored(first->id).status, "cancelled");
  EXPECT_EQ(count("SELECT COUNT(*) FROM approval_actions WHERE request_id = ? AND action = 'cancelled' AND "
                  "comments = 'amount changed from 1,000,000 to 1,500,000'",
                  first->id),
            1);
}

TEST_F(ApprovalEngine, AnApprovedRequestIsReusedUntilItIsConsumedAsAnAllowance) {
  add_rule(manager_role_, 1);
  const auto asked = ask(1, 1'000'000);
  approve_as(manager_id_, asked->id);
  // An approved request is returned as well, so asking twice after a decision does not put the
  // voucher back in the queue.
  EXPECT_EQ(ask(1, 1'000'000)->id, asked->id) << "approved for an equal amount";

  db::Session s(engine());
  // An allowance covers amounts up to the approved one: 1,000,001 is one over, while 1,000,000
  // fits exactly.
  EXPECT_EQ(find_allowance(s, kVoucher, 1, 1'000'001), std::nullopt);
  const auto allowance = find_allowance(s, kVoucher, 1, 1'000'000);
  ASSERT_TRUE(allowance);
  // Consuming writes to the database, so it needs a write transaction. The lookups before it run
  // without one.
  s.begin(db::TxMode::Write);
  const auto used = consume_allowance(s, *allowance, "sales_invoice:77");
  s.commit();
  EXPECT_TRUE(is_consumed(used));
  // Even an amount of 1 finds nothing, so an approval cannot be spent in parts.
  EXPECT_EQ(find_allowance(s, kVoucher, 1, 1), std::nullopt) << "a consumed allowance is never found";

  // The amount is the same as before, but the consumed request is not reused: the voucher needs a
  // fresh decision.
  const auto fresh = ask(1, 1'000'000);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->id, asked->id);
  EXPECT_TRUE(fresh->is_open());
}

TEST_F(ApprovalEngine, AnAutoApprovedRecordIsAnAllowanceThatCoversOnlyUpToItsAmount) {
  const auto clerk = user(clerk_id_);
  // Records an approval that nobody had to ask for. It has no rule, its trail starts at "approved"
  // without a "requested" entry, and no event is written because nobody is waiting for the
  // outcome.
  const auto recorded = committed([&](db::Session& s) { return record_auto_approved(s, kVoucher, 9, 900'000, clerk); });
  EXPECT_EQ(recorded.status, "approved");
  EXPECT_EQ(recorded.rule_id, std::nullopt);
  EXPECT_THAT(trail(recorded.id), ElementsAre("approved@1"));
  EXPECT_THAT(approval_events(), IsEmpty());
  db::Session s(engine());
  EXPECT_EQ(find_allowance(s, kVoucher, 9, 1'000'000), std::nullopt);
  EXPECT_EQ(find_allowance(s, kVoucher, 9, 900'000)->id, recorded.id);
}

// Stages take their numbers from the rules' sequences, gaps included: the request opens at 2 and
// moves on to 5. There is no stage 1, 3 or 4 to pass through.
TEST_F(ApprovalEngine, StagesFollowTheSequencesOfTheWorkflow) {
  add_rule(manager_role_, 2);
  add_rule(director_role_, 5);
  const auto asked = ask(1, 10);
  EXPECT_EQ(asked->current_stage, 2);
  const auto moved = approve_as(manager_id_, asked->id);
  EXPECT_EQ(moved.current_stage, 5);
  EXPECT_TRUE(moved.is_open());
  // The approval hook belongs to the final decision. Running it after the first of two stages
  // would act on a voucher the director has not seen.
  EXPECT_THAT(hook_calls_, IsEmpty());
  const auto done = approve_as(director_id_, asked->id, "Fine");
  EXPECT_EQ(done.status, "approved");
  EXPECT_EQ(done.resolved_by, director_id_);
  EXPECT_THAT(hook_calls_, ElementsAre("approved " + std::to_string(asked->id) + " approved"));
  EXPECT_THAT(trail(asked->id), ElementsAre("requested@2", "approved@2", "approved@5"));
  const auto id = std::to_string(asked->id);
  // Each stage announces itself to its approvers when it opens, and the requester's event follows
  // at the end. The stage number in the key keeps the two openings apart.
  EXPECT_THAT(approval_events(),
              ElementsAre("approval_required approval:" + id + ":stage:2:opened",
                          "approval_required approval:" + id + ":stage:5:opened",
                          "approval_approved approval:" + id + ":approved"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox_events WHERE dedupe_key = ? AND "
                  "json_extract(payload, '$.message') = 'Petty cash voucher #1 — Fine'",
                  "approval:" + id + ":approved"),
            1);
}

TEST_F(ApprovalEngine, OfTwoMatchingWorkflowsTheLowerRuleIdWinsAndKeepsItsOwnStages) {
  add_rule(manager_role_, 1, ">", 500'000);
  add_rule(director_role_, 1, ">", 1'000'000);
  add_rule(clerk_role_, 2, ">", 1'000'000);  // a later stage of the stricter band only
  // 1,500,000 is above both thresholds. Rules form one workflow when they share a condition, so ">
  // 500,000" has one stage and "> 1,000,000" has two. The first was created earlier and therefore
  // has the lower id.
  const auto asked = ask(1, 1'500'000);
  EXPECT_EQ(stored(asked->id).rule_id, count("SELECT MIN(id) FROM approval_rules"));
  EXPECT_EQ(approve_as(manager_id_, asked->id).status, "approved") << "the band of the lower id has one stage";
}

TEST_F(ApprovalEngine, TheRequesterNeverApprovesNorSeesTheirOwnRequestQueued) {
  add_rule(manager_role_, 1);
  // The manager asks and also holds the approving role, so it is being the requester that blocks
  // the decision.
  const auto asked = ask(1, 10, manager_id_);
  const auto manager = user(manager_id_);
  db::Session s(engine());
  EXPECT_THAT(pending_for(s, manager), IsEmpty());
  s.begin(db::TxMode::Write);
  EXPECT_THROW((void)approve(s, asked->id, manager), ApprovalForbidden);
  // The write transaction must end before add_user() starts its own, as SQLite allows one writer
  // at a time.
  s.rollback();
  auto other_manager = add_user("manager2", "Sam", "Kato", manager_role_);
  // The request was not hidden from the role: another user with the same role finds it in the
  // queue.
  EXPECT_EQ(pending_for(s, user(other_manager)).size(), 1U);
}

// A delegation from the manager to the clerk, over the days it names.
class ApprovalDelegations : public ApprovalEngine {
 protected:
  // The clerk receives the delegation and is also the user recorded as creating it. A `from` of 0
  // stands for the manager, which works because 0 is not a real user id.
  std::int64_t delegate(std::string starts_on, std::string ends_on, std::int64_t from = 0) {
    const auto delegator = user(from == 0 ? manager_id_ : from);
    const auto clerk = user(clerk_id_);
    return committed([&](db::Session& s) {
      return create_delegation(s, delegator, clerk_id_, *parse_date(starts_on), *parse_date(ends_on), std::nullopt,
                               clerk)
          .id;
    });
  }
  // The request and the clerk are read again on each call, so a change of clock, user or
  // delegation between two calls is taken into account.
  ActingCapacity clerk_capacity(std::int64_t request_id) {
    db::Session s(engine());
    return acting_capacity(s, stored(request_id), user(clerk_id_));
  }
};

TEST_F(ApprovalDelegations, ADelegateActsOnlyOnTheDelegatedDaysAndForAnActiveDelegatorOnOthersRequests) {
  add_rule(manager_role_, 1);
  // Two requests tell the rules apart: one from the director, which the manager could decide, and
  // one from the manager, which the manager could not.
  const auto director_request = ask(1, 10, director_id_)->id;
  const auto manager_request = ask(2, 10, manager_id_)->id;
  EXPECT_FALSE(clerk_capacity(director_request).may_act) << "no delegation";

  // 15 January at 09:00 UTC is the 15th in Kampala too.
  const auto delegation = delegate("2026-01-16", "2026-01-20");
  EXPECT_FALSE(clerk_capacity(director_request).may_act) << "before starts_on";
  set_now(notifications::january_15_at(22h));  // 01:00 on the 16th in Kampala
  EXPECT_EQ(clerk_capacity(director_request).on_behalf_of, manager_id_);
  // The clerk acts with the manager's right, and the manager has none on this request. Otherwise
  // delegating would be a way to have one's own request approved.
  EXPECT_FALSE(clerk_capacity(manager_request).may_act) << "never on the delegator's own request";
  {
    db::Session s(engine());
    // The queue agrees with acting_capacity(): it shows the director's request and leaves out the
    // manager's.
    EXPECT_EQ(pending_for(s, user(clerk_id_)).size(), 1U);
  }
  // Five days and 22 hours after the start of the 15th is 22:00 UTC on the 20th. By UTC dates the
  // delegation would still run, but in Kampala it is 01:00 on the 21st.
  set_now(notifications::january_15_at(24h * 5 + 22h));  // the 21st in Kampala
  EXPECT_FALSE(clerk_capacity(director_request).may_act) << "after ends_on";

  // Midnight UTC on the 17th lies well inside the delegated days, so the refusal below comes from
  // the inactive delegator alone.
  set_now(notifications::january_15_at(24h * 2));
  insert("UPDATE users SET is_active = 0 WHERE id = ?", manager_id_);
  EXPECT_FALSE(clerk_capacity(director_request).may_act) << "the delegator is inactive";
  insert("UPDATE users SET is_active = 1 WHERE id = ?", manager_id_);
  // Reactivating the manager is enough: deactivation suspends the delegation and does not end it.
  EXPECT_TRUE(clerk_capacity(director_request).may_act);
  committed([&](db::Session& s) { return revoke_delegation(s, delegation, user(owner_id_)); });
  EXPECT_FALSE(clerk_capacity(director_request).may_act) << "revoked";
}

TEST_F(ApprovalDelegations, TheDelegateIsNotToldButItsDecisionRecordsOnWhoseBehalf) {
  add_rule(manager_role_, 1);
  // Starting and ending on the same day gives a delegation of one full day, as both ends are
  // included.
  delegate("2026-01-15", "2026-01-15");
  const auto asked = ask(1, 10, director_id_);
  deliver_due();
  // Notices go to the holders of the approving role. The delegate may act, but is not sent the
  // notice.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notifications WHERE user_id = ?", clerk_id_), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM notifications WHERE user_id = ?", manager_id_), 1);
  approve_as(clerk_id_, asked->id);
  // The action is the clerk's, while on_behalf_of keeps the manager whose right was used. Without
  // it the trail would show a clerk deciding at a manager's stage.
  EXPECT_EQ(count("SELECT on_behalf_of FROM approval_actions WHERE request_id = ? AND action = 'approved'", asked->id),
            manager_id_);
}

// Asked at 09:00 with 24 hours to decide, the request is untouched after 23 hours, escalated by
// the pass at 25 hours and expired by the pass at 50 hours.
TEST_F(ApprovalEngine, AStageWithAnEscalationRoleEscalatesOnceThenExpires) {
  add_rule(manager_role_, 1, ">", 0, 24, director_role_);
  const auto asked = ask(1, 10);
  EXPECT_EQ(stored(asked->id).expires_at, format_utc(now() + 24h));
  // Each pass runs in a transaction of its own and returns the requests it changed, so an empty
  // result means that nothing was due.
  auto pass = [&] { return committed([&](db::Session& s) { return expire_pending(s); }); };

  set_now(notifications::january_15_at(9h) + 23h);
  EXPECT_THAT(pass(), IsEmpty());
  set_now(notifications::january_15_at(9h) + 25h);
  const auto escalated = pass();
  ASSERT_EQ(escalated.size(), 1U);
  EXPECT_TRUE(escalated[0].is_open());
  EXPECT_EQ(escalated[0].escalated_to_role_id, director_role_);
  // The new deadline counts from the pass, not from the old deadline: 25 + 24 = 49 hours after
  // asking, not 48.
  EXPECT_EQ(escalated[0].expires_at, format_utc(now() + 24h));
  EXPECT_THAT(pass(), IsEmpty()) << "escalates once";
  {
    db::Session s(engine());
    EXPECT_TRUE(acting_capacity(s, stored(asked->id), user(director_id_)).may_act);
    EXPECT_TRUE(acting_capacity(s, stored(asked->id), user(manager_id_)).may_act) << "the approver keeps its right";
  }

  // This is one hour past the second deadline. An escalated stage has no further role to turn to,
  // so the request expires.
  set_now(notifications::january_15_at(9h) + 50h);
  const auto expired = pass();
  ASSERT_EQ(expired.size(), 1U);
  EXPECT_EQ(expired[0].status, "expired");
  // No person took this decision, so there is nobody to name.
  EXPECT_EQ(expired[0].resolved_by, std::nullopt);
  EXPECT_THAT(trail(asked->id), ElementsAre("requested@1", "escalated@1", "expired@1"));
  // The hook ran once, at the expiry. Escalation leaves the request open and does not call a hook.
  EXPECT_THAT(hook_calls_, ElementsAre("expired " + std::to_string(asked->id) + " expired"));
  const auto id = std::to_string(asked->id);
  EXPECT_THAT(approval_events(), ElementsAre("approval_required approval:" + id + ":stage:1:opened",
                                             "approval_escalated approval:" + id + ":stage:1:escalated",
                                             "approval_expired approval:" + id + ":expired"));
}

TEST_F(ApprovalEngine, ApprovingAnEscalatedStageClearsTheEscalationForTheNext) {
  add_rule(manager_role_, 1, ">", 0, 24, director_role_);
  // The two rules differ in hours and escalation role but share the condition "amount > 0", so
  // they are still stages of one workflow.
  add_rule(clerk_role_, 2, ">", 0);
  const auto asked = ask(1, 10, owner_id_);
  set_now(now() + 25h);
  committed([&](db::Session& s) { return expire_pending(s); });
  const auto moved = approve_as(director_id_, asked->id);
  EXPECT_EQ(moved.current_stage, 2);
  // If the escalation stayed on the request, the director's role could also decide the second
  // stage, which belongs to the clerk's role.
  EXPECT_EQ(moved.escalated_to_role_id, std::nullopt);
  // The deadline must be replaced along with the stage. The old one would let a later pass expire
  // a request whose current stage sets no limit.
  EXPECT_EQ(moved.expires_at, std::nullopt) << "the second stage has no hours";
}

TEST_F(ApprovalEngine, ARejectionNeedsAReasonAndTellsTheRequesterWithIt) {
  add_rule(manager_role_, 1);
  const auto asked = ask(1, 10, std::nullopt, {.title = "Fuel for the van"});
  const auto manager = user(manager_id_);
  {
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    // A reason made of spaces and tabs counts as none. The inner block closes this session, and
    // with it the open transaction, before the next rejection starts writing.
    EXPECT_THROW((void)reject(s, asked->id, manager, " \t "), ValueError);
  }
  const auto rejected = committed([&](db::Session& s) { return reject(s, asked->id, manager, "  No receipt "); });
  EXPECT_EQ(rejected.status, "rejected");
  // The reason is stored trimmed, and the same trimmed text follows the title in the message to
  // the requester.
  EXPECT_EQ(rejected.rejection_reason, "No receipt");
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox_events WHERE dedupe_key = ? AND "
                  "json_extract(payload, '$.message') = 'Fuel for the van — No receipt'",
                  "approval:" + std::to_string(asked->id) + ":rejected"),
            1);
}

TEST_F(ApprovalEngine, RequireApprovedNamesTheStateOfTheNewestRequest) {
  add_rule(manager_role_, 1, ">", 0, 1);
  // The order of the setup gives each voucher its own state. Vouchers 2 and 3 are settled before
  // the clock moves, so the expiry pass finds voucher 4 alone.
  const auto rejected = ask(2, 10)->id;
  committed([&](db::Session& s) { return reject(s, rejected, user(manager_id_), "Too dear"); });
  ask(3, 10);
  committed([&](db::Session& s) { return cancel(s, kVoucher, 3, nullptr, std::nullopt); });
  ask(4, 10);
  set_now(now() + 2h);
  committed([&](db::Session& s) { return expire_pending(s); });
  // This is asked after the clock has moved, so its one-hour limit is still ahead and the request
  // stays pending.
  const auto pending = ask(1, 10)->id;
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {1, "this petty cash voucher is awaiting approval in the approval queue (request #" + std::to_string(pending) +
              ")"},
      {2, "this petty cash voucher was rejected: Too dear"},
      {3, "the approval request for this petty cash voucher was cancelled"},
      {4, "the approval request for this petty cash voucher expired without a decision; request it again"},
  };
  db::Session s(engine());
  for (const auto& [voucher, message] : cases) {
    try {
      (void)require_approved(s, kVoucher, voucher);
      // ADD_FAILURE records the problem and lets the loop go on, so one gate that wrongly passes
      // does not hide the others.
      ADD_FAILURE() << "voucher " << voucher << " passed";
    } catch (const ApprovalRequired& refusal) {
      EXPECT_EQ(refusal.what(), message);
      // The exception carries the request itself, which lets a caller link to it without another
      // lookup.
      EXPECT_EQ(refusal.request()->entity_id, voucher);
    }
  }
}

TEST_F(ApprovalEngine, AmountRulesCompareWithTheirThresholdAndAlwaysRulesStoreEqualsZero) {
  const auto owner = user(owner_id_);
  // The operator "<" and the threshold 9 are replaced on creation, and the spaces around the
  // condition are ignored.
  const auto always = committed([&](db::Session& s) {
    return create_rule(s,
                       {.entity_type = kVoucher,
                        .condition_field = " always ",
                        .operator_ = "<",
                        .threshold_value = 9,
                        .approver_role_id = manager_role_,
                        .sequence = 1},
                       owner);
  });
  EXPECT_EQ(always.operator_, "=");
  EXPECT_EQ(always.threshold_value, 0);
  // Stored as "= 0", the rule still matches -5. The condition "always" decides by itself, and the
  // operator and threshold are not evaluated.
  EXPECT_TRUE(rule_matches(always, -5));

  struct Case {
    std::string op;
    Money amount;
    bool matches;
  };
  // The amounts sit at the threshold or one beside it, where strict and inclusive operators
  // differ: 500,000 fails ">" and passes ">=". The last two rows show that word forms are
  // accepted, whatever their case or surrounding spaces.
  for (const auto& [op, amount, matches] : std::vector<Case>{{">", 500'000, false},
                                                              {">", 500'001, true},
                                                              {">=", 500'000, true},
                                                              {"=", 500'000, true},
                                                              {"<", 500'000, false},
                                                              {"<=", 500'000, true},
                                                              {" GT ", 500'001, true},
                                                              {"lte", 499'999, true}}) {
    // "total" is another name for the amount, so it is compared just as "amount" is.
    const ApprovalRule rule{.condition_field = "total", .operator_ = op, .threshold_value = 500'000};
    EXPECT_EQ(rule_matches(rule, amount), matches) << op << " " << amount;
  }
  // An unknown operator throws, while an unknown condition simply does not match, even though 5 is
  // greater than 1.
  EXPECT_THROW((void)rule_matches({.condition_field = "amount", .operator_ = "~", .threshold_value = 1}, 1), ValueError);
  EXPECT_FALSE(rule_matches({.condition_field = "weight", .operator_ = ">", .threshold_value = 1}, 5));
}

// Several cases break two rules at once, and the message shows which check comes first. With
// sequence 0 and the condition "weight", for instance, the sequence is reported. Moving a check in
// create_rule() can therefore fail a case whose own rule still works.
TEST_F(ApprovalEngine, CreateRuleRefusesInItsStatedOrder) {
  // The role exists, but in the other business, so the refusal depends on whose role it is and not
  // on a missing row.
  const auto foreign_role = add_role("Buyer", {}, false, other_business_id_);
  const RuleAnswers valid{.entity_type = kVoucher,
                          .condition_field = "amount",
                          .operator_ = ">",
                          .threshold_value = 10,
                          .approver_role_id = manager_role_,
                          .sequence = 1};
  struct Case {
    std::string name;
    RuleAnswers answers;
    std::string message;
  };
  // Gives a changed copy of the valid answers, so a case differs from an acceptable rule just in
  // the fields it names.
  auto with = [&](auto change) {
    auto answers = valid;
    change(answers);
    return answers;
  };
  // The operator case uses "gt", which rule_matches() understands. Creation is stricter and takes
  // the symbols, so word forms can come only from rows already stored.
  const std::vector<Case> cases = {
      {"sequence before everything", with([](RuleAnswers& a) { a.sequence = 0; a.condition_field = "weight"; }),
       "approval rule sequence must start at 1"},
      {"condition", with([](RuleAnswers& a) { a.condition_field = "weight"; a.operator_ = "~"; }),
       "unsupported approval condition: weight"},
      {"operator", with([](RuleAnswers& a) { a.operator_ = "gt"; a.threshold_value.reset(); }),
       "unsupported approval-rule operator: gt"},
      {"threshold", with([](RuleAnswers& a) { a.threshold_value.reset(); a.expires_after_hours = -1; }),
       "an amount condition needs a threshold"},
      {"negative", with([](RuleAnswers& a) { a.threshold_value = -1; a.expires_after_hours = -1; }),
       "an approval threshold cannot be negative"},
      {"hours", with([&](RuleAnswers& a) { a.expires_after_hours = 0; a.escalate_to_role_id = manager_role_; }),
       "expiry must be a positive number of hours"},
      {"escalation without hours", with([&](RuleAnswers& a) { a.escalate_to_role_id = manager_role_; }),
       "an escalation role needs an expiry to escalate after"},
      {"escalation to itself",
       with([&](RuleAnswers& a) { a.expires_after_hours = 4; a.escalate_to_role_id = manager_role_; }),
       "a rule cannot escalate to its own approver role"},
      {"another business's role", with([&](RuleAnswers& a) { a.approver_role_id = foreign_role; }),
       "the approver role must be a role of this business"},
      {"another business's escalation role",
       with([&](RuleAnswers& a) { a.expires_after_hours = 4; a.escalate_to_role_id = foreign_role; }),
       "the approver role must be a role of this business"},
  };
  db::Session s(engine());
  // All cases share one transaction. A refusal is an exception from create_rule() and leaves the
  // session usable for the next case.
  s.begin(db::TxMode::Write);
  for (const auto& [name, answers, message] : cases) {
    try {
      (void)create_rule(s, answers, user(owner_id_));
      ADD_FAILURE() << name << " was accepted";
    } catch (const ValueError& refusal) {
      EXPECT_EQ(refusal.what(), message) << name;
    }
  }
  s.rollback();
  EXPECT_EQ(count("SELECT COUNT(*) FROM approval_rules"), 0);
}

TEST_F(ApprovalEngine, DelegationsRefuseThemselvesBackwardDaysAndStrangers) {
  // The stranger is active, so belonging to the other business is the sole reason for the refusal.
  // The idle user is the opposite case: the right business, but inactive.
  const auto stranger = add_user("stranger", "Eve", "Other", std::nullopt, std::nullopt, other_business_id_);
  const auto idle = add_user("idle", "Ida", "Idle", clerk_role_);
  insert("UPDATE users SET is_active = 0 WHERE id = ?", idle);
  const auto manager = user(manager_id_);
  const auto day = *parse_date("2026-01-15");
  // The start is the 15th throughout, so the 14th ends before it begins, while an end on the 15th
  // is valid. An unknown id gets the same message as a stranger or an inactive user.
  const std::vector<std::tuple<std::int64_t, std::chrono::year_month_day, std::string>> cases = {
      {manager_id_, day, "you cannot delegate approvals to yourself"},
      {clerk_id_, *parse_date("2026-01-14"), "the delegation must end on or after the day it starts"},
      {stranger, day, "the delegate must be an active user in this business"},
      {idle, day, "the delegate must be an active user in this business"},
      {999'999, day, "the delegate must be an active user in this business"},
  };
  db::Session s(engine());
  s.begin(db::TxMode::Write);
  for (const auto& [delegate_id, ends_on, message] : cases) {
    try {
      (void)create_delegation(s, manager, delegate_id, day, ends_on, std::nullopt, manager);
      ADD_FAILURE() << message;
    } catch (const ValueError& refusal) {
      EXPECT_EQ(refusal.what(), message);
    }
  }
}

TEST_F(ApprovalEngine, ARefusingHookUndoesTheWholeDecision) {
  add_rule(manager_role_, 1);
  const auto asked = ask(1, 10);
  hook_refusal_ = "value";
  {
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    // The hook throws from inside approve(), and the exception passes through to the caller. The
    // session is then destroyed without a commit, which takes back the status and the trail entry
    // together.
    EXPECT_THROW((void)approve(s, asked->id, user(manager_id_)), ValueError);
  }  // rolled back, as a route does
  EXPECT_TRUE(stored(asked->id).is_open());
  EXPECT_THAT(trail(asked->id), ElementsAre("requested@1"));
}

TEST_F(ApprovalEngine, EntityLabelsOfUnregisteredTypesComeFromTheirName) {
  // Underscores become spaces, and the result has one leading capital whatever the case of the
  // input. A registered type uses its own label instead, as the last check shows.
  EXPECT_EQ(entity_label("purchase_order"), "Purchase order");
  EXPECT_EQ(entity_label("SUPPLIER_AWARD"), "Supplier award");
  EXPECT_EQ(entity_label(kVoucher), "Petty cash voucher");
}

TEST_F(ApprovalEngine, ALongTitleIsCutWithoutSplittingACharacter) {
  add_rule(manager_role_, 1);
  // The limit is 255 characters, not bytes. 254 letters plus "é" make 255 characters in 256 bytes,
  // so a cut after 255 bytes would leave half a character at the end.
  std::string title(254, 'a');
  title += "é and more";  // the 255th character is two bytes
  const auto asked = ask(1, 10, std::nullopt, {.title = title});
  EXPECT_EQ(asked->title, std::string(254, 'a') + "é");
}

}  // namespace
}  // namespace tavrio::approvals
