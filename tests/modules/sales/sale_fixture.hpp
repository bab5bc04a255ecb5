#pragma once
// The sales tests' shop: the ledger fixture's business 1 (Kato Hardware, head office "HQ", its chart, the 18 % VAT
// rate and the open months July 2025 to June 2026; today is 15 June 2026) with a second branch, products and
// customers made to measure, and the sale made as Grace Kato at the head office. Business 2 holds the records a
// sale of business 1 must never reach.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/modules/sales/services.hpp"
#include "tests/modules/accounting/ledger_fixture.hpp"

namespace tavrio::sales {

using accounting::kBranch;
using accounting::kOtherShop;
using accounting::kShop;

inline constexpr std::int64_t kSecondBranch = 2;
inline constexpr Date kToday = std::chrono::year{2026} / std::chrono::June / 15;

// A decimal written as text ("1.5").
inline Decimal dec(const std::string& text) { return Decimal::parse(text).value(); }

struct ProductSpec {
  std::string name = "Widget";
  Money price = 0;
  Money cost = 0;
  bool vat_applicable = true;
  std::optional<std::int64_t> category{};
  std::int64_t business = kShop;
};

// One posted line, with the account it went to.
struct PostedLine {
  std::int64_t account_id = 0;
  Money debit = 0;
  Money credit = 0;
  std::string description;
  friend bool operator==(const PostedLine&, const PostedLine&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const PostedLine& line) {
  return out << "{account " << line.account_id << ", " << line.debit << " / " << line.credit << ", " << line.description
             << "}";
}

class SaleFixture : public accounting::LedgerFixture {
 protected:
  void SetUp() override {
    LedgerFixture::SetUp();
    db().execute("INSERT INTO branches (id, business_id, branch_code, branch_name) VALUES (2, 1, 'KLA', 'Kampala')");
  }

  void set_business(bool vat_registered, bool prices_include_vat = false, bool bears_fees = true) {
    db().execute("UPDATE businesses SET vat_registered = ?, prices_include_vat = ?, "
                 "business_bears_transaction_fees = ? WHERE id = ?",
                 vat_registered, prices_include_vat, bears_fees, kShop);
  }

  std::int64_t add_product(const ProductSpec& spec) {
    db().execute("INSERT INTO products (business_id, product_name, selling_price, cost_price, vat_applicable, "
                 "category_id, unit_of_measure) VALUES (?, ?, ?, ?, ?, ?, 'pc')",
                 spec.business, spec.name, spec.price, spec.cost, spec.vat_applicable, spec.category);
    return db().last_insert_rowid();
  }

  std::int64_t add_category(const std::string& name, std::optional<std::int64_t> parent = std::nullopt,
                            std::int64_t business = kShop) {
    db().execute("INSERT INTO categories (business_id, category_name, parent_category_id) VALUES (?, ?, ?)", business,
                 name, parent);
    return db().last_insert_rowid();
  }

  std::int64_t add_policy(std::optional<std::int64_t> category, const std::string& minimum,
                          const std::string& approval_below = "0.00", std::int64_t business = kShop) {
    db().execute("INSERT INTO margin_policies (business_id, category_id, minimum_margin_percent, "
                 "requires_approval_below) VALUES (?, ?, ?, ?)",
                 business, category, minimum, approval_below);
    return db().last_insert_rowid();
  }

  std::int64_t add_customer(const std::string& name, Money credit_limit = 0, std::int64_t business = kShop) {
    db().execute("INSERT INTO customers (business_id, business_name, customer_type, credit_limit) "
                 "VALUES (?, ?, 'individual', ?)",
                 business, name, credit_limit);
    return db().last_insert_rowid();
  }

  // An invoice of the customer written straight into the table, owing `balance_due`.
  std::int64_t add_open_invoice(std::int64_t customer, Money balance_due, const std::string& status = "unpaid",
                                bool voided = false) {
    db().execute("INSERT INTO sales_invoices (business_id, branch_id, customer_id, total, balance_due, "
                 "payment_status, sale_date, voided_at) VALUES (?, ?, ?, ?, ?, ?, '2026-06-01', ?)",
                 kShop, kBranch, customer, balance_due, balance_due, status,
                 voided ? std::optional<std::string>("2026-06-02 10:00:00") : std::nullopt);
    return db().last_insert_rowid();
  }

  static SaleCartLine line(std::int64_t product, const std::string& quantity = "1",
                           std::optional<Money> unit_price = std::nullopt, Money discount = 0) {
    return {.product_id = product, .quantity = dec(quantity), .unit_price = unit_price, .discount_amount = discount};
  }
  static SalePaymentInput tender(const std::string& method, Money amount, Money fee = 0) {
    return {.payment_method = method, .amount = amount, .transaction_fee = fee};
  }

  // The sale as Grace at the head office unless the input names another branch.
  SalesInvoice sell(SaleInput input) {
    if (input.branch_id == 0) input.branch_id = kBranch;
    return create_sale(db(), input, grace());
  }

  // What a sale leaves behind anywhere, as one text: the rows of every table it writes and the counters.
  std::string footprint() {
    std::string text;
    for (const auto* table :
         {"sales_invoices", "sales_invoice_items", "payments", "stock_movements", "inventory", "journal_entries",
          "journal_lines", "efris_queue", "sales_daily_totals", "sales_product_totals"}) {
      text += std::string(table) + "=" + std::to_string(count(table)) + " ";
    }
    text += "counters=" + db().scalar_text("SELECT group_concat(next_number) FROM document_sequences").value_or("");
    text += " allowances=" + db().scalar_text("SELECT group_concat(context_json) FROM approval_requests").value_or("");
    return text;
  }

  // The lines of the entries of a source type and id, in entry and line order.
  std::vector<PostedLine> entries_of(const std::string& source_type, std::int64_t source_id) {
    std::vector<PostedLine> lines;
    auto rows = db().query(
        "SELECT l.account_id, l.debit, l.credit, COALESCE(l.description, '') FROM journal_lines l "
        "JOIN journal_entries e ON e.id = l.entry_id WHERE e.source_module = 'sales' AND e.source_type = ? "
        "AND e.source_id = ? ORDER BY e.id, l.id",
        source_type, source_id);
    while (rows.next()) lines.push_back({rows.int64(0), rows.int64(1), rows.int64(2), rows.text(3)});
    return lines;
  }

  // The lines of the invoice's entries of the source type, in entry and line order.
  std::vector<PostedLine> posted(std::int64_t invoice_id, const std::string& description_prefix = "Sales invoice") {
    std::vector<PostedLine> lines;
    auto rows = db().query(
        "SELECT l.account_id, l.debit, l.credit, COALESCE(l.description, '') FROM journal_lines l "
        "JOIN journal_entries e ON e.id = l.entry_id WHERE e.source_module = 'sales' AND e.source_type = "
        "'sales_invoice' AND e.source_id = ? AND e.description LIKE ? || '%' ORDER BY e.id, l.id",
        invoice_id, description_prefix);
    while (rows.next()) lines.push_back({rows.int64(0), rows.int64(1), rows.int64(2), rows.text(3)});
    return lines;
  }
};

}  // namespace tavrio::sales
