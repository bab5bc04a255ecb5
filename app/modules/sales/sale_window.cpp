/*
 * Builds the SQL condition for a window of sales and runs the per-seller totals over it. The
 * condition text and the bound values are made separately from the same window, so both must agree
 * on ?1 to ?4: a part that is not given still names its parameter and is bound as null.
 */
#include "app/modules/sales/sale_window.hpp"

#include "app/base/clock.hpp"
#include "app/db/session.hpp"

namespace tavrio::sales {

std::string condition_when_given(bool given, std::string_view condition, std::string_view parameter) {
  return given ? std::string(condition) : std::string(parameter) + " IS NULL";
}

std::string sale_window_sql(const SaleWindow& window) {
  // With only date_from given, the tail reads i.sale_date >= ?2 AND ?3 IS NULL AND ?4 IS NULL.
  return std::string(window.include_voided ? "i.business_id = ?1" : "i.business_id = ?1 AND i.voided_at IS NULL") +
         " AND " + condition_when_given(window.date_from.has_value(), "i.sale_date >= ?2", "?2") + " AND " +
         condition_when_given(window.date_to.has_value(), "i.sale_date <= ?3", "?3") + " AND " +
         condition_when_given(window.branch_id.has_value(), "i.branch_id = ?4", "?4");
}

std::optional<std::string> bound_date(const std::optional<Date>& day) {
  return day ? std::optional(format_date(*day)) : std::nullopt;
}

std::vector<UserTotal> sales_by_seller(db::Session& db, const SaleWindow& window) {
  std::vector<UserTotal> totals;
  // The left join keeps invoices without a matching user; column 1 tells them apart, because their
  // joined name is null.
  auto row = db.query("SELECT i.user_id, u.id IS NOT NULL, u.first_name || ' ' || u.last_name, SUM(i.total), "
                      "COUNT(*) FROM sales_invoices i LEFT JOIN users u ON u.id = i.user_id WHERE " +
                          sale_window_sql(window) + " GROUP BY i.user_id ORDER BY SUM(i.total) DESC, i.user_id",
                      window.business_id, bound_date(window.date_from), bound_date(window.date_to), window.branch_id);
  while (row.next()) {
    totals.push_back({.user_id = row.optional_int64(0),
                      .user_name = row.boolean(1) ? row.text(2) : std::string("Unknown"),
                      .amount = row.int64(3),
                      .count = row.int64(4)});
  }
  return totals;
}

}  // namespace tavrio::sales
