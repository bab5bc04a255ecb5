/*
 * Pairs the column list of each approval table with a function that turns the current row into a
 * record. Columns are read by zero-based position, so a SELECT and its mapper must change
 * together: a column inserted in the middle shifts every number after it. The mappers do not
 * advance the query; the caller must have had a successful next() first.
 */
#include "app/core/approvals/tables.hpp"

#include "app/base/clock.hpp"
#include "app/db/session.hpp"

namespace tavrio::approvals {

namespace {

// A date that does not parse becomes year 0, month 0, day 0 instead of an error. As a last day it
// lies before any present day, so active_on is false.
std::chrono::year_month_day stored_date(const db::Query& q, int column) {
  return parse_date(q.text(column)).value_or(std::chrono::year_month_day{});
}

}  // namespace

// The header's extern declaration gives this const pointer external linkage. The trailing space
// lets callers append "WHERE" directly.
const char* const RULE_SELECT =
    "SELECT id, business_id, entity_type, condition_field, operator, threshold_value, approver_role_id, sequence, "
    "is_active, label, expires_after_hours, escalate_to_role_id FROM approval_rules ";

ApprovalRule rule_from_row(const db::Query& q) {
  ApprovalRule r;
  r.id = q.int64(0);
  r.business_id = q.int64(1);
  r.entity_type = q.text(2);
  r.condition_field = q.text(3);
  r.operator_ = q.text(4);
  // NULL stays distinct from 0: without a threshold an amount rule matches nothing, while 0 is
  // compared like any other number.
  r.threshold_value = q.optional_int64(5);
  r.approver_role_id = q.int64(6);
  r.sequence = q.int64(7);
  r.is_active = q.boolean(8);
  r.label = q.optional_text(9);
  r.expires_after_hours = q.optional_int64(10);
  r.escalate_to_role_id = q.optional_int64(11);
  return r;
}

const char* const REQUEST_SELECT =
    "SELECT id, business_id, entity_type, entity_id, rule_id, status, requested_by, requested_at, current_stage, "
    "title, amount, link, expires_at, escalated_at, escalated_to_role_id, resolved_at, resolved_by, "
    "rejection_reason, context_json FROM approval_requests ";

ApprovalRequest request_from_row(const db::Query& q) {
  ApprovalRequest r;
  r.id = q.int64(0);
  r.business_id = q.int64(1);
  r.entity_type = q.text(2);
  r.entity_id = q.int64(3);
  r.rule_id = q.optional_int64(4);
  r.status = q.text(5);
  r.requested_by = q.int64(6);
  r.requested_at = q.text(7);
  r.current_stage = q.int64(8);
  r.title = q.optional_text(9);
  r.amount = q.optional_int64(10);
  r.link = q.optional_text(11);
  r.expires_at = q.optional_text(12);
  r.escalated_at = q.optional_text(13);
  r.escalated_to_role_id = q.optional_int64(14);
  r.resolved_at = q.optional_text(15);
  r.resolved_by = q.optional_int64(16);
  r.rejection_reason = q.optional_text(17);
  // Kept as text; the JSON is not parsed here.
  r.context_json = q.optional_text(18);
  return r;
}

const char* const ACTION_SELECT =
    "SELECT id, request_id, stage, approver_id, on_behalf_of, action, comments, actioned_at FROM approval_actions ";

ApprovalAction action_from_row(const db::Query& q) {
  // Filled by position, so the values must follow the member order of ApprovalAction as well as
  // the SELECT. Swapping two integer columns would still compile.
  return {q.int64(0),        q.int64(1), q.int64(2),         q.optional_int64(3), q.optional_int64(4),
          q.text(5), q.optional_text(6), q.text(7)};
}

const char* const DELEGATION_SELECT =
    "SELECT id, business_id, delegator_id, delegate_id, starts_on, ends_on, reason, created_at, created_by, "
    "revoked_at, revoked_by FROM approval_delegations ";

ApprovalDelegation delegation_from_row(const db::Query& q) {
  ApprovalDelegation d;
  d.id = q.int64(0);
  d.business_id = q.int64(1);
  d.delegator_id = q.int64(2);
  d.delegate_id = q.int64(3);
  d.starts_on = stored_date(q, 4);
  d.ends_on = stored_date(q, 5);
  d.reason = q.optional_text(6);
  d.created_at = q.text(7);
  d.created_by = q.optional_int64(8);
  // NULL must stay empty here, because active_on takes any value as revoked.
  d.revoked_at = q.optional_text(9);
  d.revoked_by = q.optional_int64(10);
  return d;
}

}  // namespace tavrio::approvals
