#pragma once
// The choice lists of the work forms (who asks, for which job, which product) and the check that a chosen record
// is one of the user's business. Kinds are fixed here; a form names the lists it needs by their keys.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/access/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio {

// One record of a choice list: its id and the text the list shows.
struct WorkflowChoice {
  std::int64_t id = 0;
  std::string label;
};

// The kinds of record a work form chooses from, each listed in its own order: "employees" by first name (shown as
// first and last name), "jobs" by job number, "products" by product name, "customers" by business name,
// "categories" by category name, "leads" and "quotations" oldest first, "quotation_items" (the lines of the
// business's quotations) newest first.
inline constexpr std::string_view EMPLOYEE_CHOICES = "employees";
inline constexpr std::string_view JOB_CHOICES = "jobs";
inline constexpr std::string_view PRODUCT_CHOICES = "products";
inline constexpr std::string_view CUSTOMER_CHOICES = "customers";
inline constexpr std::string_view CATEGORY_CHOICES = "categories";
inline constexpr std::string_view LEAD_CHOICES = "leads";
inline constexpr std::string_view QUOTATION_CHOICES = "quotations";
inline constexpr std::string_view QUOTATION_ITEM_CHOICES = "quotation_items";

// Every record of the user's business of each kind asked for, by key. A key outside the kinds above is a
// programming error (std::logic_error).
[[nodiscard]] std::map<std::string, std::vector<WorkflowChoice>, std::less<>> workflow_choices(
    db::Session& db, const User& user, const std::vector<std::string_view>& kinds);

// Passes for no id or for the id of a record of that kind in the user's business; otherwise answers 404 (HttpError,
// logged "Selected record not found").
void require_workflow_record(db::Session& db, const User& user, std::string_view kind, std::optional<std::int64_t> id);

}  // namespace tavrio
