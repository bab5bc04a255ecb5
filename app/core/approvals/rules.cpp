/*
 * Checks and stores approval rules and delegations, reads them back, and decides whether a rule
 * covers an amount. Both create functions run their checks before their single INSERT, so a
 * refused answer throws with nothing written. After a write the row is read again through the
 * matching find function, so the caller gets what the database holds and not a copy of the input.
 * The reads share the SELECT prefixes and row mappers of tables.hpp, and the state lives in the
 * caller's session. Business scoping differs: find_delegation has it in its query, while find_rule
 * leaves it to the caller.
 */
#include "app/core/approvals/rules.hpp"

#include <algorithm>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/access/roles.hpp"
#include "app/db/session.hpp"

namespace tavrio::approvals {

namespace {

bool is_amount_field(std::string_view field) { return std::ranges::find(AMOUNT_FIELDS, field) != AMOUNT_FIELDS.end(); }

// Understands more spellings than settle_condition lets a new rule store: "gte", "eq" and "=="
// work here, and case and outer spaces do not matter. With a threshold of 500 and an amount of
// 500, ">" is false while ">=", "=" and "<=" are true.
bool compares(std::string_view op, Money amount, Money threshold) {
  const auto word = ascii_lower(trim(op));
  if (word == ">" || word == "gt") return amount > threshold;
  if (word == ">=" || word == "gte") return amount >= threshold;
  if (word == "=" || word == "eq" || word == "==") return amount == threshold;
  if (word == "<" || word == "lt") return amount < threshold;
  if (word == "<=" || word == "lte") return amount <= threshold;
  throw ValueError("unsupported approval-rule operator: " + std::string(op));
}

void require_business_role(db::Session& db, std::int64_t business_id, std::int64_t role_id) {
  if (!business_role(db, business_id, role_id)) {
    throw ValueError("the approver role must be a role of this business");
  }
}

// The rule's condition as it is stored: an Always rule with "=" and 0, an amount rule checked.
void settle_condition(RuleAnswers& rule) {
  // Trimming comes first because the checks below compare exactly: " always " is accepted, but
  // "Always" matches neither ALWAYS nor an amount field and is refused.
  rule.condition_field = std::string(trim(rule.condition_field));
  rule.operator_ = std::string(trim(rule.operator_));
  if (rule.condition_field == ALWAYS) {
    rule.operator_ = "=";
    rule.threshold_value = 0;
    return;
  }
  if (!is_amount_field(rule.condition_field)) {
    throw ValueError("unsupported approval condition: " + rule.condition_field);
  }
  // Only the symbols in OPERATORS pass, so the word forms that compares() also reads are refused
  // for a new rule.
  if (std::ranges::find(OPERATORS, rule.operator_) == OPERATORS.end()) {
    throw ValueError("unsupported approval-rule operator: " + rule.operator_);
  }
  // Absence is tested before the sign because the next line dereferences the value. A threshold of
  // 0 passes both tests.
  if (!rule.threshold_value) throw ValueError("an amount condition needs a threshold");
  if (*rule.threshold_value < 0) throw ValueError("an approval threshold cannot be negative");
}

// Zero hours are refused here, although ApprovalRule::stage_hours() reads a stored value that is
// not positive as no expiry.
void check_expiry(const RuleAnswers& rule) {
  if (rule.expires_after_hours && *rule.expires_after_hours <= 0) {
    throw ValueError("expiry must be a positive number of hours");
  }
  if (rule.escalate_to_role_id && !rule.expires_after_hours) {
    throw ValueError("an escalation role needs an expiry to escalate after");
  }
  // An empty optional never equals a plain value, so a rule without an escalation role passes this
  // test.
  if (rule.escalate_to_role_id == rule.approver_role_id) {
    throw ValueError("a rule cannot escalate to its own approver role");
  }
}

// Takes the query by value and steps it to its end, keeping the order of its ORDER BY; no rows
// give an empty vector.
std::vector<ApprovalRule> read_rules(db::Query q) {
  std::vector<ApprovalRule> rules;
  while (q.next()) rules.push_back(rule_from_row(q));
  return rules;
}

std::vector<ApprovalDelegation> read_delegations(db::Query q) {
  std::vector<ApprovalDelegation> delegations;
  while (q.next()) delegations.push_back(delegation_from_row(q));
  return delegations;
}

}  // namespace

// An Always rule is answered before its stored operator and threshold are looked at. An unknown
// condition field or a missing threshold means no match, not an error, so the exception for an
// unknown operator can only come from an otherwise complete amount rule.
bool rule_matches(const ApprovalRule& rule, Money amount) {
  if (rule.is_always()) return true;
  if (!is_amount_field(rule.condition_field) || !rule.threshold_value) return false;
  return compares(rule.operator_, amount, *rule.threshold_value);
}

ApprovalRule create_rule(db::Session& db, const RuleAnswers& answers, const User& user) {
  if (answers.sequence < 1) throw ValueError("approval rule sequence must start at 1");
  // Works on a copy because settle_condition rewrites the condition, operator and threshold, and
  // the INSERT must store the settled values.
  auto rule = answers;
  settle_condition(rule);
  check_expiry(rule);
  // The role checks need the database and come last, after the checks that look only at the
  // answers.
  require_business_role(db, user.business_id, rule.approver_role_id);
  if (rule.escalate_to_role_id) require_business_role(db, user.business_id, *rule.escalate_to_role_id);
  const auto label = rule.label ? text_or_null(*rule.label) : std::nullopt;
  db.execute(
      "INSERT INTO approval_rules (business_id, entity_type, condition_field, operator, threshold_value, "
      "approver_role_id, sequence, is_active, label, expires_after_hours, escalate_to_role_id, created_by, updated_by) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?, ?)",
      user.business_id, std::string(trim(rule.entity_type)), rule.condition_field, rule.operator_,
      rule.threshold_value, rule.approver_role_id, rule.sequence, label, rule.expires_after_hours,
      rule.escalate_to_role_id, user.id, user.id);
  // last_insert_rowid names the row just inserted only as long as no other INSERT runs on this
  // session in between.
  return *find_rule(db, db.last_insert_rowid());
}

ApprovalRule deactivate_rule(db::Session& db, std::int64_t rule_id, const User& user) {
  const auto rule = find_rule(db, rule_id);
  // find_rule searches by id alone, so the business is compared here. A rule of another business
  // gives the same message as one that does not exist.
  if (!rule || rule->business_id != user.business_id) throw ValueError("approval rule not found");
  // There is no test for a rule already off: a repeated call leaves is_active at 0 but replaces
  // updated_by and updated_at.
  db.execute("UPDATE approval_rules SET is_active = 0, updated_by = ?, updated_at = ? WHERE id = ?", user.id,
             format_utc(utc_now()), rule_id);
  return *find_rule(db, rule_id);
}

// Not limited to a business or to active rules; a caller acting for a user must compare
// business_id, as deactivate_rule does.
std::optional<ApprovalRule> find_rule(db::Session& db, std::int64_t rule_id) {
  auto q = db.query(std::string(RULE_SELECT) + "WHERE id = ?", rule_id);
  if (!q.next()) return std::nullopt;
  return rule_from_row(q);
}

std::vector<ApprovalRule> business_rules(db::Session& db, std::int64_t business_id) {
  return read_rules(
      db.query(std::string(RULE_SELECT) + "WHERE business_id = ? ORDER BY entity_type, sequence, id", business_id));
}

// The entity type is matched exactly, and create_rule stores it trimmed, so pass it without outer
// spaces.
std::vector<ApprovalRule> active_rules(db::Session& db, std::int64_t business_id, std::string_view entity_type) {
  return read_rules(db.query(std::string(RULE_SELECT) +
                                 "WHERE business_id = ? AND entity_type = ? AND is_active = 1 ORDER BY sequence, id",
                             business_id, entity_type));
}

ApprovalDelegation create_delegation(db::Session& db, const User& delegator, std::int64_t delegate_id,
                                     std::chrono::year_month_day starts_on, std::chrono::year_month_day ends_on,
                                     const std::optional<std::string>& reason, const User& user) {
  if (delegate_id == delegator.id) throw ValueError("you cannot delegate approvals to yourself");
  // Equal dates are allowed and make a delegation of one day.
  if (ends_on < starts_on) throw ValueError("the delegation must end on or after the day it starts");
  const auto delegate = load_user(db, delegate_id);
  // The null test must stay first, as the other two read through the optional. A missing, foreign
  // or inactive delegate gets one and the same message.
  if (!delegate || delegate->business_id != delegator.business_id || !delegate->is_active) {
    throw ValueError("the delegate must be an active user in this business");
  }
  db.execute(
      "INSERT INTO approval_delegations (business_id, delegator_id, delegate_id, starts_on, ends_on, reason, "
      "created_at, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      delegator.business_id, delegator.id, delegate_id, format_date(starts_on), format_date(ends_on),
      reason ? text_or_null(*reason) : std::nullopt, format_utc(utc_now()), user.id);
  // Read back with the delegator's business, the one just inserted, and not with that of `user`,
  // who is only recorded as the creator.
  return *find_delegation(db, delegator.business_id, db.last_insert_rowid());
}

ApprovalDelegation revoke_delegation(db::Session& db, std::int64_t delegation_id, const User& user) {
  const auto delegation = find_delegation(db, user.business_id, delegation_id);
  if (!delegation) throw ValueError("delegation not found");
  // Returning before the UPDATE keeps the time and the user of the first revocation.
  if (delegation->revoked_at) return *delegation;
  db.execute("UPDATE approval_delegations SET revoked_at = ?, revoked_by = ? WHERE id = ?", format_utc(utc_now()),
             user.id, delegation_id);
  return *find_delegation(db, user.business_id, delegation_id);
}

std::optional<ApprovalDelegation> find_delegation(db::Session& db, std::int64_t business_id,
                                                  std::int64_t delegation_id) {
  auto q = db.query(std::string(DELEGATION_SELECT) + "WHERE id = ? AND business_id = ?", delegation_id, business_id);
  if (!q.next()) return std::nullopt;
  return delegation_from_row(q);
}

std::vector<ApprovalDelegation> delegations_for_business(db::Session& db, std::int64_t business_id) {
  return read_delegations(db.query(
      std::string(DELEGATION_SELECT) + "WHERE business_id = ? ORDER BY starts_on DESC, id DESC", business_id));
}

std::vector<ApprovalDelegation> active_delegations_to(db::Session& db, const User& user,
                                                      std::optional<std::chrono::year_month_day> day) {
  const auto on = day.value_or(local_today());
  auto delegations = read_delegations(db.query(
      std::string(DELEGATION_SELECT) + "WHERE business_id = ? AND delegate_id = ? ORDER BY id", user.business_id,
      user.id));
  // The query fetches revoked and out-of-range delegations too; active_on alone decides which
  // stay. One running from the 10th to the 12th is kept for the 12th and dropped for the 13th.
  std::erase_if(delegations, [&](const ApprovalDelegation& d) { return !d.active_on(on); });
  return delegations;
}

}  // namespace tavrio::approvals
