/*
 * Builds the data a procurement test starts from and keeps the test's writes in one open
 * transaction. SetUp works through the shared fixture's own helpers, while the row helpers and the
 * service calls share the session that db() opens on first use. They must share it, because rows
 * that are not committed are invisible to other sessions. commit() ends that transaction when
 * another session has to see the data, and otherwise TearDown drops the session with its work. The
 * approver's role and user are remembered between calls, so rules for several document types lead
 * to the same person.
 */
#pragma once
// The procurement tests' shop: the shared fixture's two businesses with procurement switched on, the owner's role
// holding every code as its own rows (as the setup wizard gives it), suppliers, products, employees, stock and
// approval rules made directly, and one write transaction the service tests work in (never committed).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/base/clock.hpp"
#include "app/base/decimal.hpp"
#include "app/config.hpp"
#include "app/core/access/tables.hpp"
#include "app/core/approvals/engine.hpp"
#include "app/db/session.hpp"
#include "app/modules/inventory/stock.hpp"
#include "app/modules/procurement/rates.hpp"
#include "app/modules/procurement/requisitions.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio::testing {

class ProcurementFixture : public ShopFixture {
 protected:
  // The base goes first because the businesses, the role and the owner's id come from it. The
  // owner is read last, after the modules are enabled and the codes granted, so the User held here
  // is loaded from the finished state.
  void SetUp() override {
    ShopFixture::SetUp();
    enable_modules({"procurement", "inventory", "crm", "hr"});
    grant_every_code(owner_role_id_);
    owner_ = user(owner_id_);
  }
  // Nothing is committed here, so whatever the test left open goes with the session. A test that
  // never called db() holds a null pointer, and resetting that does nothing.
  void TearDown() override { db_.reset(); }

  // The test's own write transaction, opened on first use.
  db::Session& db() {
    // SQLite lets one connection write at a time, so the write transaction is taken only when a
    // test first needs it and not during SetUp.
    if (!db_) {
      db_ = std::make_unique<db::Session>(engine());
      db_->begin(db::TxMode::Write);
    }
    return *db_;
  }
  // Ends the test's transaction so that the server sees what it wrote.
  void commit() {
    // Needs an earlier call of db(), since the pointer is used unchecked. After the reset the next
    // db() opens a fresh transaction, so a test can go on writing after a commit.
    db_->commit();
    db_.reset();
  }

  // INSERT OR IGNORE skips a code that the role already holds where the table forbids duplicates,
  // so existing grants do not make the statement fail.
  void grant_every_code(std::int64_t role_id) {
    (void)insert("INSERT OR IGNORE INTO role_permissions (role_id, permission_id) SELECT ?, id FROM permissions",
                 role_id);
  }

  // The id is read from the same session straight after the statement, as SQLite keeps the last
  // row id per connection. It means something only after an INSERT; other statements leave the id
  // of an earlier one.
  template <class... Args>
  std::int64_t write(const std::string& sql, const Args&... args) {
    db().execute(sql, args...);
    return db().last_insert_rowid();
  }

