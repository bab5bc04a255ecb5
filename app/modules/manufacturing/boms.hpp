#pragma once
// Bills of materials: versioned recipes that may nest (a component made from a recipe of its own), the check that
// keeps a product out of its own recipe and bounds the nesting, and the cost roll-up per unit of output.
//
// A bill is never edited: a change is a new version, which replaces the product's active bill. Every operation runs
// in the caller's transaction, adds and flushes and never commits; refusals are ValueErrors with their sentence.
//
//   const auto bom = create_bom(db, bread, {{.component_product_id = flour, .quantity = two_kg}}, four, user);
//   const auto unit_cost = bom_cost_rollup(db, bom.id);

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"
#include "app/modules/manufacturing/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::manufacturing {

// Sub-assemblies nest at most this many levels below a bill: a chain holds at most 11 bills, the top one included.
inline constexpr int MAX_BOM_DEPTH = 10;

// One component as a caller gives it.
struct BomComponent {
  std::int64_t component_product_id = 0;
  Decimal quantity{};
  std::optional<Decimal> wastage_percent{};
};

// The product's first bill (version "1"). Refuses a product that already has an active bill, a product or
// component that is not the user's business's ("unknown product_id: {id}") and whatever _insert_bom refuses.
BillOfMaterials create_bom(db::Session& db, std::int64_t product_id, const std::vector<BomComponent>& components,
                           const Decimal& output_quantity, const User& user);
// A new version that replaces the product's active bill (if any), which turns inactive.
BillOfMaterials new_bom_version(db::Session& db, std::int64_t product_id, const std::vector<BomComponent>& components,
                                const Decimal& output_quantity, const User& user);

// Checks and adds one bill with its items in the order given, active, with the version as text.
BillOfMaterials _insert_bom(db::Session& db, std::int64_t product_id, const std::vector<BomComponent>& components,
                            const Decimal& output_quantity, std::int64_t version, const User& user);

// Refuses when the root product would be found among the components or anywhere below their active bills, or when
// sub-assemblies nest more than MAX_BOM_DEPTH levels below `depth`. Products in `visited` are skipped. Each product
// is walked once per call, however many bills share it.
void _check_bom_no_cycle(db::Session& db, std::int64_t business_id, std::int64_t root_product_id,
                         const std::vector<std::int64_t>& component_ids, std::set<std::int64_t> visited, int depth);

// 1 + the largest version among the product's bills whose version text is a whole number; 1 without any.
[[nodiscard]] std::int64_t _next_bom_version(db::Session& db, std::int64_t product_id);

// Lookups within one business: nothing for a bill of another business.
[[nodiscard]] std::optional<BillOfMaterials> find_bom(db::Session& db, std::int64_t business_id, std::int64_t bom_id);
// The product's active bill with the lowest id.
[[nodiscard]] std::optional<BillOfMaterials> active_bom(db::Session& db, std::int64_t business_id,
                                                        std::int64_t product_id);
// The bill's items in the order they were added.
[[nodiscard]] std::vector<BomItem> bom_items(db::Session& db, std::int64_t bom_id);

// Everything a roll-up reads for one business, read once: its bills, each product's active bill, the items, the
// products' cost prices, and the results of the roll-ups made so far.
class BomCostCache {
 public:
  BomCostCache(db::Session& db, std::int64_t business_id);

  [[nodiscard]] const BillOfMaterials* bom(std::int64_t bom_id) const;
  [[nodiscard]] const BillOfMaterials* active_bom(std::int64_t product_id) const;
  [[nodiscard]] const std::vector<BomItem>& items(std::int64_t bom_id) const;
  // 0 for a product outside the business.
  [[nodiscard]] Money cost_price(std::int64_t product_id) const;

  // A bill's rolled-up cost per unit, with the number of sub-assembly levels below it.
  struct Rollup {
    Money unit_cost = 0;
    int levels_below = 0;
  };
  [[nodiscard]] const Rollup* known(std::int64_t bom_id) const;
  void remember(std::int64_t bom_id, Rollup rollup);

 private:
  std::map<std::int64_t, BillOfMaterials> boms_;
  std::map<std::int64_t, std::int64_t> active_by_product_;
  std::map<std::int64_t, std::vector<BomItem>> items_;
  std::map<std::int64_t, Money> cost_prices_;
  std::map<std::int64_t, Rollup> rollups_;
};

// The cost of one unit of the bill's output in whole shillings: each item's quantity with its wastage at the
// component's own roll-up where it has an active bill, else its cost price; the sum divided by the output
// quantity, exactly, rounded once half up. Refuses an unknown bill ("unknown bom_id: {id}"), a product met again on
// the chain from the top bill down, and nesting deeper than MAX_BOM_DEPTH. Without a cache it makes its own for
// the bill's business.
[[nodiscard]] Money bom_cost_rollup(db::Session& db, std::int64_t bom_id, BomCostCache* cache = nullptr);

}  // namespace tavrio::manufacturing
