#pragma once
// The billing tests' shop: the purchasing fixture with short ways to receive an order at given costs and to bill
// and pay its receipt.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/modules/purchasing/invoices.hpp"
#include "app/modules/purchasing/payments.hpp"
#include "tests/modules/purchasing/purchasing_fixture.hpp"

namespace tavrio::testing {

class BillingFixture : public PurchasingFixture {
 protected:
  void SetUp() override {
    PurchasingFixture::SetUp();
    cement_ = add_product("Cement");
    nails_ = add_product("Nails");
  }

  // One received line: the order line's position, the accepted quantity and the receipt's unit cost (nothing:
  // the order's).
  struct Received {
    std::size_t line;
    std::string quantity;
    std::optional<Money> unit_cost = std::nullopt;
  };
  purchasing::GoodsReceivedNote receive_at(std::int64_t po_id, const std::vector<Received>& received) {
    const auto lines = items(po_id);
    std::vector<purchasing::ReceivedLineInput> inputs;
    for (const auto& line : received) {
      inputs.push_back({.po_item_id = lines.at(line.line).id,
                        .quantity_received = dec(line.quantity),
                        .unit_cost = line.unit_cost});
    }
    return purchasing::receive_goods(*db_, po_id, inputs, std::nullopt, owner_);
  }

  // An approved order of 10 cement at 1,000 with VAT at 18 %, received in full; its receipt.
  purchasing::GoodsReceivedNote ten_cement_received(std::optional<Money> received_at = std::nullopt) {
    const auto po = approved_order({{cement_, "10", 1'000, "18"}});
    return receive_at(po.id, {{0, "10", received_at}});
  }

  // Bills the receipt: lines as (product, quantity, unit cost).
  struct Billed {
    std::int64_t product;
    std::string quantity;
    Money unit_cost;
  };
  purchasing::SupplierInvoice bill(std::int64_t grn_id, const std::vector<Billed>& lines,
                                   std::optional<Money> vat = std::nullopt,
                                   std::optional<std::string> ref = std::nullopt) {
    purchasing::SupplierInvoiceInput input{.vat_amount = vat};
    for (const auto& line : lines) {
      input.lines.push_back({.product_id = line.product, .quantity = dec(line.quantity), .unit_cost = line.unit_cost});
    }
    return purchasing::record_supplier_invoice(*db_, grn_id, ref, input, owner_);
  }

  purchasing::SupplierInvoice invoice(std::int64_t id) { return purchasing::supplier_invoice_by_id(*db_, id).value(); }

  void withholding_rate(const std::string& rate) {
    db_->execute("INSERT INTO tax_rates (business_id, tax_name, rate, tax_type, is_default) "
                 "VALUES (?, 'WHT', ?, 'withholding', 1)",
                 business_id_, rate);
  }
  void make_withholding_agent(std::int64_t supplier) {
    db_->execute("UPDATE suppliers SET is_withholding_agent = 1 WHERE id = ?", supplier);
  }

  std::int64_t cement_ = 0;
  std::int64_t nails_ = 0;
};

}  // namespace tavrio::testing
