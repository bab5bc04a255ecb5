#pragma once
// The cost calculator: the landed cost of a job built from named components in whole shillings, a mark-up on it to
// reach a selling price, and the margin of that price judged against the margin policies. Mark-up is profit over
// cost; margin is profit over price. Every calculation is stored once as a row of job_costings and never changed.
//
// Writes in the caller's transaction and never commits; refusals are ValueErrors.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"
#include "app/core/approvals/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::costing {

inline constexpr std::string_view WHOLE_UGX_REFUSAL = "costing values must be whole UGX";

// A component key and the column it fills; "other" and "other_costs" fill the same one.
struct ComponentField {
  std::string_view key;
  std::string_view column;
};
inline constexpr std::array<ComponentField, 13> COMPONENT_FIELDS = {{
    {"supplier_cost", "supplier_cost"}, {"vat", "vat"},
    {"transport", "transport"},         {"delivery", "delivery"},
    {"loading", "loading"},             {"offloading", "offloading"},
    {"installation", "installation"},   {"labour", "labour"},
    {"customs", "customs"},             {"clearing", "clearing"},
    {"bank_charges", "bank_charges"},   {"other", "other_costs"},
    {"other_costs", "other_costs"},
}};
// The twelve columns, in table order.
inline constexpr std::array<std::string_view, 12> COMPONENT_COLUMNS = {
    "supplier_cost", "vat",    "transport", "delivery", "loading",      "offloading",
    "installation",  "labour", "customs",   "clearing", "bank_charges", "other_costs"};

struct JobCosting {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::int64_t job_id = 0;
  std::optional<std::int64_t> quotation_item_id{};
  std::array<Money, 12> components{};  // by COMPONENT_COLUMNS
  Money landed_cost = 0;
  Decimal markup_percent{};
  Money selling_price = 0;
  Decimal margin_percent{};
};

// Components in the order given, each a key and its value in whole shillings.
using Components = std::vector<std::pair<std::string, Money>>;

// A stored costing of the job's business: the components (a later "other"/"other_costs" wins), their sum as the
// landed cost (negative values as given), mark-up 0, price = landed cost, margin 0. Refuses "job not found" and
// "unsupported landed-cost component: {key}".
JobCosting calculate_landed_cost(db::Session& db, std::int64_t job_id, std::optional<std::int64_t> quotation_item_id,
                                 const Components& components);

// landed cost × (1 + mark-up ÷ 100), rounded once to a shilling, half away from zero.
[[nodiscard]] Money apply_markup(Money landed_cost, const Decimal& markup_percent);

// (price − cost) ÷ price × 100 to six places; 0 at price 0.
[[nodiscard]] Decimal margin_from_price(Money landed_cost, Money selling_price);

// Stores the mark-up, price and margin (to two places) on the costing.
void store_pricing(db::Session& db, std::int64_t costing_id, const Decimal& markup_percent, Money selling_price,
                   const Decimal& margin_percent);

// When the margin of the price needs approval under the category's policy, the quotation's approval request for the
// selling price (opened or kept by the engine); nothing otherwise or when no rule applies.
std::optional<approvals::ApprovalRequest> request_below_margin_approval(db::Session& db, std::int64_t quotation_id,
                                                                        std::optional<std::int64_t> category_id,
                                                                        Money landed_cost, Money selling_price,
                                                                        const User& user);

}  // namespace tavrio::costing
