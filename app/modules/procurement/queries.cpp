/*
 * Reads requisitions and supplier rates and shapes them for the screens and the CSV export. The
 * status counts and the queue need only a business id, while the two functions that return prices
 * first call require_cost_view, which throws before any rate is read. The export runs in two
 * steps: comparison_export_rows flattens the ranked rates, then comparison_csv turns those rows
 * into text without touching the database.
 */
#include "app/modules/procurement/queries.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "app/base/csv.hpp"
#include "app/base/errors.hpp"
#include "app/core/access/permissions.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/procurement/rates.hpp"

namespace tavrio::procurement {

namespace {

// Uses the same test that callers can ask through user_can_view_costs, so a screen that hides
// costs and a refused request follow one rule.
void require_cost_view(db::Session& db, const User& user) {
  if (!user_can_view_costs(db, user)) throw HttpError(403, fmt::format("{} is required", EVALUATE_PERMISSION));
}

// An absent number is passed as monostate instead of 0, so an unknown delivery time is not
// exported as zero days.
CsvField optional_field(const std::optional<std::int64_t>& value) {
  return value ? CsvField(*value) : CsvField(std::monostate{});
}

CsvField optional_field(const std::optional<std::string>& value) {
  return value ? CsvField(*value) : CsvField(std::monostate{});
}

}  // namespace

bool user_can_view_costs(db::Session& db, const User& user) { return has_permission(db, user, EVALUATE_PERMISSION); }

std::map<std::string, std::int64_t> procurement_dashboard(db::Session& db, std::int64_t business_id) {
  std::map<std::string, std::int64_t> counts;
  // GROUP BY yields one row per status, so emplace meets no duplicate key. A status without
  // requisitions has no entry, and callers must not expect a 0 for it.
  auto rows = db.query("SELECT status, COUNT(*) FROM requisitions WHERE business_id = ? GROUP BY status", business_id);
  while (rows.next()) counts.emplace(rows.text(0), rows.int64(1));
  return counts;
}

std::vector<Requisition> requisition_queue(db::Session& db, std::int64_t business_id) {
  // The IS NOT NULL test sorts as 0 or 1, which puts requisitions without a required date (0)
  // ahead of the dated ones.
  return db::rows_of<Requisition>(db, requisition_from_row,
                              fmt::format("SELECT {} FROM requisitions q WHERE q.business_id = ? ORDER BY "
                                          "q.required_date IS NOT NULL, q.required_date, q.date, q.id",
                                          REQUISITION_COLUMNS),
                              business_id);
}

PriceIntelligence item_price_intelligence(db::Session& db, std::int64_t product_id, const User& user) {
  require_cost_view(db, user);
  PriceIntelligence intelligence{.product_id = product_id};
  // The business limit is applied through the supplier, using the user's own business. The sort
  // order matters further down, where the first row is taken as the latest rate.
  intelligence.previous_rates = db::rows_of<SupplierRate>(
      db, supplier_rate_from_row,
      fmt::format("SELECT {} FROM supplier_rates r JOIN suppliers s ON s.id = r.supplier_id WHERE r.product_id = ? "
                  "AND s.business_id = ? ORDER BY r.quotation_date DESC, r.id DESC",
                  SUPPLIER_RATE_COLUMNS),
      product_id, user.business_id);
  const auto& rates = intelligence.previous_rates;
  // Everything below needs at least one rate: minmax and front() are undefined on an empty list,
  // and the average would divide by 0.
  if (rates.empty()) return intelligence;
  // A supplier may have quoted several times; the set keeps each id once and in ascending order.
  std::set<std::int64_t> suppliers;
  Money total = 0;
  for (const auto& rate : rates) {
    suppliers.insert(rate.supplier_id);
    total = checked_add(total, rate.evaluated_rate);
  }
  intelligence.suppliers.assign(suppliers.begin(), suppliers.end());
  const auto [lowest, highest] = std::ranges::minmax(rates, {}, &SupplierRate::evaluated_rate);
  intelligence.lowest_rate = lowest.evaluated_rate;
  intelligence.highest_rate = highest.evaluated_rate;
  // Divided as Decimal because whole-number division would drop the fraction: rates of 1,000 and
  // 1,001 average 1,000.5.
  intelligence.average_rate =
      Decimal::from_units(total).divide(Decimal::from_units(static_cast<std::int64_t>(rates.size())));
  intelligence.last_purchase_rate = rates.front().evaluated_rate;
  return intelligence;
}

std::vector<ComparisonExportRow> comparison_export_rows(db::Session& db, std::int64_t requisition_item_id,
                                                        const User& user) {
  require_cost_view(db, user);
  std::vector<ComparisonExportRow> rows;
  // The order of compare_rates is kept as it comes; rank is copied, not worked out again.
  for (const auto& entry : compare_rates(db, requisition_item_id)) {
    const auto& rate = entry.supplier_rate;
    rows.push_back({.rank = entry.rank,
                    .supplier_id = rate.supplier_id,
                    .basic_rate = rate.rate,
                    .vat = entry.vat_amount,
                    .transport = rate.transport,
                    .delivery_days = rate.delivery_days,
                    .payment_terms = rate.payment_terms,
                    .evaluated_rate = rate.evaluated_rate});
  }
  return rows;
}

std::string comparison_csv(const std::vector<ComparisonExportRow>& rows) {
  auto text = csv_row({"rank", "supplier_id", "basic_rate", "vat", "transport", "delivery_days", "payment_terms",
                       "evaluated_rate"});
  // The fields must stay in the order of the header above, since only their position ties a value
  // to its column.
  for (const auto& row : rows) {
    text += csv_row({row.rank, row.supplier_id, row.basic_rate, row.vat, row.transport,
                     optional_field(row.delivery_days), optional_field(row.payment_terms), row.evaluated_rate});
  }
  return text;
}

}  // namespace tavrio::procurement
