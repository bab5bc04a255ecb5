#pragma once
// The EFRIS tests' shop: the sales fixture's VAT-registered business with one product, a sale helper, and readers
// of the queue and its attempt rows.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/integrations/efris/client.hpp"
#include "app/integrations/efris/queue.hpp"
#include "app/modules/sales/after_sale.hpp"
#include "app/modules/sales/efris_worker.hpp"
#include "tests/modules/sales/sale_fixture.hpp"

namespace tavrio::efris {

using sales::dec;
using sales::efris_credit_note_payload;
using sales::efris_invoice_payload;
using sales::process_due_efris_entries;
using sales::process_efris_once;
using sales::run_efris_worker;

class EfrisFixture : public sales::SaleFixture {
 protected:
  void SetUp() override {
    SaleFixture::SetUp();
    set_business(true);
    db().execute("UPDATE businesses SET tin_number = '1000012345' WHERE id = ?", sales::kShop);
    cement_ = add_product({.name = "Cement 50kg", .price = 10'000, .cost = 7'000});
  }

  // A cash sale of `quantity` bags: 10,000 a bag plus 18 % VAT.
  sales::SalesInvoice sell_cement(const std::string& quantity = "1", std::optional<std::int64_t> customer = {}) {
    const auto total = 11'800 * std::stoll(quantity);
    return sell({.cart = {line(cement_, quantity)}, .customer_id = customer, .payments = {tender("cash", total)}});
  }

  // The invoice's entry of the kind (the credit note of the return, when one is named).
  EfrisQueueEntry entry_of(std::int64_t invoice_id, std::string_view kind = KIND_INVOICE,
                           std::optional<std::int64_t> return_id = std::nullopt) {
    const auto id = db().scalar_int64(
        "SELECT id FROM efris_queue WHERE invoice_id = ? AND kind = ? AND (?3 IS NULL OR return_id = ?3)", invoice_id,
        kind, return_id);
    return find_entry(db(), id.value()).value();
  }

  // The entry's attempts, oldest first.
  std::vector<EfrisSubmissionAttempt> attempts_of(const EfrisQueueEntry& entry) {
    auto newest_first = entry_attempts(db(), entry.id);
    return {newest_first.rbegin(), newest_first.rend()};
  }

  std::string fiscal_status(std::int64_t invoice_id) {
    return db().scalar_text("SELECT fiscal_status FROM sales_invoices WHERE id = ?", invoice_id).value_or("");
  }

  static nlohmann::json acknowledgement(const std::string& number_member, const std::string& number) {
    return {{"returnStateInfo", {{"returnCode", "00"}, {"returnMessage", "SUCCESS"}}},
            {"data", {{number_member, number}}}};
  }

  std::int64_t cement_ = 0;
};

}  // namespace tavrio::efris
