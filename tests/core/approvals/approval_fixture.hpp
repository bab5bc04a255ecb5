/*
 * Puts an approval workflow within reach of a few calls: a test adds rules, asks for approval of a
 * voucher, decides as some user and then reads the outcome back. Rules must exist before asking,
 * because an amount that matches no rule opens no request. Changes go through committed(), and the
 * reading helpers open fresh sessions, so they see what was really stored. The hooks write into
 * the fixture's own vector, which a database rollback leaves as it is.
 */
#pragma once
// The notification fixture with what the approval tests share: a document kind of their own whose hooks note each
// call (and can be told to refuse), a clerk who asks, a manager and a director who decide, rules and requests made
// in committed transactions of their own.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/approvals/engine.hpp"
#include "app/core/approvals/rules.hpp"
#include "app/db/session.hpp"
#include "tests/core/notifications/notification_fixture.hpp"

namespace tavrio::approvals {

inline constexpr const char* kVoucher = "test_voucher";

class ApprovalFixture : public notifications::NotificationFixture {
 protected:
  void SetUp() override {
    // The base goes first, because the engine, the businesses and the owner that the steps below
    // use come from it.
    NotificationFixture::SetUp();
    // The hooks capture this fixture, so the registration must be replaced before the fixture goes
    // away. TearDown does that by registering the same type without hooks.
    register_entity({.entity_type = kVoucher,
                     .label = "Petty cash voucher",
                     .on_approved = [this](db::Session&, const ApprovalRequest& r,
                                           const User&) { note_hook("approved", r); },
                     .on_rejected = [this](db::Session&, const ApprovalRequest& r, const User&,
                                           const std::string&) { note_hook("rejected", r); },
                     .on_expired = [this](db::Session&, const ApprovalRequest& r) { note_hook("expired", r); },
                     .amount_hint = "Voucher total"});
    // All three roles hold the same codes, so a difference in what their users may do comes from
    // rules, stages and escalation, not from permissions.
    const std::vector<std::string> deciding = {"approvals.view", "approvals.act"};
    clerk_role_ = add_role("Clerk", deciding);
    manager_role_ = add_role("Manager", deciding);
    director_role_ = add_role("Director", deciding);
    clerk_id_ = add_user("clerk", "Joan", "Achieng", clerk_role_);
    manager_id_ = add_user("manager", "Peter", "Okello", manager_role_);
    director_id_ = add_user("director", "Ruth", "Namuli", director_role_);
  }
  void TearDown() override {
    register_entity({.entity_type = kVoucher, .label = "Petty cash voucher"});  // no hook outlives the fixture
    NotificationFixture::TearDown();
  }

  // An amount rule "amount {op} {threshold}" of the first business.
  std::int64_t add_rule(std::int64_t role_id, std::int64_t sequence, std::string op = ">", Money threshold = 0,
                        std::optional<std::int64_t> hours = std::nullopt,
                        std::optional<std::int64_t> escalate_to = std::nullopt) {
    // With the defaults the condition is "amount > 0", so an amount of 10 matches and 0 does not.
    // Without hours the stage has no deadline, and an escalation role is refused unless hours are
    // given too.
    return committed([&](db::Session& s) {
      return create_rule(s,
                         {.entity_type = kVoucher,
                          .condition_field = "amount",
                          .operator_ = op,
                          .threshold_value = threshold,
                          .approver_role_id = role_id,
                          .sequence = sequence,
                          .expires_after_hours = hours,
                          .escalate_to_role_id = escalate_to},
                         user(owner_id_))
          .id;
    });
  }

  // Empty when no rule matches the amount. The clerk asks unless another user is named, which
  // matters because a requester cannot decide on their own request.
  std::optional<ApprovalRequest> ask(std::int64_t voucher, Money amount, std::optional<std::int64_t> by = std::nullopt,
                                     const RequestDetails& details = {}) {
    const auto requester = user(by.value_or(clerk_id_));
    return committed([&](db::Session& s) { return request_approval(s, kVoucher, voucher, amount, requester, details); });
  }

  ApprovalRequest approve_as(std::int64_t user_id, std::int64_t request_id,
                             std::optional<std::string> comments = std::nullopt) {
    const auto actor = user(user_id);
    return committed([&](db::Session& s) { return approve(s, request_id, actor, comments); });
  }

  // The id must belong to a request of the first business, since the result is dereferenced
  // unchecked.
  ApprovalRequest stored(std::int64_t request_id) {
    db::Session s(engine());
    return *find_request(s, business_id_, request_id);
  }

  std::vector<std::string> trail(std::int64_t request_id) {
    db::Session s(engine());
    std::vector<std::string> actions;
    for (const auto& action : history(s, request_id)) {
      // For example "requested@2" when the workflow's first rule has sequence 2: the number is the
      // rule's sequence, not a count of steps.
      actions.push_back(action.action + "@" + std::to_string(action.stage));
    }
    return actions;
  }

  // The outbox events written about requests, as "type → key".
  std::vector<std::string> approval_events() {
    // The key prefix leaves out the daily digest, whose keys start with "pending_approvals:".
    // Ordering by id gives the order in which the events were written.
    db::Session s(engine());
    std::vector<std::string> events;
    auto q = s.query(
        "SELECT json_extract(payload, '$.type'), dedupe_key FROM outbox_events WHERE dedupe_key LIKE 'approval:%' "
        "ORDER BY id");
    while (q.next()) events.push_back(q.text(0) + " " + q.text(1));
    return events;
  }

  // Entries read like "approved 7 approved": the hook, the request's id and the status the request
  // had when the hook ran.
  std::vector<std::string> hook_calls_;
  // What the approval hook raises: nothing, "permission" (ApprovalForbidden) or "value" (ValueError).
  std::string hook_refusal_;
  std::int64_t clerk_role_ = 0;
  std::int64_t manager_role_ = 0;
  std::int64_t director_role_ = 0;
  std::int64_t clerk_id_ = 0;
  std::int64_t manager_id_ = 0;
  std::int64_t director_id_ = 0;

 private:
  void note_hook(const std::string& what, const ApprovalRequest& r) {
    hook_calls_.push_back(what + " " + std::to_string(r.id) + " " + r.status);
    // The call is noted before this point, so a refused approval still leaves its entry. Rejection
    // and expiry hooks do not refuse.
    if (what != "approved") return;
    if (hook_refusal_ == "permission") throw ApprovalForbidden("only a cashier may approve vouchers");
    if (hook_refusal_ == "value") throw ValueError("the voucher was already paid");
  }
};

}  // namespace tavrio::approvals
