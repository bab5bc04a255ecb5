#pragma once
// Sales leads and the activities logged against them. A lead is created "new" and may move to any of the eight
// lead statuses at any time; quotations never change it. Activities are only appended.
//
// Every operation writes in the caller's transaction and never commits; a refusal is a ValueError. A lead of another
// business counts as no lead at all ("lead not found").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"
#include "app/modules/quotations/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::quotations {

struct LeadInput {
  std::optional<std::int64_t> customer_id{};
  std::string description{};
  Money estimated_value = 0;
  std::optional<std::int64_t> salesperson_id{};  // nothing: the user
  std::optional<std::string> source{};
  std::optional<std::string> followup_date{};  // "YYYY-MM-DD"
};

// A "new" lead of the user's business dated the business's today, its description and source trimmed. Refuses a
// negative estimated value and an empty description.
Lead create_lead(db::Session& db, const LeadInput& input, const User& user);

// Sets the lead's status, whatever it was. Refuses "unsupported lead status: {status}" first, then "lead not found".
Lead update_lead_status(db::Session& db, std::int64_t lead_id, std::string_view status, const User& user);

// Appends an activity with the type and notes trimmed (empty notes: none), stamped now.
LeadActivity log_activity(db::Session& db, std::int64_t lead_id, std::string_view activity_type,
                          const std::optional<std::string>& notes, const User& user);

// The business's leads, newest date first, then highest id.
[[nodiscard]] std::vector<Lead> business_leads(db::Session& db, std::int64_t business_id);

[[nodiscard]] bool is_lead_status(std::string_view status);

}  // namespace tavrio::quotations
