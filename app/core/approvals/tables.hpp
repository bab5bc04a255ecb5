#pragma once
// Records of the approval tables and their row mapping. Instants are kept in their stored text form, UTC without a
// zone; business dates as ISO dates.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/money.hpp"

namespace tavrio::db {
class Query;
}

namespace tavrio::approvals {

inline constexpr std::string_view PENDING = "pending";
inline constexpr std::array<std::string_view, 4> FINAL_STATUSES = {"approved", "rejected", "expired", "cancelled"};

// The condition of a rule that covers every amount.
inline constexpr std::string_view ALWAYS = "always";
// The amount names, synonyms of one another, in alphabetical order.
inline constexpr std::array<std::string_view, 3> AMOUNT_FIELDS = {"amount", "total", "transaction_value"};
// The operators offered for new rules, in the order the form lists them.
inline constexpr std::array<std::string_view, 5> OPERATORS = {">", ">=", "=", "<", "<="};

struct ApprovalRule {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::string entity_type = {};
  std::string condition_field = {};
  std::string operator_ = {};
  std::optional<Money> threshold_value = {};
  std::int64_t approver_role_id = 0;
  std::int64_t sequence = 1;
  bool is_active = true;
  std::optional<std::string> label = {};
  std::optional<std::int64_t> expires_after_hours = {};  // not positive: the stage never expires
  std::optional<std::int64_t> escalate_to_role_id = {};

  [[nodiscard]] bool is_always() const { return condition_field == ALWAYS; }
  [[nodiscard]] std::optional<std::int64_t> stage_hours() const {
    return expires_after_hours && *expires_after_hours > 0 ? expires_after_hours : std::nullopt;
  }
};

struct ApprovalRequest {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::string entity_type;
  std::int64_t entity_id = 0;
  std::optional<std::int64_t> rule_id;  // the first stage's rule; nothing on a request recorded as approved
  std::string status = std::string(PENDING);
  std::int64_t requested_by = 0;
  std::string requested_at;
  std::int64_t current_stage = 1;
  std::optional<std::string> title;
  std::optional<Money> amount;
  std::optional<std::string> link;
  std::optional<std::string> expires_at;
  std::optional<std::string> escalated_at;
  std::optional<std::int64_t> escalated_to_role_id;
  std::optional<std::string> resolved_at;
  std::optional<std::int64_t> resolved_by;
  std::optional<std::string> rejection_reason;
  std::optional<std::string> context_json;  // the text of a JSON object

  [[nodiscard]] bool is_open() const { return status == PENDING; }
};

// One row of a request's trail.
struct ApprovalAction {
  std::int64_t id = 0;
  std::int64_t request_id = 0;
  std::int64_t stage = 1;
  std::optional<std::int64_t> approver_id;
  std::optional<std::int64_t> on_behalf_of;
  std::string action;
  std::optional<std::string> comments;
  std::string actioned_at;
};

struct ApprovalDelegation {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::int64_t delegator_id = 0;
  std::int64_t delegate_id = 0;
  std::chrono::year_month_day starts_on{};
  std::chrono::year_month_day ends_on{};
  std::optional<std::string> reason;
  std::string created_at;
  std::optional<std::int64_t> created_by;
  std::optional<std::string> revoked_at;
  std::optional<std::int64_t> revoked_by;

  // Not revoked, and the day lies from the first to the last day, both included.
  [[nodiscard]] bool active_on(std::chrono::year_month_day day) const {
    return !revoked_at && starts_on <= day && day <= ends_on;
  }
};

// "SELECT {columns} FROM {table} ", to be followed by the condition; read with the matching *_from_row.
extern const char* const RULE_SELECT;
[[nodiscard]] ApprovalRule rule_from_row(const db::Query& q);
extern const char* const REQUEST_SELECT;
[[nodiscard]] ApprovalRequest request_from_row(const db::Query& q);
extern const char* const ACTION_SELECT;
[[nodiscard]] ApprovalAction action_from_row(const db::Query& q);
extern const char* const DELEGATION_SELECT;
[[nodiscard]] ApprovalDelegation delegation_from_row(const db::Query& q);

}  // namespace tavrio::approvals
