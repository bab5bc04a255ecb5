#pragma once
// The quotation tests' shop: the sales fixture's business (ledger, VAT, open months, Grace at the head office) with
// the helpers a quotation needs: lines, an approval rule for quotations with a user who may decide it, and reads
// of what a quotation left behind.

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/approvals/engine.hpp"
#include "app/modules/quotations/services.hpp"
#include "tests/modules/sales/sale_fixture.hpp"

namespace tavrio::quotations {

using sales::dec;
using sales::kShop;

class QuotationFixture : public sales::SaleFixture {
 protected:
  void SetUp() override {
    SaleFixture::SetUp();
    approvals::register_entity(quotation_approval_entity());
  }

  static QuotationLineInput priced(std::optional<std::int64_t> product, const std::string& quantity, Money cost,
                                   Money price, Money discount = 0, Money vat = 0) {
    return {.product_id = product,
            .description = "Line",
            .quantity = dec(quantity),
            .unit_cost = cost,
            .unit_price = price,
            .discount = discount,
            .vat = vat};
  }

  Quotation quote(std::vector<QuotationLineInput> lines, std::optional<std::int64_t> customer = std::nullopt) {
    return create_quotation(db(), {.customer_id = customer, .lines = std::move(lines)}, grace());
  }

  // A rule putting every quotation to an approver role, and the user of that role who decides.
  User add_quotation_rule() {
    db().execute("INSERT INTO roles (business_id, role_name, is_system_role) VALUES (?, 'Approver', 0)", kShop);
    const auto role = db().last_insert_rowid();
    db().execute("INSERT INTO approval_rules (business_id, entity_type, condition_field, operator, approver_role_id, "
                 "sequence) VALUES (?, 'quotation', 'always', '>=', ?, 1)",
                 kShop, role);
    db().execute("INSERT INTO users (business_id, first_name, last_name, username, password_hash, role_id) "
                 "VALUES (?, 'Moses', 'Okello', 'moses', 'x', ?)",
                 kShop, role);
    return load_user(db(), db().last_insert_rowid()).value();
  }

  std::string status_of(std::int64_t quotation_id) {
    return db().scalar_text("SELECT status FROM quotations WHERE id = ?", quotation_id).value_or("");
  }
  std::int64_t requests_of(std::int64_t quotation_id) {
    return db()
        .scalar_int64("SELECT COUNT(*) FROM approval_requests WHERE entity_type = 'quotation' AND entity_id = ?",
                      quotation_id)
        .value_or(0);
  }
};

}  // namespace tavrio::quotations
