#pragma once
// The printed receipt of a sales invoice: its text lines, laid out for the business's paper width, and the number
// of copies the business prints. The lines are built without any input or output, so a receipt can be compared
// without a printer; `print_invoice_receipt` is the one way a receipt reaches a printer.

#include <optional>
#include <string>
#include <vector>

#include "app/integrations/printing/base.hpp"
#include "app/modules/sales/tables.hpp"

namespace tavrio::db {
class Engine;
}

namespace tavrio::sales {

// What heads a receipt: the trading name, else the business name; the address and phone of the branch that sold,
// each the business's own where the branch has none; the TIN only of a VAT-registered business. Empty texts count
// as none.
struct ReceiptHeader {
  std::string name{};
  std::optional<std::string> address{};
  std::optional<std::string> phone{};
  std::optional<std::string> tin{};
  bool vat_registered = false;
};
// Nothing when the invoice's business does not exist.
[[nodiscard]] std::optional<ReceiptHeader> receipt_header(db::Session& db, const SalesInvoice& invoice);

// What a receipt says of the money: each payment not voided (in id order) by its method's label, with what stayed in
// the till; then, when change was given, what the customer handed over and the change. A sale made before the
// tendered amount was kept gives no change.
struct ReceiptPayment {
  std::string method_label{};
  Money amount = 0;
};
struct ReceiptTender {
  Money tendered = 0;
  Money change = 0;
};
[[nodiscard]] std::vector<ReceiptPayment> receipt_payments(db::Session& db, const SalesInvoice& invoice);
[[nodiscard]] std::optional<ReceiptTender> receipt_tender(const SalesInvoice& invoice);

// The receipt of the invoice. The business, the lines (in id order), the payments not voided (in id order) and
// the cashier are read afresh through the session; a given width replaces the business's paper width setting.
[[nodiscard]] std::vector<std::string> build_receipt_lines(db::Session& db, const SalesInvoice& invoice,
                                                           std::optional<int> width_mm = std::nullopt);
// The business's `sales.receipt_copies` as a whole number; 1 when it is not one or is below 1.
[[nodiscard]] int receipt_copies(db::Session& db, std::int64_t business_id);

// Prints the invoice's receipt, every copy a job of its own. The lines and copies are read on a session of its own,
// closed before anything prints, so they come from committed data whatever the caller's session holds. Raises
// printing::PrinterError; the sale it prints for has already committed.
void print_invoice_receipt(printing::ReceiptPrinter& printer, db::Engine& engine, const SalesInvoice& invoice);

}  // namespace tavrio::sales
