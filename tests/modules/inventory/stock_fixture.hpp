#pragma once
// The inventory tests' shop: the shared fixture's two businesses, with one write transaction the test works in
// (never committed) and the owner as the acting person.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"
#include "app/db/session.hpp"
#include "app/modules/inventory/stock.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio::testing {

class StockFixture : public ShopFixture {
 protected:
  void SetUp() override {
    ShopFixture::SetUp();
    db_ = std::make_unique<db::Session>(engine());
    db_->begin(db::TxMode::Write);
    owner_ = user(owner_id_);
  }
  void TearDown() override { db_.reset(); }

  // A product of the first business unless another is named.
  std::int64_t add_product(const std::string& name, Money cost_price = 0,
                           std::optional<std::int64_t> reorder_level = std::nullopt,
                           std::optional<std::int64_t> business = std::nullopt) {
    db_->execute("INSERT INTO products (business_id, product_name, cost_price, reorder_level) VALUES (?, ?, ?, ?)",
                 business.value_or(business_id_), name, cost_price, reorder_level);
    return db_->last_insert_rowid();
  }

  // One movement by the owner, with "test {type}" as its reason.
  inventory::StockMovement move(std::int64_t product, std::int64_t branch, const std::string& type,
                                std::int64_t quantity, Money unit_cost) {
    return inventory::record_movement(*db_,
                                      {.product_id = product,
                                       .branch_id = branch,
                                       .movement_type = type,
                                       .quantity_change = quantity,
                                       .unit_cost = unit_cost,
                                       .reason = "test " + type},
                                      &owner_);
  }

  std::unique_ptr<db::Session> db_;
  User owner_;
};

}  // namespace tavrio::testing
