#include "app/modules/sales/takings.hpp"

#include <chrono>

#include <fmt/format.h>

#include "app/db/session.hpp"
#include "app/modules/sales/tables.hpp"

namespace tavrio::sales {

namespace {

// ?1 the business, ?2 the branch or NULL, ?3 and ?4 the window's bounds (see bound_text).
constexpr std::string_view kOfBranch = "(?2 IS NULL OR branch_id = ?2)";

const std::string kPaymentTotals = fmt::format(
    "SELECT payment_method, SUM(amount), COUNT(*), SUM(COALESCE(transaction_fee, 0)) FROM payments "
    "WHERE business_id = ?1 AND {} AND received_at >= ?3 AND received_at < ?4 AND voided_at IS NULL "
    "GROUP BY payment_method ORDER BY SUM(amount) DESC, payment_method",
    kOfBranch);
const std::string kReturnTotals = fmt::format(
    "SELECT COUNT(*), COALESCE(SUM(total_amount), 0), "
    "COALESCE(SUM(CASE WHEN refund_method = '{}' THEN total_amount ELSE 0 END), 0) FROM sales_returns "
    "WHERE business_id = ?1 AND {} AND created_at >= ?3 AND created_at < ?4",
    CASH_METHOD, kOfBranch);
const std::string kCashDrawings = fmt::format(
    "SELECT COALESCE(SUM(amount), 0) FROM cash_drawings WHERE business_id = ?1 AND {} AND payment_method = '{}' "
    "AND drawn_at >= ?3 AND drawn_at < ?4",
    kOfBranch, CASH_METHOD);
const std::string kVoidTotals = fmt::format(
    "SELECT COUNT(*), COALESCE(SUM(total), 0) FROM sales_invoices WHERE business_id = ?1 AND {} "
    "AND voided_at >= ?3 AND voided_at < ?4",
    kOfBranch);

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

void add_payments(const WindowReader& reader, WindowTakings& takings) {
  auto row = reader.read(kPaymentTotals);
  while (row.next()) {
    const auto method = row.text(0);
    const auto amount = row.int64(1);
    takings.by_method.push_back({.method = method,
                                 .label = std::string(payment_method_label(method)),
                                 .amount = amount,
                                 .count = row.int64(2)});
    if (method == CASH_METHOD) takings.cash.received = checked_add(takings.cash.received, amount);
    takings.transaction_fees = checked_add(takings.transaction_fees, row.int64(3));
  }
}

void add_returns(const WindowReader& reader, WindowTakings& takings) {
  auto row = reader.read(kReturnTotals);
  row.next();
  takings.returns_count = row.int64(0);
  takings.returns_amount = row.int64(1);
  takings.cash.refunded = row.int64(2);
}

void add_drawings(const WindowReader& reader, WindowTakings& takings) {
  auto row = reader.read(kCashDrawings);
  row.next();
  takings.cash.drawings = row.int64(0);
}

void add_voids(const WindowReader& reader, WindowTakings& takings) {
  auto row = reader.read(kVoidTotals);
  row.next();
  takings.voids_count = row.int64(0);
  takings.voids_amount = row.int64(1);
}

}  // namespace

std::string bound_text(UtcTime instant) {
  return instant == std::chrono::floor<std::chrono::seconds>(instant) ? format_utc_seconds(instant)
                                                                      : format_utc(instant);
}

Money TillCash::expected() const { return checked_sub(checked_sub(received, refunded), drawings); }

WindowTakings takings_between(db::Session& db, const InstantWindow& window) {
  WindowReader reader(db, window);
  WindowTakings takings;
  add_payments(reader, takings);
  add_returns(reader, takings);
  add_drawings(reader, takings);
  add_voids(reader, takings);
  return takings;
}

}  // namespace tavrio::sales
