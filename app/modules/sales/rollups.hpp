#pragma once
// The daily sales roll-ups: the totals of the invoice lines per business, branch (0 without one), sale day,
// product (key 0 without one) and product name in `sales_daily_totals`, and the same over all days in
// `sales_product_totals`. They count every line of every invoice that is not voided, of any type (project drafts
// included), dated by the invoice's sale date; returns are not subtracted. The breakdown reports are answered
// from them, because grouping the lines themselves grows slow once a business has millions of lines.
//
// The tables are kept in the transaction of every invoice written (apply_invoice +1) or voided (-1), so that after
// every commit each row equals what `rebuild` would compute for its key (rows whose sums are all zero may remain)
// and the all-time table equals the daily one summed over days. Everything runs on the caller's session and
// flushes at most; nothing commits.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"
#include "app/modules/sales/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::sales {

// One line's contribution.
struct LineDelta {
  std::optional<std::int64_t> product_id{};
  std::string product_name{};
  Decimal quantity{};
  Money line_total = 0;
  Money unit_cost = 0;
};

// A line's cost: round half up (quantity × unit cost), exact.
[[nodiscard]] Money line_cost(const Decimal& quantity, Money unit_cost);

struct RollupChange {
  std::int64_t business_id = 0;
  std::optional<std::int64_t> branch_id{};  // nothing counts under branch 0
  Date day{};
  std::span<const LineDelta> lines{};
  int sign = 1;  // +1 adds the lines, -1 takes them out
};

// Adds or removes the lines in both tables: two keyed lookups per key, lines that share a key going into one row.
// A missing row is created; a row whose sums fall back to zero is kept. A sign other than +1 or -1 refuses with a
// ValueError, writing nothing.
void apply_items(db::Session& db, const RollupChange& change);

// One delta per invoice line: its product, name snapshot, quantity, line total and cost snapshot.
[[nodiscard]] std::vector<LineDelta> deltas_for(std::span<const SalesInvoiceItem> items);

// The invoice's stored lines applied at its business, branch and sale date.
void apply_invoice(db::Session& db, const SalesInvoice& invoice, int sign);

// Both tables recomputed from the lines of invoices that are not voided, for one business or (nothing) for all;
// answers the number of daily rows (of that business, or in all). Other businesses' rows are left as they are.
std::int64_t rebuild(db::Session& db, std::optional<std::int64_t> business_id = std::nullopt);

// Every day on which the business's daily roll-up and its invoice lines disagree on net amount, cost or line
// count, ascending: "{day}: source net/cost/lines (n, c, l) vs roll-up (n, c, l)"; then, when the daily table's
// totals differ from the all-time table's, "all-time: daily net/cost/lines (...) vs product totals (...)". Empty
// when everything agrees. Quantities and branches are not compared.
[[nodiscard]] std::vector<std::string> reconcile(db::Session& db, std::int64_t business_id);

// ---- The breakdown questions of the sales reports. The daily table answers a window (either bound given), the
// all-time table everything; the branch filter is optional (branch 0 holds invoices without a branch). Rows with
// equal sort values come in no defined order.

struct BreakdownQuery {
  std::int64_t business_id = 0;
  std::optional<Date> date_from{};
  std::optional<Date> date_to{};
  std::optional<std::int64_t> branch_id{};
  std::size_t limit = 5000;  // by_category ignores it
};

struct ProductSales {
  std::string product_name{};
  Decimal quantity{};
  Money amount = 0;
};
struct CategorySales {
  std::optional<std::int64_t> category_id;  // nothing: lines without a product, or whose product is gone
  Decimal quantity{};
  Money amount = 0;
};
struct ProductMargin {
  std::string product_name{};
  Money revenue = 0;
  Money cost = 0;
};

// Per product name, by amount, largest first.
[[nodiscard]] std::vector<ProductSales> by_product(db::Session& db, const BreakdownQuery& query);
// Per present category of the rows' products, by amount, largest first; no limit.
[[nodiscard]] std::vector<CategorySales> by_category(db::Session& db, const BreakdownQuery& query);
// Per product name, by revenue less cost, largest first.
[[nodiscard]] std::vector<ProductMargin> margin_by_product(db::Session& db, const BreakdownQuery& query);

}  // namespace tavrio::sales
