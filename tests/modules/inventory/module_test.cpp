// What the inventory module adds to the page frame: the rail's low-stock badge and the products of the search.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/core/notifications/generator.hpp"
#include "app/core/shell/navigation_counts.hpp"
#include "app/core/shell/search.hpp"
#include "app/db/session.hpp"
#include "main/modules.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

// Checks the low-stock badge, the daily low-stock notices and the product search against rows
// written straight to the tables. A product only has a stock level once a position ties it to a
// branch, so tests add the product first and pass its id on. Both helpers use the first shop
// unless told otherwise, and rows for the second shop must name that shop in both calls. The badge
// and the search read through their own sessions, while notices are written in a transaction that
// the test commits.
class InventoryModule : public testing::ShopFixture {
 protected:
  void SetUp() override {
    ShopFixture::SetUp();
    enable_modules({"inventory"});
  }

  // The SKU uses the first three letters of the name, so "Cement 50kg" gets "SKU-Cem" and names
  // that begin alike share one. Without a reorder level the column stays null, which is not the
  // same as 0.
  std::int64_t add_product(const std::string& name, std::optional<std::int64_t> reorder_level = std::nullopt,
                           std::optional<std::int64_t> business = std::nullopt) {
    return insert("INSERT INTO products (business_id, product_name, sku, reorder_level) VALUES (?, ?, ?, ?)",
                  business.value_or(business_id_), name, "SKU-" + name.substr(0, 3), reorder_level);
  }
  void add_position(std::int64_t product, std::int64_t branch, std::int64_t quantity,
                    std::optional<std::int64_t> minimum = std::nullopt,
                    std::optional<std::int64_t> business = std::nullopt) {
    (void)insert("INSERT INTO inventory (business_id, branch_id, product_id, quantity, minimum_stock) "
                 "VALUES (?, ?, ?, ?, ?)",
                 business.value_or(business_id_), branch, product, quantity, minimum);
  }
  // No branch means the whole business. An empty result means that no count was returned for the
  // badge, which differs from a count of zero.
  std::optional<std::int64_t> low_stock_badge(std::optional<std::int64_t> branch) {
    db::Session s(engine());
    s.begin(db::TxMode::Read);
    const auto counts = watch_counts(s, {business_id_, owner_id_, owner_role_id_, branch}, {"low_stock"});
    const auto found = counts.find("low_stock");
    return found == counts.end() ? std::nullopt : std::optional(found->second);
  }
};

TEST_F(InventoryModule, TheLowStockBadgeCountsLowPositionsOfTheBusinessAtTheBranchShown) {
  // The position's minimum of 5 wins over the product's reorder level of 0: a quantity of 2 is low
  // by the first but not by the second.
  const auto own_minimum = add_product("Below its own minimum", /*reorder_level=*/0);
  add_position(own_minimum, head_office_id_, 2, 5);
  // No minimum is set here, so the reorder level applies, and a quantity equal to it already
  // counts as low.
  add_position(add_product("At its reorder level", 3), second_branch_id_, 3);
  add_position(add_product("Above its minimum"), head_office_id_, 10, 5);
  // With neither threshold set a position is never low, not even at -5.
  add_position(add_product("Without a threshold"), head_office_id_, -5);
  (void)add_product("Never stocked", 5);
  const auto theirs = add_product("Mbale cement", std::nullopt, other_business_id_);
  add_position(theirs, other_head_office_id_, 0, 10, other_business_id_);

  EXPECT_EQ(low_stock_badge(std::nullopt), 2);
  EXPECT_EQ(low_stock_badge(head_office_id_), 1);
  EXPECT_EQ(low_stock_badge(second_branch_id_), 1);
}

