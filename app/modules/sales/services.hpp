#pragma once
// The sale: `create_sale` turns a cart into one numbered sales invoice inside the caller's open write transaction.
// It prices the lines, applies the margin policy and the customer's credit limit, numbers the invoice, writes it
// with its snapshotted lines, takes every line out of stock, records one payment per kept tender, queues the
// fiscal document, posts revenue, VAT, takings and receivables, updates the daily roll-ups and posts the cost of
// sales. It adds and flushes and never commits: when any step refuses or fails the caller rolls back and nothing of
// the sale remains, neither its number nor a movement nor a posting.
//
//   const auto invoice = create_sale(db, {.cart = {{.product_id = soap, .quantity = Decimal::from_units(3)}},
//                                         .payments = {{.payment_method = "cash", .amount = 20'000}},
//                                         .branch_id = active_branch},
//                                    user);
//
// Callers (the sale screen, quotation invoicing) check the price-override, oversell and backdate permissions
// before the call, refuse a future sale date, and pass the user's right to sell below margin as the allowance.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/base/errors.hpp"
#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "app/modules/sales/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::sales {

// The approval entity types the sale registers: a credit sale past the customer's limit (entity: the customer,
// amount: what the customer would owe after the sale), and the review of a backdated sale (entity: the invoice,
// amount: its total).
inline constexpr std::string_view CREDIT_OVERRIDE_ENTITY = "credit_override";
inline constexpr std::string_view BACKDATED_SALE_ENTITY = "backdated_sale";

// A credit sale that would take the customer past the credit limit, with no approved override covering it.
class CreditLimitExceeded : public ValueError {
 public:
  CreditLimitExceeded(const std::string& message, std::int64_t customer, Money owed, Money limit)
      : ValueError(message), customer_id(customer), exposure(owed), credit_limit(limit) {}
  std::int64_t customer_id;
  Money exposure;  // what the customer would owe
  Money credit_limit;
};

// A line priced below the minimum margin of its product's category.
class MarginPolicyViolation : public ValueError {
 public:
  MarginPolicyViolation(const std::string& message, std::int64_t product, Decimal margin, Decimal minimum)
      : ValueError(message), product_id(product), margin_percent(margin), minimum_percent(minimum) {}
  std::int64_t product_id;
  Decimal margin_percent;
  Decimal minimum_percent;
};

// Everything a sale is made of besides the session and the user. The branch is the active branch of the caller,
// never one sent by a browser.
struct SaleInput {
  std::vector<SaleCartLine> cart{};
  std::optional<std::int64_t> customer_id{};  // nothing: an anonymous sale
  std::vector<SalePaymentInput> payments{};
  std::int64_t branch_id = 0;
  std::optional<Date> sale_date{};  // nothing: the business's today
  std::optional<std::int64_t> quotation_id{};
  std::optional<std::int64_t> job_id{};
  std::optional<std::int64_t> delivery_note_id{};
  bool stock_already_moved = false;  // a delivery note already took the goods out and posted their cost
  bool allow_below_margin = false;   // skips the margin gate
};

// Makes the sale of the user's business and answers the flushed invoice. Refuses, before writing anything, with
// ValueErrors: a user without a business; a tender whose method is not one of the five codes ("no GL account mapping
// for payment method '{code}'"); a tender not above 0; a fee below 0 or above its tender; an unknown product or
// customer (one of another business counts as unknown); a quantity not above 0, with more than three decimals or
// too large for its column; a negative price; a discount outside 0 to the line's extended price; amounts beyond
// 64 bits; then MarginPolicyViolation and CreditLimitExceeded. The ledger's refusals (PeriodClosed for a date no
// open period covers, SystemAccountNotConfigured) come after the writes; the caller's rollback undoes them. Throws
// std::logic_error outside a write transaction.
SalesInvoice create_sale(db::Session& db, const SaleInput& sale, const User& user);

// What the cart would come to if it were sold now: each line priced as the sale prices it (its own price, else the
// product's selling price) at the business's present VAT rate and price basis. Lines of products the business does
// not have are left out. Throws std::overflow_error for amounts beyond 64 bits.
[[nodiscard]] SaleTotals cart_totals(db::Session& db, std::int64_t business_id, const std::vector<SaleCartLine>& cart);

// The minimum margin percentage the business's policy sets for a product category, or nothing.
[[nodiscard]] std::optional<Decimal> minimum_margin_for(db::Session& db, std::int64_t business_id,
                                                        std::optional<std::int64_t> category_id);

// The account role a tender of the method debits: "cash" CASH, "momo" and "airtel" MOBILE_MONEY, "card" and "bank"
// BANK; nothing for any other code.
[[nodiscard]] std::optional<accounting::SystemAccount> payment_system_account(std::string_view method);

// The VAT percentage the business's sales carry: 0 when it is not VAT-registered, else its default "vat" rate (0
// without one). A product's own rate is not consulted.
[[nodiscard]] Decimal current_vat_rate(db::Session& db, std::int64_t business_id);

}  // namespace tavrio::sales
