/*
 * Sets up a shop with a fixed clock, seeded accounts and two suppliers, then drives the purchasing
 * functions against the test database. An order is raised from short text quantities, approved
 * directly by the owner and received by line position, each step handing its id to the next. The
 * remaining helpers read the outcome back as journal lines, balances, stock and statuses. The
 * clock has to be installed before the base fixture builds its rows and is removed only after the
 * base has been torn down.
 */
#pragma once
// The purchasing tests' shop: the stock fixture's two businesses and its write transaction on a fixed day, with
// the first business's books kept, a supplier of each business, and short ways to raise, approve and receive.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/base/clock.hpp"
#include "app/base/decimal.hpp"
#include "app/core/approvals/rules.hpp"
#include "app/modules/accounting/balances.hpp"
#include "app/modules/accounting/chart.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "app/modules/purchasing/orders.hpp"
#include "app/modules/purchasing/receipts.hpp"
#include "tests/modules/inventory/stock_fixture.hpp"

namespace tavrio::testing {

inline constexpr auto kPurchasingToday = std::chrono::year(2026) / std::chrono::July / 15;

// "2.5" as a Decimal.
inline Decimal dec(const std::string& text) { return Decimal::parse(text).value(); }

// One journal line as the tests compare them: the account's role value, debit, credit, description.
struct PostedLine {
  // Holds "?" when the account is not assigned to any system role.
  std::string role;
  Money debit;
  Money credit;
  std::string description;
  // Compares all four fields, so a changed description fails a test just as a changed amount does.
  bool operator==(const PostedLine&) const = default;
};

// GoogleTest finds this by the argument's namespace and uses it in failure messages, which would
// otherwise show the raw bytes of the struct.
inline void PrintTo(const PostedLine& line, std::ostream* out) {
  *out << "{" << line.role << ", " << line.debit << ", " << line.credit << ", " << line.description << "}";
}

class PurchasingFixture : public StockFixture {
 protected:
  void SetUp() override {
    // The fixture keeps its own pointer to the clock, so a test can move the time on while the
    // code under test reads it.
    set_clock(clock_);
    StockFixture::SetUp();
    // Only the first business gets accounts, so balance() and posted() make sense for that one
    // alone.
    accounting::seed_accounting(*db_, business_id_, kPurchasingToday);
    supplier_ = add_supplier("Mukwano Traders");
    other_supplier_ = add_supplier("Elsewhere Ltd", other_business_id_);
  }
  void TearDown() override {
    StockFixture::TearDown();
    set_clock(nullptr);
  }

  // Without a business the supplier goes to the first one.
  std::int64_t add_supplier(const std::string& name, std::optional<std::int64_t> business = std::nullopt) {
    db_->execute("INSERT INTO suppliers (business_id, company_name) VALUES (?, ?)", business.value_or(business_id_),
                 name);
    return db_->last_insert_rowid();
  }

  // An order at the head office by the owner: lines as (product, quantity, unit cost, VAT rate).
  struct Line {
    std::int64_t product;
    std::string quantity;
    Money unit_cost;
    // No value means that no VAT rate is passed at all, while "0" passes a rate of zero.
    std::optional<std::string> vat = std::nullopt;
  };
  // The order is left pending. Under a matching approval rule this also opens a request.
  purchasing::PurchaseOrder order(const std::vector<Line>& lines) {
    std::vector<purchasing::PoLineInput> inputs;
    for (const auto& line : lines) {
      inputs.push_back({.product_id = line.product,
                        .quantity_ordered = dec(line.quantity),
                        .unit_cost = line.unit_cost,
                        .vat_rate = line.vat ? std::optional(dec(*line.vat)) : std::nullopt});
    }
    return purchasing::create_purchase_order(*db_, supplier_, head_office_id_, inputs, owner_);
  }
  // Works only while no active rule covers the order, since approve_po throws ApprovalRequired
  // otherwise.
  purchasing::PurchaseOrder approved_order(const std::vector<Line>& lines) {
    return purchasing::approve_po(*db_, order(lines).id, owner_);
  }
  std::vector<purchasing::PurchaseOrderItem> items(std::int64_t po_id) { return purchasing::order_items(*db_, po_id); }