TEST_F(InventoryModule, TheLowStockNoticeNamesEightProductsPerBranchOnceADay) {
  // Quantities run from 0 to 9 against a level of 5, so Items 1 to 6, holding 0 to 5, are low and
  // the other four are not.
  for (int i = 1; i <= 10; ++i) add_position(add_product("Item " + std::to_string(i), 5), head_office_id_, i - 1);
  // A minimum of 0 is a real threshold: 0 in stock is at that level, so this branch gets its own
  // notice.
  add_position(add_product("Binding wire", std::nullopt), second_branch_id_, 0, 0);
  add_position(add_product("Plenty", 1), second_branch_id_, 40);
  add_position(add_product("Mbale cement", 9, other_business_id_), other_head_office_id_, 0, std::nullopt,
               other_business_id_);
  (void)insert("UPDATE branches SET is_active = 0 WHERE id = ?", second_branch_id_);

  // Each run commits, so the next one finds the keys already written and can skip them.
  const auto run = [&](std::chrono::year_month_day day) {
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    const int written = module_catalogue().notification_generators().at("low_stock")(s, business_id_, day);
    s.commit();
    return written;
  };
  using std::chrono::January;
  using std::chrono::year;
  EXPECT_EQ(run(year(2026) / January / 15), 2) << "one notice per branch with low positions, inactive ones too";
  EXPECT_EQ(run(year(2026) / January / 15), 0) << "the same day adds nothing";
  EXPECT_EQ(run(year(2026) / January / 16), 2);

  db::Session s(engine());
  // Only the notices of the 15th are read; the two from the 16th have a different ending in their
  // key.
  auto q = s.query(
      "SELECT json_extract(payload, '$.title'), json_extract(payload, '$.message'), dedupe_key FROM outbox_events "
      "WHERE dedupe_key LIKE '%:2026-01-15' ORDER BY id");
  std::vector<std::vector<std::string>> notices;
  while (q.next()) notices.push_back({q.text(0), q.text(1), q.text(2)});
  ASSERT_EQ(notices.size(), 2u);
  const std::vector<std::string> titles = {notices[0][0], notices[1][0]};
  EXPECT_THAT(titles, ::testing::UnorderedElementsAre(
                          ::testing::StartsWith("6 product(s) at or below reorder level — "),
                          ::testing::StartsWith("1 product(s) at or below reorder level — ")));
  // The two notices may come in either order, so the leading count decides which branch's text is
  // expected.
  for (const auto& notice : notices) {
    if (notice[0].starts_with("6 ")) {
      EXPECT_EQ(notice[1], "Item 1, Item 2, Item 3, Item 4, Item 5, Item 6");
      EXPECT_EQ(notice[2], "low_stock:" + std::to_string(business_id_) + ":" + std::to_string(head_office_id_) +
                               ":2026-01-15");
    } else {
      EXPECT_EQ(notice[1], "Binding wire");
    }
  }
}

TEST_F(InventoryModule, TheLowStockNoticeCountsWhatItDoesNotName) {
  // Eleven low positions at one branch give one notice: eight names, then "and 3 more". All
  // quantities are equal, and Item 10 does not follow Item 1, so the names are not sorted as plain
  // text.
  for (int i = 1; i <= 11; ++i) add_position(add_product("Item " + std::to_string(i), 5), head_office_id_, 0);
  db::Session s(engine());
  s.begin(db::TxMode::Write);
  (void)module_catalogue().notification_generators().at("low_stock")(s, business_id_,
                                                                     std::chrono::year(2026) / 1 / 15);
  s.commit();
  EXPECT_EQ(s.scalar_text("SELECT json_extract(payload, '$.message') FROM outbox_events"),
            "Item 1, Item 2, Item 3, Item 4, Item 5, Item 6, Item 7, Item 8 and 3 more");
}

TEST_F(InventoryModule, TheSearchFindsProductsOfTheBusinessByNameCodeOrBarcode) {
  (void)add_product("Cement 50kg");
  (void)insert("INSERT INTO products (business_id, product_name, barcode) VALUES (?, 'Roofing nails', '6001234')",
               business_id_);
  (void)add_product("Cement (Mbale)", std::nullopt, other_business_id_);
  // Opens a new session for each term and keeps only the "Items" group, so hits of other kinds do
  // not affect the counts.
  const auto items = [&](const std::string& term) {
    db::Session s(engine());
    s.begin(db::TxMode::Read);
    std::vector<std::string> found;
    for (const auto& group : search(s, user(owner_id_), term)) {
      if (group.type != "Items") continue;
      for (const auto& hit : group.results) found.push_back(hit.label + " " + hit.url);
    }
    return found;
  };
  const auto cement = items("cem");
  ASSERT_EQ(cement.size(), 1u);
  // Only the start is compared, because the link ends in the product's id.
  EXPECT_EQ(cement.front().rfind("Cement 50kg /inventory/products/", 0), 0u) << cement.front();
  EXPECT_EQ(items("SKU-Cem").size(), 1u);
  EXPECT_EQ(items("6001").size(), 1u);
  // Has to stay last, since every search after it comes back without products.
  disable_module("inventory");
  EXPECT_TRUE(items("cem").empty()) << "the module switched off";
}

}  // namespace
}  // namespace tavrio
