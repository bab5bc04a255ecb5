#pragma once
// Supplier invoices: the supplier's bill entered line by line against a goods receipt, as the supplier billed it.
// The receipt already posted the payable for what arrived at the receipt's own unit costs, so an invoice posts
// only what the receipt could not know: input VAT, the price and quantity variance against the receipt, and the
// withholding tax kept back for the revenue authority. A bill for more than arrived, or for goods that never did,
// is recorded and posted but flagged "disputed", and cannot be paid until the dispute is settled.
//
// The operations run in the caller's transaction, flush and never commit; refusals are ValueErrors (a missing
// permission is approvals::ApprovalForbidden), and ledger refusals reach the caller as they are.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::purchasing {

inline constexpr std::string_view INVOICE_UNPAID = "unpaid";
inline constexpr std::string_view INVOICE_PARTIAL = "partial";
inline constexpr std::string_view INVOICE_PAID = "paid";
inline constexpr std::string_view INVOICE_DISPUTED = "disputed";

struct SupplierInvoice {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::string> invoice_number{};
  std::optional<std::string> supplier_invoice_ref{};
  std::int64_t supplier_id = 0;
  std::optional<std::int64_t> grn_id{};
  Money subtotal = 0;
  Money vat_amount = 0;
  Money withholding_tax = 0;
  Money total = 0;
  Money amount_paid = 0;
  Money balance_due = 0;
  std::optional<std::string> invoice_date{};
  std::optional<std::string> due_date{};
  std::string status{};
  Money price_variance = 0;
  Money quantity_variance = 0;
  Money tax_variance = 0;
  std::optional<std::string> dispute_reason{};
  std::optional<std::string> disputed_at{};
  std::optional<std::string> resolved_at{};

  // The number, or "#{id}" for an invoice without one.
  [[nodiscard]] std::string label() const;
};

struct SupplierInvoiceItem {
  std::int64_t id = 0;
  std::int64_t invoice_id = 0;
  std::int64_t product_id = 0;
  Decimal quantity{};
  Money unit_cost = 0;
  Money line_total = 0;
};

struct SupplierInvoiceLineInput {
  std::int64_t product_id = 0;
  Decimal quantity{};
  Money unit_cost = 0;
};

struct SupplierInvoiceInput {
  std::optional<std::chrono::year_month_day> invoice_date = std::nullopt;  // nothing: today
  std::optional<std::chrono::year_month_day> due_date = std::nullopt;
  std::vector<SupplierInvoiceLineInput> lines{};
  std::optional<Money> vat_amount = std::nullopt;  // nothing: the business's default VAT on the subtotal
};

// Records the bill against the receipt. Refuses, before anything is written, an unknown receipt, no lines, a
// quantity of 0 or less, a negative unit cost or VAT, an invoice date after today and a supplier reference the
// receipt's supplier has billed before.
SupplierInvoice record_supplier_invoice(db::Session& db, std::int64_t grn_id,
                                        const std::optional<std::string>& supplier_ref,
                                        const SupplierInvoiceInput& amounts, const User& user);

// Settles a disputed invoice with a note saying how; the variances posted with it stand. Needs the user's role to
// hold "purchasing.approve".
SupplierInvoice resolve_dispute(db::Session& db, std::int64_t invoice_id, const std::string& note, const User& user);

// ---- Lookups (by id alone, or within a business)

[[nodiscard]] std::optional<SupplierInvoice> supplier_invoice_by_id(db::Session& db, std::int64_t invoice_id);
[[nodiscard]] std::optional<SupplierInvoice> find_supplier_invoice(db::Session& db, std::int64_t business_id,
                                                                   std::int64_t invoice_id);
// The invoices recorded against a receipt, first recorded first.
[[nodiscard]] std::vector<SupplierInvoice> receipt_invoices(db::Session& db, std::int64_t grn_id);
// The invoices recorded against any receipt of the order, first recorded first.
[[nodiscard]] std::vector<SupplierInvoice> order_invoices(db::Session& db, std::int64_t po_id);
// The invoice's lines by id.
[[nodiscard]] std::vector<SupplierInvoiceItem> invoice_items(db::Session& db, std::int64_t invoice_id);
// The supplier's invoices in the business with something still due: those with a due date first, by due date,
// then by invoice date.
[[nodiscard]] std::vector<SupplierInvoice> outstanding_invoices(db::Session& db, std::int64_t business_id,
                                                                std::int64_t supplier_id);

// What an invoice's status is once nothing disputes it: "paid" with nothing due, "partial" when something was
// paid, else "unpaid".
[[nodiscard]] std::string_view settled_status(Money balance_due, Money amount_paid);

}  // namespace tavrio::purchasing
