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
