#pragma once
// Billing an accepted quotation through the sale transaction: the invoice lines come from the quotation's stored
// lines with no figure typed again, optionally with the delivery note that already took the goods out of stock.
// Writes in the caller's transaction and never commits.

#include <cstdint>
#include <optional>
#include <vector>

#include "app/core/access/tables.hpp"
#include "app/core/ports/quotation_invoicing.hpp"
#include "app/modules/sales/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::sales {

struct QuotationInvoiceInput {
  std::int64_t quotation_id = 0;
  std::vector<SalePaymentInput> payments{};
  std::int64_t branch_id = 0;
  std::optional<std::int64_t> delivery_note_id{};
  std::optional<Date> sale_date{};
  bool allow_below_margin = false;
};

// The invoice create_sale makes of the quotation's lines (product, exact quantity, unit price, line discount; VAT,
// totals and cost worked out afresh) for the quotation's customer. Refuses, as ValueErrors: "quotation not found"
// (another business's too); a quotation that is not accepted; one already billed by an invoice that is not voided;
// one without lines or with lines that are not catalogue products; a delivery note that is not the business's or not
// the quotation's. When the note has moved the stock, the sale moves none and posts no cost. create_sale's refusals
// pass through.
SalesInvoice invoice_from_quotation(db::Session& db, const QuotationInvoiceInput& input, const User& user);

// The invoicer the quotation screens reach through quotation_invoicing.
[[nodiscard]] quotation_invoicing::Invoicer quotation_invoicer();

}  // namespace tavrio::sales