  // Receives the quantities (accepted, in order-line order; "" leaves a line out) against the order.
  purchasing::GoodsReceivedNote receive(std::int64_t po_id, const std::vector<std::string>& quantities,
                                        const std::vector<purchasing::ChargeInput>& charges = {}) {
    const auto lines = items(po_id);
    std::vector<purchasing::ReceivedLineInput> inputs;
    // Position i in the quantities is position i in the order's lines. A shorter list leaves the
    // last lines out, and a longer one makes at() throw. For three lines, {"2", "", "1"} receives
    // the first and the third.
    for (std::size_t i = 0; i < quantities.size(); ++i) {
      if (quantities[i].empty()) continue;
      inputs.push_back({.po_item_id = lines.at(i).id, .quantity_received = dec(quantities[i])});
    }
    return purchasing::receive_goods(*db_, po_id, inputs, std::nullopt, owner_, charges);
  }

  // The lines of the entries of a source, in line order.
  std::vector<PostedLine> posted(const std::string& source_type, std::int64_t source_id) {
    std::vector<PostedLine> lines;
    // The inner SELECT turns an account id back into its role by finding the setting that stores
    // the id as text and cutting the prefix off its key. substr counts from 1, hence the + 1. Role
    // and description are wrapped in COALESCE so that a missing one reads as "?" or as empty text
    // instead of NULL.
    auto row = db_->query(
        "SELECT COALESCE((SELECT substr(s.key, length('accounting.system_account.') + 1) FROM settings s "
        "WHERE s.business_id = e.business_id AND s.key LIKE 'accounting.system_account.%' "
        "AND s.value = CAST(l.account_id AS TEXT)), '?'), l.debit, l.credit, COALESCE(l.description, '') "
        "FROM journal_lines l JOIN journal_entries e ON e.id = l.entry_id "
        "WHERE e.source_module = 'purchasing' AND e.source_type = ? AND e.source_id = ? ORDER BY l.id",
        source_type, source_id);
    while (row.next()) lines.push_back({row.text(0), row.int64(1), row.int64(2), row.text(3)});
    return lines;
  }
  Money balance(accounting::SystemAccount role) {
    return accounting::account_balance(*db_, business_id_,
                                       accounting::resolve_system_account(*db_, business_id_, role));
  }
  // The argument is pasted in after FROM, so it may carry a WHERE clause as well as a table name.
  std::int64_t count(const std::string& from) { return db_->scalar_int64("SELECT COUNT(*) FROM " + from).value(); }
  std::string status_of(std::int64_t po_id) {
    return db_->scalar_text("SELECT status FROM purchase_orders WHERE id = ?", po_id).value();
  }
  Money cost_price(std::int64_t product) {
    return db_->scalar_int64("SELECT cost_price FROM products WHERE id = ?", product).value();
  }
  // Counts the head office only, which is where order() sends its goods.
  std::int64_t stock(std::int64_t product) { return inventory::current_stock(*db_, product, head_office_id_); }

  // A role with the codes, and a user of it.
  User member_of(const std::string& role_name, const std::vector<std::string>& codes) {
    db_->execute("INSERT INTO roles (business_id, role_name) VALUES (?, ?)", business_id_, role_name);
    const auto role = db_->last_insert_rowid();
    // A code that matches no permission inserts nothing and raises no error, so a misspelt one
    // gives a role that silently lacks it.
    for (const auto& code : codes) {
      db_->execute("INSERT INTO role_permissions (role_id, permission_id) "
                   "SELECT ?, id FROM permissions WHERE module || '.' || action = ?",
                   role, code);
    }
    // The role's name doubles as the username.
    db_->execute("INSERT INTO users (business_id, first_name, last_name, username, password_hash, role_id) "
                 "VALUES (?, 'Peter', 'Okello', ?, 'not a hash', ?)",
                 business_id_, role_name, role);
    return load_user(*db_, db_->last_insert_rowid()).value();
  }
  // Orders above the threshold need the sign-off of the approver's role.
  void require_sign_off_above(Money threshold, const User& approver) {
    (void)approvals::create_rule(*db_,
                                 {.entity_type = "purchase_order",
                                  .condition_field = "total",
                                  .operator_ = ">",
                                  .threshold_value = threshold,
                                  .approver_role_id = approver.role_id.value()},
                                 owner_);
  }

  // Noon keeps the calendar day the same for any time zone less than twelve hours from UTC, so
  // dates read 2026-07-15 wherever the tests run. Being a member initialiser, the clock exists
  // before SetUp installs it.
  std::shared_ptr<FixedClock> clock_ =
      std::make_shared<FixedClock>(std::chrono::sys_days{kPurchasingToday} + std::chrono::hours(12));
  // Both ids stay 0 until SetUp has inserted the suppliers.
  std::int64_t supplier_ = 0;
  std::int64_t other_supplier_ = 0;
};

}  // namespace tavrio::testing
