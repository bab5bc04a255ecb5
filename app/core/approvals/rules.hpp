#pragma once
// Approval rules and delegations: what a rules manager sets up and the engine reads. Rules are never edited or
// deleted, only switched off; a delegation is revoked once. Every operation adds and flushes in the caller's
// transaction and never commits; a refusal is a ValueError with one sentence for the person.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/access/tables.hpp"
#include "app/core/approvals/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::approvals {

// Whether the rule covers the amount: an Always rule every amount; an amount rule (with a threshold) compares the
// amount with its threshold. Refuses an operator it does not know ("unsupported approval-rule operator: {op}").
[[nodiscard]] bool rule_matches(const ApprovalRule& rule, Money amount);

// A rule as the form posts it; an empty threshold, hours or escalation role is absent.
struct RuleAnswers {
  std::string entity_type;
  std::string condition_field;
  std::string operator_;
  std::optional<Money> threshold_value;
  std::int64_t approver_role_id = 0;
  std::int64_t sequence = 1;
  std::optional<std::string> label = {};
  std::optional<std::int64_t> expires_after_hours = {};
  std::optional<std::int64_t> escalate_to_role_id = {};
};

// The new active rule of the user's business. Refuses, in this order: a sequence below 1; an amount rule whose
// condition or operator is unknown, without a threshold or with a negative one; hours that are not positive; an
// escalation role without hours or equal to the approver role; a role of another business.
ApprovalRule create_rule(db::Session& db, const RuleAnswers& answers, const User& user);
// Switches the rule off (again for a rule already off); "approval rule not found" outside the user's business.
ApprovalRule deactivate_rule(db::Session& db, std::int64_t rule_id, const User& user);
[[nodiscard]] std::optional<ApprovalRule> find_rule(db::Session& db, std::int64_t rule_id);
// Every rule of the business, active or not, by entity type, then sequence, then id.
[[nodiscard]] std::vector<ApprovalRule> business_rules(db::Session& db, std::int64_t business_id);
// The active rules of the business and type, by sequence, then id.
[[nodiscard]] std::vector<ApprovalRule> active_rules(db::Session& db, std::int64_t business_id,
                                                     std::string_view entity_type);

// The delegation from `delegator` to the delegate for the days from `starts_on` to `ends_on`, both included,
// written by `user`. Refuses a delegation to oneself, an end before the start and a delegate who is not an active
// user of the delegator's business. Overlapping delegations and days in the past are accepted.
ApprovalDelegation create_delegation(db::Session& db, const User& delegator, std::int64_t delegate_id,
                                     std::chrono::year_month_day starts_on, std::chrono::year_month_day ends_on,
                                     const std::optional<std::string>& reason, const User& user);
// Stamps the first revocation; a later one changes nothing. "delegation not found" outside the user's business.
ApprovalDelegation revoke_delegation(db::Session& db, std::int64_t delegation_id, const User& user);
[[nodiscard]] std::optional<ApprovalDelegation> find_delegation(db::Session& db, std::int64_t business_id,
                                                                std::int64_t delegation_id);
// Every delegation of the business, latest start first, then highest id.
[[nodiscard]] std::vector<ApprovalDelegation> delegations_for_business(db::Session& db, std::int64_t business_id);
// The delegations to the user under which the user may act on that day (default: the business's today), in
// stored order.
[[nodiscard]] std::vector<ApprovalDelegation> active_delegations_to(
    db::Session& db, const User& user, std::optional<std::chrono::year_month_day> day = std::nullopt);

}  // namespace tavrio::approvals
