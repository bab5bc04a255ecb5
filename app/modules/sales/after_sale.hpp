#pragma once
// What happens to a sale after it was made, or around it: voiding an invoice, taking goods back with a refund,
// receiving money from a customer later and spreading it over open invoices, and parking a cart at the till and
// taking it back. Like `create_sale` every operation runs inside the caller's open write transaction (so that what
// it checks cannot change before it writes), adds and flushes and never commits; a refusal comes before anything
// is written, and a failure of the ledger or the stock ledger after the writes is undone by the caller's rollback.
//
//   const auto voided = void_sale(db, invoice_id, "Rang up the wrong product", user);
//   const auto refund = create_return(db, invoice_id, {{.invoice_item_id = line, .product_id = soap,
//                                                       .quantity = Decimal::from_units(1), .unit_price = 5'000}},
//                                     "cash", user);
//   const auto payment = receive_customer_payment(db, {.customer_id = customer, .amount = 100'000, .method = "momo",
//                                                      .branch_id = active_branch, .invoice_ids = {4, 9}},
//                                                 user);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"
#include "app/modules/sales/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::sales {

// The most lines a held cart keeps.
inline constexpr std::size_t HELD_CART_MAX_LINES = 1'000;

// Marks the user's business's invoice voided: every product line's goods come back at the branch (whole units, at
// the line's cost snapshot, also when a delivery note had moved them), the lines leave the roll-ups, the till's
// payments of the invoice are voided with it, an acknowledged invoice queues its fiscal cancellation, and the
// invoice's own sale and cost-of-sale entries are reversed (dated the computer's today). When a delivery note had
// moved the goods, so that the invoice has no cost-of-sale entry, the cost of the goods brought back is posted
// to inventory against the cost of sales. Refuses with a ValueError an unknown invoice ("unknown invoice_id: {id}"),
// an empty reason, an invoice already voided, one with returns against it and one that later payments were
// applied to. Answers the voided invoice.
SalesInvoice void_sale(db::Session& db, std::int64_t invoice_id, std::string_view reason, const User& user);

// Takes goods back against the user's business's invoice: refunds each item from its invoice line as charged
// (the line's VAT rate and whether its price included VAT; the line discount shared over the quantity returned),
// puts the restocked items back on the shelf at the line's cost snapshot, queues one fiscal credit note when the
// invoice is fiscalised or waiting to be, takes a "reduce_balance" refund off the invoice's balance and posts the
// refund and the cost of the goods restocked (dated the computer's today). Refuses with a ValueError an unknown
// invoice, no items, a voided invoice, an item that names no line of the invoice, a quantity not above 0 or with
// more than three decimals, and more of a line than was sold less what earlier returns took back
// ("Only {n} of {product} can still be returned."). Answers the return.
SalesReturn create_return(db::Session& db, std::int64_t invoice_id, const std::vector<ReturnItemInput>& items,
                          std::string_view refund_method, const User& user);

// One line of a stored return with its refund as the return computed it (net of VAT, and the VAT), against what
// the earlier returns of its invoice line had taken back: the refunds of a return's lines add up to its total.
struct ReturnedLine {
  SalesReturnItem item;
  std::optional<SalesInvoiceItem> invoice_line{};  // nothing when the item names no line of the invoice
  Money net = 0;
  Money vat = 0;
};
// The lines of the return, in id order; empty when there is no such return.
[[nodiscard]] std::vector<ReturnedLine> returned_lines(db::Session& db, std::int64_t return_id);

// Money a customer hands over after the sale, to settle the listed invoices.
struct CustomerPaymentInput {
  std::optional<std::int64_t> customer_id{};  // nothing: the invoices may be anyone's
  Money amount = 0;
  std::string method{};  // one of PAYMENT_METHODS
  std::int64_t branch_id = 0;
  std::vector<std::int64_t> invoice_ids{};  // settled in this order; a repeated id counts once
  std::optional<std::string> reference{};
};

// The whole number of shillings a person typed as the amount received; refuses anything else (a fraction, a word,
// nothing) with "the amount received must be a positive whole number of shillings".
[[nodiscard]] Money received_amount(std::string_view typed);

// Writes the numbered payment ("RCT-HQ-2026-0001") of the user's business, received now, and allocates it over the
// invoices. Refuses with a ValueError, writing nothing, in this order: an amount not above 0; a method outside the
// five codes; no invoice; an invoice not of the business; a voided invoice, or one of another customer; an amount
// above what the invoices still owe ("the amount received is more than the chosen invoices owe (UGX {owed})"),
// which also turns away a second payment of an invoice already settled.
Payment receive_customer_payment(db::Session& db, const CustomerPaymentInput& payment, const User& user);

// Spreads the payment over the invoices of its business in the order given while money remains, skipping ids that
// find no invoice and invoices that owe nothing, and posts what was allocated in one entry, dated the
// business-local day the payment was received. Refuses an unknown payment ("unknown payment_id: {id}"; one of
// another business than the user's counts as unknown). Answers the allocations written.
std::vector<PaymentAllocation> allocate_payment(db::Session& db, std::int64_t payment_id,
                                                const std::vector<std::int64_t>& invoice_ids,
                                                const User* user = nullptr);

// Parks the cart at the branch. Refuses a cart of more than HELD_CART_MAX_LINES lines.
HeldSale hold_sale(db::Session& db, std::int64_t branch_id, const std::vector<SaleCartLine>& cart, const User& user,
                   const std::optional<std::string>& label = std::nullopt);

// A hold as the held lists show it: the number of lines it keeps and what they come to, rather than the lines.
struct HeldSaleSummary {
  std::int64_t id = 0;
  std::string held_at{};  // the stored UTC instant; empty when none was stored
  std::size_t item_count = 0;
  std::optional<Money> total{};  // at today's prices (`cart_totals`); nothing when too large to work out
  std::optional<std::string> label{};
};

// The holds of the business's branch, newest first.
[[nodiscard]] std::vector<HeldSaleSummary> branch_held_sales(db::Session& db, std::int64_t business_id,
                                                             std::int64_t branch_id);

// Takes the hold back at the caller's active branch and deletes it, in one step, so that a hold is resumed once.
// Refuses a hold that does not exist or is another branch's with "unknown held_sale_id: {id}".
std::vector<SaleCartLine> resume_sale(db::Session& db, std::int64_t held_sale_id, std::int64_t branch_id);

}  // namespace tavrio::sales
