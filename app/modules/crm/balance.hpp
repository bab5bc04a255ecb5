#pragma once
// What a customer owes and what passed between the shop and the customer in a period, weighed up live from the
// sales records; nothing stores a balance. Reads only.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/base/money.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::crm {

// The sum of balance_due over the customer's invoices that are "unpaid" or "partial" and not voided, across every
// branch; 0 when there are none. Paid and voided invoices never count, and the opening balance is not added.
[[nodiscard]] Money customer_balance(db::Session& db, std::int64_t customer_id);

// The same rule for many customers in one grouped read (a page of the customer list): customer id → balance, for
// the customers that owe anything; the others are missing and owe 0.
[[nodiscard]] std::map<std::int64_t, Money> customer_balances(db::Session& db,
                                                              const std::vector<std::int64_t>& customer_ids);

// One invoice of a statement.
struct StatementInvoice {
  std::int64_t id = 0;
  std::optional<std::string> invoice_number;
  std::string sale_date;  // "YYYY-MM-DD", the business day of the sale
  Money total = 0;
  Money amount_paid = 0;
  Money balance_due = 0;
  std::string payment_status;
};

// One payment of a statement.
struct StatementPayment {
  std::int64_t id = 0;
  std::optional<std::string> payment_number;
  std::string received_at;  // the stored UTC instant
  Money amount = 0;
  std::string payment_method;
  std::optional<std::string> reference;
};

struct CustomerStatement {
  std::vector<StatementInvoice> invoices;
  std::vector<StatementPayment> payments;
};

// The customer's invoices and payments from one business day to another, both included; voided ones are left out.
// Invoices belong to their sale date, in sale-date order; payments to the business-local day they were received
// on (a payment at any hour of the last day counts; one received after local midnight belongs to the next day),
// in the order received. A payment without a receipt instant is not listed.
[[nodiscard]] CustomerStatement customer_statement(db::Session& db, std::int64_t customer_id,
                                                   std::chrono::year_month_day date_from,
                                                   std::chrono::year_month_day date_to);

}  // namespace tavrio::crm
