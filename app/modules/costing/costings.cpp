/*
 * Adds a job's cost components into a landed cost, stores it, and prices from it.
 * calculate_landed_cost inserts the row without markup, apply_markup and margin_from_price are
 * plain arithmetic, and store_pricing writes their results to that row by its id. Nothing here
 * commits; that is left to the caller.
 */
#include "app/modules/costing/costings.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "app/base/errors.hpp"
#include "app/base/rounding.hpp"
#include "app/core/approvals/engine.hpp"
#include "app/core/ports/margin_policies.hpp"
#include "app/db/session.hpp"
#include "app/modules/quotations/tables.hpp"

namespace tavrio::costing {

namespace {

// An unknown column gives the array's size, which the caller's at() turns into an exception.
std::size_t column_index(std::string_view column) {
  return static_cast<std::size_t>(std::ranges::find(COMPONENT_COLUMNS, column) - COMPONENT_COLUMNS.begin());
}

Decimal two_places(const Decimal& value) { return Decimal::parse(value.to_fixed(2)).value(); }

}  // namespace

JobCosting calculate_landed_cost(db::Session& db, std::int64_t job_id, std::optional<std::int64_t> quotation_item_id,
                                 const Components& components) {
  // The business comes from the job itself, so the costing cannot belong to another one.
  const auto business_id = db.scalar_int64("SELECT business_id FROM jobs WHERE id = ?", job_id);
  if (!business_id) throw ValueError("job not found");
  JobCosting costing{.business_id = *business_id, .job_id = job_id, .quotation_item_id = quotation_item_id};
  for (const auto& [key, value] : components) {
    const auto field = std::ranges::find(COMPONENT_FIELDS, key, &ComponentField::key);
    if (field == COMPONENT_FIELDS.end()) throw ValueError(fmt::format("unsupported landed-cost component: {}", key));
    // Assigned, not added. Components not given stay 0.
    costing.components.at(column_index(field->column)) = value;
  }
  try {
    for (const auto value : costing.components) costing.landed_cost = checked_add(costing.landed_cost, value);
  } catch (const std::overflow_error&) {
    throw ValueError("the landed cost is too large");
  }
  // No markup yet: the price equals the cost, matching the '0.00' markup and margin inserted
  // below.
  costing.selling_price = costing.landed_cost;
  // The order of COMPONENT_COLUMNS must match the column list in the INSERT, from c[0]
  // supplier_cost to c[11] other_costs.
  const auto& c = costing.components;
  db.execute(
      "INSERT INTO job_costings (business_id, job_id, quotation_item_id, supplier_cost, vat, transport, delivery, "
      "loading, offloading, installation, labour, customs, clearing, bank_charges, other_costs, landed_cost, "
      "markup_percent, selling_price, margin_percent) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '0.00', ?, '0.00')",
      costing.business_id, job_id, quotation_item_id, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9],
      c[10], c[11], costing.landed_cost, costing.selling_price);
  // Must directly follow the INSERT, before another one changes the value.
  costing.id = db.last_insert_rowid();
  return costing;
}

// A cost of 1000 at 25 percent gives 1000 + 250 = 1250.
Money apply_markup(Money landed_cost, const Decimal& markup_percent) {
  try {
    return checked_add(landed_cost, percent_of(landed_cost, markup_percent));
  } catch (const std::overflow_error&) {
    throw ValueError("the selling price is too large");
  }
}

// Margin is a share of the price, not of the cost: cost 1000 and price 1250 give 20 percent. It is
// negative below cost, and 0 for a zero price, which avoids dividing by zero.
Decimal margin_from_price(Money landed_cost, Money selling_price) {
  if (selling_price == 0) return {};
  // Wide arithmetic, since multiplying by 100 and the scale can exceed 64 bits.
  const WideInt profit = WideInt{selling_price} - landed_cost;
  const auto millionths = divide_rounded_wide(profit * 100 * Decimal::kScale, selling_price, Rounding::HalfUp);
  if (!fits_int64(millionths)) throw ValueError("the margin is out of range");
  return Decimal::from_millionths(static_cast<std::int64_t>(millionths));
}

void store_pricing(db::Session& db, std::int64_t costing_id, const Decimal& markup_percent, Money selling_price,
                   const Decimal& margin_percent) {
  // Percentages are stored as two-decimal text, like the inserted '0.00'.
  db.execute("UPDATE job_costings SET markup_percent = ?, selling_price = ?, margin_percent = ? WHERE id = ?",
             two_places(markup_percent).to_fixed(2), selling_price, two_places(margin_percent).to_fixed(2),
             costing_id);
}

std::optional<approvals::ApprovalRequest> request_below_margin_approval(db::Session& db, std::int64_t quotation_id,
                                                                        std::optional<std::int64_t> category_id,
                                                                        Money landed_cost, Money selling_price,
                                                                        const User& user) {
  // Passed to the policy before any rounding to two places.
  const auto margin = margin_from_price(landed_cost, selling_price);
  // Nothing returned means only that no request was made.
  if (check_margin_policy(db, user.business_id, category_id, margin) != MARGIN_NEEDS_APPROVAL) return std::nullopt;
  return approvals::request_approval(db, quotations::QUOTATION_ENTITY, quotation_id, selling_price, user);
}

}  // namespace tavrio::costing
