#include "app/modules/sales/takings.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "app/db/session.hpp"
#include "app/modules/sales/tables.hpp"

namespace tavrio::sales {

namespace {

// ?1 the business, ?2 the branch or NULL, ?3 and ?4 the window's bounds (see bound_text).
constexpr std::string_view kOfBranch = "(?2 IS NULL OR branch_id = ?2)";

// The whole window in one statement, a compound of plain aggregates that needs no temporary table of its own. Each
// row is (kind, method, amount, count, extra): one of kind PAYMENTS per payment method (extra: the fees), then one
// each of kind RETURNS (extra: the amount refunded in cash), DRAWINGS (amount: the cash drawn) and VOIDS.
enum class WindowRow : std::int64_t { PAYMENTS = 0, RETURNS = 1, DRAWINGS = 2, VOIDS = 3 };
const std::string kWindowFigures = fmt::format(
    "SELECT 0, payment_method, SUM(amount), COUNT(*), SUM(COALESCE(transaction_fee, 0)) FROM payments "
    "WHERE business_id = ?1 AND {1} AND received_at >= ?3 AND received_at < ?4 AND voided_at IS NULL "
    "GROUP BY payment_method "
    "UNION ALL SELECT 1, NULL, COALESCE(SUM(total_amount), 0), COUNT(*), "
    "COALESCE(SUM(CASE WHEN refund_method = '{0}' THEN total_amount ELSE 0 END), 0) FROM sales_returns "
    "WHERE business_id = ?1 AND {1} AND created_at >= ?3 AND created_at < ?4 "
    "UNION ALL SELECT 2, NULL, COALESCE(SUM(amount), 0), 0, 0 FROM cash_drawings WHERE business_id = ?1 AND {1} "
    "AND payment_method = '{0}' AND drawn_at >= ?3 AND drawn_at < ?4 "
    "UNION ALL SELECT 3, NULL, COALESCE(SUM(total), 0), COUNT(*), 0 FROM sales_invoices WHERE business_id = ?1 "
    "AND {1} AND voided_at >= ?3 AND voided_at < ?4",
    CASH_METHOD, kOfBranch);

class WindowReader {
 public:
  WindowReader(db::Session& db, const InstantWindow& window)
      : db_(db),
        business_id_(window.business_id),
        branch_id_(window.branch_id),
        from_(bound_text(window.from)),
        before_(bound_text(window.before)) {}

  [[nodiscard]] db::Query read(const std::string& sql) const {
    return db_.query(sql, business_id_, branch_id_, from_, before_);
  }

 private:
  db::Session& db_;
  std::int64_t business_id_;
  std::optional<std::int64_t> branch_id_;
  std::string from_;
  std::string before_;
};

void add_payment(const db::Query& row, WindowTakings& takings) {
  const auto method = row.text(1);
  const auto amount = row.int64(2);
  takings.by_method.push_back(
      {.method = method, .label = std::string(payment_method_label(method)), .amount = amount, .count = row.int64(3)});
  if (method == CASH_METHOD) takings.cash.received = checked_add(takings.cash.received, amount);
  takings.transaction_fees = checked_add(takings.transaction_fees, row.int64(4));
}

void add_row(const db::Query& row, WindowTakings& takings) {
  switch (static_cast<WindowRow>(row.int64(0))) {
    case WindowRow::PAYMENTS:
      add_payment(row, takings);
      break;
    case WindowRow::RETURNS:
      takings.returns_amount = row.int64(2);
      takings.returns_count = row.int64(3);
      takings.cash.refunded = row.int64(4);
      break;
    case WindowRow::DRAWINGS:
      takings.cash.drawings = row.int64(2);
      break;
    case WindowRow::VOIDS:
      takings.voids_amount = row.int64(2);
      takings.voids_count = row.int64(3);
      break;
  }
}

// Largest amount first, then by code.
void order_methods(std::vector<PaymentMethodTotal>& by_method) {
  std::ranges::sort(by_method, [](const PaymentMethodTotal& a, const PaymentMethodTotal& b) {
    return a.amount != b.amount ? a.amount > b.amount : a.method < b.method;
  });
}

}  // namespace

std::string bound_text(UtcTime instant) {
  return instant == std::chrono::floor<std::chrono::seconds>(instant) ? format_utc_seconds(instant)
                                                                      : format_utc(instant);
}

Money TillCash::expected() const { return checked_sub(checked_sub(received, refunded), drawings); }

WindowTakings takings_between(db::Session& db, const InstantWindow& window) {
  WindowTakings takings;
  auto row = WindowReader(db, window).read(kWindowFigures);
  while (row.next()) add_row(row, takings);
  order_methods(takings.by_method);
  return takings;
}

}  // namespace tavrio::sales
