/*
 * Bills an accepted quotation by turning its stored lines into a sale. invoice_from_quotation
 * first checks that the quotation belongs to the user's business and is open for billing, then
 * builds the cart, then checks the delivery note, and calls create_sale last, so the refusals
 * raised here come before the sale is started. The reads and the sale share the caller's session.
 * quotation_invoicer wraps the same path as a callback that returns the new invoice's id.
 */
#include "app/modules/sales/quotation_invoices.hpp"

#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/base/errors.hpp"
#include "app/db/session.hpp"
#include "app/modules/sales/services.hpp"

namespace tavrio::sales {

namespace {

struct BilledQuotation {
  std::string number;
  std::optional<std::int64_t> customer_id;
};

// Looks the quotation up by id and business together, so another business's quotation gives the
// same answer as one that does not exist. The billed check below and cart_of filter by quotation
// id alone and rely on this lookup having passed.
BilledQuotation accepted_quotation(db::Session& db, std::int64_t quotation_id, std::int64_t business_id) {
  auto row = db.query("SELECT quotation_number, status, customer_id FROM quotations WHERE id = ? AND business_id = ?",
                      quotation_id, business_id);
  if (!row.next()) throw ValueError("quotation not found");
  BilledQuotation quotation{row.text(0), row.optional_int64(2)};
  const auto status = row.text(1);
  if (status != "accepted") {
    throw ValueError(
        fmt::format("quotation {} is {}; only an accepted quotation can be invoiced", quotation.number, status));
  }
  // A voided invoice does not count, so a quotation can be billed again once its invoice is
  // voided. An invoice without a number is named by its id in the message: id 41 gives #41.
  const auto billed = db.scalar_text(
      "SELECT COALESCE(invoice_number, '#' || id) FROM sales_invoices WHERE quotation_id = ? AND voided_at IS NULL",
      quotation_id);
  if (billed) throw ValueError(fmt::format("quotation {} was already invoiced as {}", quotation.number, *billed));
  return quotation;
}

// Sorts the stored lines into product lines and free-text lines, and returns the cart when there
// is no free text. Descriptions are collected rather than refused at the first one, so the message
// names them all.
std::vector<SaleCartLine> cart_of(db::Session& db, std::int64_t quotation_id) {
  std::vector<SaleCartLine> cart;
  std::vector<std::string> free_text;
  auto rows = db.query(
      "SELECT product_id, description, quantity, unit_price, discount FROM quotation_items WHERE quotation_id = ? "
      "ORDER BY id",
      quotation_id);
  while (rows.next()) {
    const auto product_id = rows.optional_int64(0);
    if (!product_id) {
      free_text.push_back(rows.text(1));
      continue;
    }
    cart.push_back({.product_id = *product_id,
                    .quantity = Decimal::parse(rows.text(2)).value(),
                    .unit_price = rows.int64(3),
                    .discount_amount = rows.int64(4)});
  }
  if (cart.empty() && free_text.empty()) throw ValueError("the quotation has no lines");
  // One free-text line refuses the whole quotation, even beside product lines, so it is not billed
  // in part.
  if (!free_text.empty()) {
    throw ValueError("these quotation lines are not catalogue products and cannot be billed from the till: " +
                     fmt::format("{}", fmt::join(free_text, ", ")));
  }
  return cart;
}

// Whether the note (of the business and the quotation) has already taken the goods out of stock.
bool note_moved_stock(db::Session& db, std::int64_t note_id, std::int64_t quotation_id, const std::string& number,
                      std::int64_t business_id) {
  auto row = db.query("SELECT COALESCE(delivery_number, '#' || id), quotation_id, stock_moved_at FROM delivery_notes "
                      "WHERE id = ? AND business_id = ?",
                      note_id, business_id);
  if (!row.next()) throw ValueError("delivery note not found");
  // A note tied to no quotation has a null here, which compares unequal to the id and is refused
  // too.
  if (row.optional_int64(1) != quotation_id) {
    throw ValueError(fmt::format("delivery note {} is not for quotation {}", row.text(0), number));
  }
  return !row.is_null(2);
}

}  // namespace

SalesInvoice invoice_from_quotation(db::Session& db, const QuotationInvoiceInput& input, const User& user) {
  const auto quotation = accepted_quotation(db, input.quotation_id, user.business_id);
  auto cart = cart_of(db, input.quotation_id);
  // Without a note the right side is not evaluated and moved stays false, which leaves the stock
  // movement to the sale.
  const bool moved = input.delivery_note_id &&
                     note_moved_stock(db, *input.delivery_note_id, input.quotation_id, quotation.number,
                                      user.business_id);
  return create_sale(db,
                     {.cart = std::move(cart),
                      .customer_id = quotation.customer_id,
                      .payments = input.payments,
                      .branch_id = input.branch_id,
                      .sale_date = input.sale_date,
                      .quotation_id = input.quotation_id,
                      .delivery_note_id = input.delivery_note_id,
                      .stock_already_moved = moved,
                      .allow_below_margin = input.allow_below_margin},
                     user);
}

// The callback captures nothing and leaves sale_date unset, so create_sale gets no date on this
// path.
quotation_invoicing::Invoicer quotation_invoicer() {
  return [](db::Session& db, const quotation_invoicing::InvoiceRequest& request, const User& user) {
    std::vector<SalePaymentInput> payments;
    for (const auto& tender : request.payments) {
      payments.push_back({.payment_method = tender.payment_method, .amount = tender.amount});
    }
    return invoice_from_quotation(db,
                                  {.quotation_id = request.quotation_id,
                                   .payments = std::move(payments),
                                   .branch_id = request.branch_id,
                                   .delivery_note_id = request.delivery_note_id,
                                   .allow_below_margin = request.allow_below_margin},
                                  user)
        .id;
  };
}

}  // namespace tavrio::sales
