/*
 * Fills the sales tables with plain INSERTs, so a test picks amounts, dates and moments freely and
 * nothing here checks that they agree. A test makes an invoice first and passes the id it gets
 * back to add items to it; payments and drawings stand alone, tied to a branch but to no invoice.
 * A return makes its own original invoice on the way, which then counts among the invoices in the
 * table.
 */
#pragma once
// Sales records written straight into their tables at chosen instants, for the daily summary and the sales
// reports: business 1's day is 15 June 2026 in Kampala (UTC+3), which runs from 21:00 UTC on the 14th to 21:00 UTC
// on the 15th. Rows go to the head office unless told otherwise.

#include <cstdint>
#include <optional>
#include <string>

#include "tests/modules/sales/sale_fixture.hpp"

namespace tavrio::sales {

// The day of sale and the moment of creation are separate fields, and neither is derived from the
// other: a test that moves an invoice to another day may need to set both.
struct InvoiceRow {
  std::string sale_date = "2026-06-15";
  Money total = 0;
  Money vat = 0;
  std::optional<std::int64_t> user_id = accounting::kUser;
  std::optional<std::int64_t> branch_id = accounting::kBranch;
  std::optional<std::string> voided_at{};
  // 09:00 UTC is noon in Kampala, well inside the business's day.
  std::string created_at = "2026-06-15 09:00:00";
  std::int64_t business_id = kShop;
  std::optional<std::int64_t> customer_id{};
  Money balance_due = 0;
  std::optional<std::string> due_date{};
};

class SummaryFixture : public SaleFixture {
 protected:
  std::int64_t invoice(const InvoiceRow& row) {
    // The number comes from the count of rows already there, so the first invoice is INV-1 and the
    // next INV-2, whichever business they belong to. The payment status follows balance_due alone:
    // above zero is unpaid, otherwise paid, and partial is not produced.
    db().execute("INSERT INTO sales_invoices (business_id, branch_id, invoice_number, customer_id, total, vat_amount, "
                 "balance_due, payment_status, sale_date, due_date, user_id, created_at, voided_at) "
                 "VALUES (?, ?, 'INV-' || (SELECT count(*) + 1 FROM sales_invoices), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 row.business_id, row.branch_id, row.customer_id, row.total, row.vat, row.balance_due,
                 std::string(row.balance_due > 0 ? "unpaid" : "paid"), row.sale_date, row.due_date, row.user_id,
                 row.created_at, row.voided_at);
    return db().last_insert_rowid();
  }

  void item(std::int64_t invoice_id, const std::string& name, const std::string& quantity, Money line_total) {
    // The line total is stored as the unit price too, so a quantity of 2 with a total of 500 has
    // 500 in both columns.
    db().execute("INSERT INTO sales_invoice_items (invoice_id, product_name_snapshot, quantity, unit_price, "
                 "line_total) VALUES (?, ?, ?, ?, ?)",
                 invoice_id, name, quantity, line_total, line_total);
  }

  void payment(const std::string& method, Money amount, const std::string& received_at, Money fee = 0,
               std::int64_t branch = accounting::kBranch, bool voided = false) {
    // A voided payment gets its receipt time as the time of voiding, so both fall on the same day.
    db().execute("INSERT INTO payments (business_id, branch_id, payment_method, amount, transaction_fee, received_at, "
                 "voided_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                 kShop, branch, method, amount, fee, received_at,
                 voided ? std::optional<std::string>(received_at) : std::nullopt);
  }

  void sales_return(Money amount, std::optional<std::string> refund_method, const std::string& created_at,
                    std::int64_t branch = accounting::kBranch) {
    // The original's sale date of 1 June keeps it off 15 June by sale date, but its created_at
    // keeps the default of 15 June.
    const auto original = invoice({.sale_date = "2026-06-01", .total = amount, .branch_id = branch});
    db().execute("INSERT INTO sales_returns (business_id, branch_id, original_invoice_id, refund_method, total_amount, "
                 "created_at) VALUES (?, ?, ?, ?, ?, ?)",
                 kShop, branch, original, refund_method, amount, created_at);
  }

  void drawing(Money amount, const std::string& method, const std::string& drawn_at,
               std::int64_t branch = accounting::kBranch) {
    db().execute("INSERT INTO cash_drawings (business_id, branch_id, amount, payment_method, reason, drawn_at) "
                 "VALUES (?, ?, ?, ?, 'Owner', ?)",
                 kShop, branch, amount, method, drawn_at);
  }
};

}  // namespace tavrio::sales
