#include "app/modules/crm/balance.hpp"

#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/config.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"

namespace tavrio::crm {

namespace {

// Invoices counted in a balance: open and not voided, one condition per open status. Each is sought on its own:
// an IN list that leads an index seek is built into a temporary table every time the statement runs, where an
// equality is a plain seek.
constexpr std::array<std::string_view, 2> kOwedConditions = {"payment_status = 'unpaid' AND voided_at IS NULL",
                                                             "payment_status = 'partial' AND voided_at IS NULL"};

std::string owed_of_customer(std::string_view owed) {
  return fmt::format("(SELECT COALESCE(SUM(balance_due), 0) FROM sales_invoices WHERE customer_id = ?1 AND {})", owed);
}

// The owed invoices of the customers a JSON array parameter (?1) lists, each looked up by its customer.
std::string owed_of_listed_customers(std::string_view owed) {
  return fmt::format("SELECT customer_id, balance_due FROM (SELECT value AS listed_id FROM json_each(?1)) "
                     "JOIN sales_invoices ON customer_id = listed_id WHERE {}",
                     owed);
}

const std::string kBalanceOfCustomer =
    fmt::format("SELECT {} + {}", owed_of_customer(kOwedConditions[0]), owed_of_customer(kOwedConditions[1]));
const std::string kBalancesOfListedCustomers =
    fmt::format("SELECT customer_id, SUM(balance_due) FROM ({} UNION ALL {}) GROUP BY customer_id",
                owed_of_listed_customers(kOwedConditions[0]), owed_of_listed_customers(kOwedConditions[1]));

StatementInvoice statement_invoice(const db::Query& row) {
  return {.id = row.int64(0),
          .invoice_number = row.optional_text(1),
          .sale_date = row.text(2),
          .total = row.int64(3),
          .amount_paid = row.int64(4),
          .balance_due = row.int64(5),
          .payment_status = row.text(6)};
}

StatementPayment statement_payment(const db::Query& row) {
  return {.id = row.int64(0),
          .payment_number = row.optional_text(1),
          .received_at = row.text(2),
          .amount = row.int64(3),
          .payment_method = row.text(4),
          .reference = row.optional_text(5)};
}

}  // namespace

Money customer_balance(db::Session& db, std::int64_t customer_id) {
  return db.scalar_int64(kBalanceOfCustomer, customer_id).value_or(0);
}

std::map<std::int64_t, Money> customer_balances(db::Session& db, const std::vector<std::int64_t>& customer_ids) {
  std::map<std::int64_t, Money> balances;
  if (customer_ids.empty()) return balances;
  // The ids travel as one JSON array parameter, so the statement's text stays the same whatever the page holds.
  std::string ids = "[";
  for (const auto id : customer_ids) ids += (ids.size() > 1 ? "," : "") + std::to_string(id);
  ids += "]";
  auto row = db.query(kBalancesOfListedCustomers, ids);
  while (row.next()) balances.emplace(row.int64(0), row.int64(1));
  return balances;
}

CustomerStatement customer_statement(db::Session& db, std::int64_t customer_id, std::chrono::year_month_day date_from,
                                     std::chrono::year_month_day date_to) {
  // Midnights are whole seconds, and every stored form of an instant at or after one compares as at or after it.
  const auto received_from = format_utc_seconds(day_bounds_utc(date_from).first);
  const auto received_before = format_utc_seconds(day_bounds_utc(date_to).second);
  return {
      .invoices = db::rows_of<StatementInvoice>(
          db, statement_invoice,
          "SELECT id, invoice_number, sale_date, total, amount_paid, balance_due, payment_status FROM sales_invoices "
          "WHERE customer_id = ? AND voided_at IS NULL AND sale_date BETWEEN ? AND ? ORDER BY sale_date, id",
          customer_id, format_date(date_from), format_date(date_to)),
      .payments = db::rows_of<StatementPayment>(
          db, statement_payment,
          "SELECT id, payment_number, received_at, amount, payment_method, reference FROM payments "
          "WHERE customer_id = ? AND voided_at IS NULL AND received_at >= ? AND received_at < ? "
          "ORDER BY received_at, id",
          customer_id, received_from, received_before)};
}

}  // namespace tavrio::crm