  // Without a business the supplier belongs to the first one; a test passes the other business to
  // check that its rows are kept out.
  std::int64_t add_supplier(const std::string& name, bool active = true,
                            std::optional<std::int64_t> business = std::nullopt) {
    return write("INSERT INTO suppliers (business_id, company_name, is_active) VALUES (?, ?, ?)",
                 business.value_or(business_id_), name, active);
  }
  // The SKU is built from the name, so two products of one name in a business also share their
  // SKU.
  std::int64_t add_product(const std::string& name, std::optional<std::int64_t> business = std::nullopt) {
    return write("INSERT INTO products (business_id, product_name, sku) VALUES (?, ?, ?)",
                 business.value_or(business_id_), name, "SKU-" + name);
  }
  // A missing user or branch is stored as NULL, which gives an employee without a login or one
  // tied to no branch.
  std::int64_t add_employee(const std::string& first_name, std::optional<std::int64_t> user_id = std::nullopt,
                            std::optional<std::int64_t> branch = std::nullopt,
                            std::optional<std::int64_t> business = std::nullopt) {
    return write("INSERT INTO employees (business_id, branch_id, first_name, last_name, status, user_id) "
                 "VALUES (?, ?, ?, 'Okello', 'active', ?)",
                 business.value_or(business_id_), branch, first_name, user_id);
  }
  // Goes through the inventory service and not a bare INSERT, so the movement is recorded the way
  // the application does it. The quantity is a change, not a level to set.
  void stock(std::int64_t product, std::int64_t branch, std::int64_t quantity) {
    (void)inventory::record_movement(db(),
                                     {.product_id = product,
                                      .branch_id = branch,
                                      .movement_type = "adjustment",
                                      .quantity_change = quantity,
                                      .reason = "opening stock"},
                                     &owner_);
  }
  // Several rates may be added for the first business, and the flag marks the one that is the
  // default.
  void add_vat_rate(const std::string& rate, bool is_default) {
    (void)write("INSERT INTO tax_rates (business_id, tax_name, rate, tax_type, is_default) VALUES (?, 'VAT', ?, 'vat', ?)",
                business_id_, rate, is_default);
  }
  // A rule that puts every document of the type to the approver role, and a user of that role.
  User add_approver_for(const std::string& entity_type) {
    // The role is created once but the rule is written at each call, so one call per document type
    // is enough; a second call for the same type adds a second rule.
    if (!approver_role_id_) {
      approver_role_id_ = write("INSERT INTO roles (business_id, role_name, is_system_role) VALUES (?, 'Approver', 0)",
                                business_id_);
    }
    (void)write("INSERT INTO approval_rules (business_id, entity_type, condition_field, operator, approver_role_id, "
                "sequence) VALUES (?, ?, 'always', '>=', ?, 1)",
                business_id_, entity_type, *approver_role_id_);
    // Comes after the role because the user row needs its id, and is kept so that the username
    // "grace" is inserted only once.
    if (!approver_) {
      approver_ = user_here("grace", *approver_role_id_, std::nullopt);
    }
    return *approver_;
  }

  // A user of the first business written in the test's transaction.
  User user_here(const std::string& username, std::int64_t role, std::optional<std::int64_t> branch) {
    const auto id = write("INSERT INTO users (business_id, branch_id, first_name, last_name, username, password_hash, "
                          "role_id) VALUES (?, ?, 'Grace', 'Auma', ?, 'not a hash', ?)",
                          business_id_, branch, username, role);
    // Read back through db(), since the row is not committed and another session could not find
    // it. The result is dereferenced unchecked, which relies on the insert just above.
    return *load_user(db(), id);
  }

  // Meant for literals known to be well formed: value() is called on the parse result without a
  // check, here and in day().
  static Decimal number(std::string_view text) { return Decimal::parse(text).value(); }
  static procurement::Date day(std::string_view text) { return parse_date(text).value(); }

  // The description is left empty because the line is identified by its product. The cost is given
  // in whole units and is zero unless the test cares about the amount.
  static procurement::RequisitionLineInput product_line(std::int64_t product, std::string_view quantity,
                                                        std::int64_t cost = 0) {
    return {.product_id = product, .description = "", .quantity = number(quantity),
            .estimated_cost = Decimal::from_units(cost)};
  }
  // No product is set, so the line is known only by its description, like the ladder in the rate
  // tests.
  static procurement::RequisitionLineInput free_line(std::string description, std::string_view quantity) {
    return {.description = std::move(description), .quantity = number(quantity)};
  }

  // Created by the owner through the service, so approval rules written before this call apply to
  // the requisition. The reason carries spaces at both ends, which lets a test see whether they
  // are trimmed.
  procurement::Requisition requisition_of(std::vector<procurement::RequisitionLineInput> lines,
                                          std::optional<std::int64_t> employee = std::nullopt) {
    return procurement::create_requisition(db(), {.employee_id = employee, .reason = " roof ", .lines = std::move(lines)},
                                           owner_);
  }

  // A rate of the RFQ by the supplier for the product (none: free text), exclusive of VAT.
  procurement::SupplierRate rate_of(std::int64_t rfq, std::int64_t supplier, std::optional<std::int64_t> product,
                                    Money rate, std::string_view quantity = "1") {
    return procurement::record_supplier_rate(
        db(), rfq,
        {.supplier_id = supplier,
         .product_id = product,
         .charges = {.quantity = number(quantity), .rate = rate},
         .vat_treatment = "exclusive"},
        owner_);
  }

  // An unknown id gives an empty string, so a comparison with the expected status fails plainly
  // instead of reading a row that is not there.
  std::string requisition_status(std::int64_t id) {
    auto row = db().query("SELECT status FROM requisitions WHERE id = ?", id);
    return row.next() ? row.text(0) : "";
  }

  std::unique_ptr<db::Session> db_;
  User owner_;
  // Both stay empty until the first add_approver_for(), which fills them for the rest of the test.
  std::optional<std::int64_t> approver_role_id_;
  std::optional<User> approver_;
};

}  // namespace tavrio::testing
