/*
 * Keeps versioned bills of materials and works out what one unit of output costs. Writing goes
 * through _insert_bom, which has NestingWalk search the active bills below the new one before it
 * adds rows. Costing goes through CostWalk, which recurses over a BomCostCache loaded up front
 * instead of querying at each bill. Both walks count depth from 0 at the top bill and remember
 * finished results with the levels found, because a shared sub-assembly may be met again deeper
 * down, where it can break the depth limit.
 */
#include "app/modules/manufacturing/boms.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/number_text.hpp"
#include "app/base/scope_exit.hpp"
#include "app/db/session.hpp"
#include "app/modules/manufacturing/quantities.hpp"

namespace tavrio::manufacturing {

namespace {

const std::string kDepthRefusal = fmt::format("BOM depth exceeds the maximum of {} levels", MAX_BOM_DEPTH);

// Takes the lowest id should a product have several active bills. BomCostCache must choose the
// same way, or the nesting check and the roll-up would follow different bills.
const std::string kSelectActiveBom = "SELECT " + bom_columns() +
                                     " FROM bills_of_materials b WHERE b.business_id = ? AND b.product_id = ? "
                                     "AND b.is_active = 1 ORDER BY b.id LIMIT 1";
const std::string kSelectBom = "SELECT " + bom_columns() +
                               " FROM bills_of_materials b WHERE b.id = ? AND b.business_id = ?";
const std::string kSelectItemsOfBom = "SELECT " + bom_item_columns() +
                                      " FROM bom_items i WHERE i.bom_id = ? ORDER BY i.id";
const std::string kSelectBomsOfBusiness = "SELECT " + bom_columns() +
                                          " FROM bills_of_materials b WHERE b.business_id = ? ORDER BY b.id";
const std::string kSelectItemsOfBusiness = "SELECT " + bom_item_columns() +
                                           " FROM bom_items i JOIN bills_of_materials b ON b.id = i.bom_id "
                                           "WHERE b.business_id = ? ORDER BY i.id";
constexpr std::string_view kSelectComponentIds =
    "SELECT component_product_id FROM bom_items WHERE bom_id = ? ORDER BY id";
constexpr std::string_view kProductOfBusiness = "SELECT 1 FROM products WHERE id = ? AND business_id = ?";
constexpr std::string_view kInsertBom =
    "INSERT INTO bills_of_materials (business_id, product_id, version, output_quantity, is_active, created_by) "
    "VALUES (?, ?, ?, ?, 1, ?)";
constexpr std::string_view kInsertItem =
    "INSERT INTO bom_items (bom_id, component_product_id, quantity, wastage_percent) VALUES (?, ?, ?, ?)";
constexpr std::string_view kDeactivateBom =
    "UPDATE bills_of_materials SET is_active = 0, updated_by = ?, updated_at = ? WHERE id = ?";
constexpr std::string_view kProductVersions = "SELECT version FROM bills_of_materials WHERE product_id = ?";

// Looks each id up together with the business, so another business's product is refused as
// unknown, like one that does not exist.
void require_business_products(db::Session& db, std::int64_t business_id, std::int64_t product_id,
                               const std::vector<BomComponent>& components) {
  const auto require = [&](std::int64_t id) {
    if (!db.scalar_int64(kProductOfBusiness, id, business_id)) throw ValueError(fmt::format("unknown product_id: {}", id));
  };
  require(product_id);
  for (const auto& component : components) require(component.component_product_id);
}

std::vector<std::int64_t> component_ids_of(const std::vector<BomComponent>& components) {
  std::vector<std::int64_t> ids;
  ids.reserve(components.size());
  for (const auto& component : components) ids.push_back(component.component_product_id);
  return ids;
}

// The walk below a new bill: each product's active bill read once, with the number of bill levels found at and
// below it remembered for the rest of the walk.
class NestingWalk {
 public:
  NestingWalk(db::Session& db, std::int64_t business_id, std::int64_t root)
      : db_(db), business_id_(business_id), root_(root) {}

  // The deepest number of bill levels below a list of components met at `depth`.
  int levels_below(const std::vector<std::int64_t>& component_ids, std::set<std::int64_t>& visited, int depth) {
    // The list at depth 0 is the new bill's own. Depth 10 passes and 11 is refused, which gives
    // the 11 bills a chain may hold.
    if (depth > MAX_BOM_DEPTH) throw ValueError(kDepthRefusal);
    int deepest = 0;
    for (const auto component : component_ids) {
      // Must come before the visited test: _insert_bom puts the root itself into visited, so in
      // the reverse order a cycle would be skipped instead of refused.
      if (component == root_) {
        throw ValueError(fmt::format("cyclic BOM: product {} would contain itself as a component", root_));
      }
      // A product already on the way down adds no level, which ends the recursion on a loop that
      // does not contain the root.
      if (visited.contains(component)) continue;
      deepest = std::max(deepest, levels_of(component, visited, depth));
    }
    return deepest;
  }

 private:
  // 0 for a product without an active bill; else 1 + the levels below its bill.
  int levels_of(std::int64_t product, std::set<std::int64_t>& visited, int depth) {
    // A remembered product is not walked again, but it may now sit deeper. With 3 levels at and
    // below it, it passes at depth 7 (7 + 3 = 10) and is refused at depth 8.
    if (const auto known = levels_.find(product); known != levels_.end()) {
      if (depth + known->second > MAX_BOM_DEPTH) throw ValueError(kDepthRefusal);
      return known->second;
    }
    const auto bom = active_bom(db_, business_id_, product);
    int levels = 0;
    if (bom) {
      std::vector<std::int64_t> below;
      auto row = db_.query(kSelectComponentIds, bom->id);
      while (row.next()) below.push_back(row.int64(0));
      // Marked only while its own bill is walked; taken out on leaving, so that a sibling branch
      // using the product counts its levels instead of skipping it.
      visited.insert(product);
      const ScopeExit leave([&] { visited.erase(product); });
      levels = 1 + levels_below(below, visited, depth + 1);
    }
    levels_.emplace(product, levels);
    return levels;
  }

  db::Session& db_;
  std::int64_t business_id_;
  std::int64_t root_;
  std::map<std::int64_t, int> levels_;
};

// One roll-up from a top bill down; `path` holds the products of the bills above the one being costed.
class CostWalk {
 public:
  explicit CostWalk(BomCostCache& cache) : cache_(cache) {}

  Money unit_cost(std::int64_t bom_id, int depth) {
    if (depth > MAX_BOM_DEPTH) throw ValueError(kDepthRefusal);
    // The saved cost holds at any depth, the limit does not: a bill with 4 levels below it may be
    // used at depth 6 but not at depth 7.
    if (const auto* known = cache_.known(bom_id)) {
      if (depth + known->levels_below > MAX_BOM_DEPTH) throw ValueError(kDepthRefusal);
      return known->unit_cost;
    }
    const auto* bom = cache_.bom(bom_id);
    if (bom == nullptr) throw ValueError(fmt::format("unknown bom_id: {}", bom_id));
    // Comparing products rather than bill ids also catches an older version whose chain comes back
    // to the product through its active bill.
    if (std::ranges::find(path_, bom->product_id) != path_.end()) {
      throw ValueError(fmt::format("cyclic BOM detected while rolling up cost for bom {}", bom_id));
    }
    path_.push_back(bom->product_id);
    const ScopeExit leave([&] { path_.pop_back(); });

    // Σ quantity (thousandths) × (100 % + wastage) (hundredths of a percent) × unit cost.
    WideInt total = 0;
    int levels_below = 0;
    for (const auto& item : cache_.items(bom_id)) {
      const auto* sub_assembly = cache_.active_bom(item.component_product_id);
      Money component_cost = 0;
      if (sub_assembly != nullptr) {
        component_cost = unit_cost(sub_assembly->id, depth + 1);
        // unit_cost has remembered the sub-assembly by the time it returns, so known() is not null
        // here. The 1 counts the sub-assembly's own bill.
        levels_below = std::max(levels_below, 1 + cache_.known(sub_assembly->id)->levels_below);
      } else {
        component_cost = cache_.cost_price(item.component_product_id);
      }
      const WideInt wastage = PERCENT_SCALE + (item.wastage_percent ? hundredths(*item.wastage_percent) : 0);
      // For example, 2 units at 3000 with 5 % wastage add 2000 × 10500 × 3000 = 63,000,000,000.
      // With an output of 4 the divisor below is 10000 × 4000 = 40,000,000, which gives 1575.
      total = wide_sum(total, wide_product(wide_product(thousandths(item.quantity), wastage), component_cost));
    }
    const auto output = thousandths(bom->output_quantity);
    // The thousandths of quantity and output cancel, and PERCENT_SCALE takes out the wastage
    // scale. A zero output answers 0 instead of dividing by it. Sub-assembly costs come in already
    // rounded, so rounding happens once at each bill of the chain.
    const Money result = output == 0 ? 0 : _money(total, wide_product(PERCENT_SCALE, output));
    cache_.remember(bom_id, {.unit_cost = result, .levels_below = levels_below});
    return result;
  }

 private:
  BomCostCache& cache_;
  std::vector<std::int64_t> path_;
};

}  // namespace

BillOfMaterials create_bom(db::Session& db, std::int64_t product_id, const std::vector<BomComponent>& components,
                           const Decimal& output_quantity, const User& user) {
  require_business_products(db, user.business_id, product_id, components);
  if (active_bom(db, user.business_id, product_id)) {
    throw ValueError(fmt::format(
        "product {} already has an active BOM \u2014 use new_bom_version() to change it", product_id));
  }
  return _insert_bom(db, product_id, components, output_quantity, 1, user);
}

BillOfMaterials new_bom_version(db::Session& db, std::int64_t product_id, const std::vector<BomComponent>& components,
                                const Decimal& output_quantity, const User& user) {
  require_business_products(db, user.business_id, product_id, components);
  // Read before the insert: for a product without an active bill, a later read would find the new
  // bill itself and deactivate it. When _insert_bom refuses, the old bill has not been touched.
  const auto replaced = active_bom(db, user.business_id, product_id);
  auto bom = _insert_bom(db, product_id, components, output_quantity, _next_bom_version(db, product_id), user);
  if (replaced) db.execute(kDeactivateBom, user.id, format_utc(utc_now()), replaced->id);
  return bom;
}

BillOfMaterials _insert_bom(db::Session& db, std::int64_t product_id, const std::vector<BomComponent>& components,
                            const Decimal& output_quantity, std::int64_t version, const User& user) {
  if (components.empty()) throw ValueError("a BOM needs at least one component");
  if (output_quantity <= Decimal{}) throw ValueError("output_quantity must be positive");
  const auto component_ids = component_ids_of(components);
  if (std::ranges::find(component_ids, product_id) != component_ids.end()) {
    throw ValueError(fmt::format("cyclic BOM: product {} cannot be its own component", product_id));
  }
  // In a new version the product's old bill is still active here, but the walk refuses on meeting
  // the product and so never reads that bill.
  _check_bom_no_cycle(db, user.business_id, product_id, component_ids, {product_id}, 0);

  const auto version_text = std::to_string(version);
  db.execute(kInsertBom, user.business_id, product_id, version_text, quantity_text(output_quantity), user.id);
  // Read before the items go in, as their inserts move the last row id on.
  const auto bom_id = db.last_insert_rowid();
  for (const auto& component : components) {
    db.execute(kInsertItem, bom_id, component.component_product_id, quantity_text(component.quantity),
               percent_text(component.wastage_percent));
  }
  return {.id = bom_id,
          .business_id = user.business_id,
          .product_id = product_id,
          .version = version_text,
          .output_quantity = output_quantity,
          .is_active = true,
          .created_by = user.id};
}

void _check_bom_no_cycle(db::Session& db, std::int64_t business_id, std::int64_t root_product_id,
                         const std::vector<std::int64_t>& component_ids, std::set<std::int64_t> visited, int depth) {
  // One walk serves the whole call, so levels remembered under one component are reused under the
  // next. visited is this call's own copy, and the level count is dropped because only the
  // refusals matter.
  NestingWalk walk(db, business_id, root_product_id);
  (void)walk.levels_below(component_ids, visited, depth);
}

std::int64_t _next_bom_version(db::Session& db, std::int64_t product_id) {
  // Versions "1", "9", "10" and "draft" give 11: the values are compared as numbers, since as text
  // "9" would sort after "10". Inactive bills count too, so their numbers are not used again.
  std::int64_t highest = 0;
  auto row = db.query(kProductVersions, product_id);
  while (row.next()) {
    if (row.is_null(0)) continue;
    if (const auto version = parse_int64(row.text(0))) highest = std::max(highest, *version);
  }
  return highest + 1;
}

std::optional<BillOfMaterials> find_bom(db::Session& db, std::int64_t business_id, std::int64_t bom_id) {
  auto row = db.query(kSelectBom, bom_id, business_id);
  if (!row.next()) return std::nullopt;
  return bom_from_row(row);
}

std::optional<BillOfMaterials> active_bom(db::Session& db, std::int64_t business_id, std::int64_t product_id) {
  auto row = db.query(kSelectActiveBom, business_id, product_id);
  if (!row.next()) return std::nullopt;
  return bom_from_row(row);
}

std::vector<BomItem> bom_items(db::Session& db, std::int64_t bom_id) {
  std::vector<BomItem> items;
  auto row = db.query(kSelectItemsOfBom, bom_id);
  while (row.next()) items.push_back(bom_item_from_row(row));
  return items;
}

// Takes a snapshot: bills or prices changed afterwards do not show, so a cache must not be kept
// across such a change.
BomCostCache::BomCostCache(db::Session& db, std::int64_t business_id) {
  auto boms = db.query(kSelectBomsOfBusiness, business_id);
  while (boms.next()) {
    auto bom = bom_from_row(boms);
    // Bills arrive by ascending id and try_emplace keeps the first, so the lowest active id wins,
    // as in kSelectActiveBom.
    if (bom.is_active) active_by_product_.try_emplace(bom.product_id, bom.id);
    boms_.emplace(bom.id, std::move(bom));
  }
  auto items = db.query(kSelectItemsOfBusiness, business_id);
  while (items.next()) {
    auto item = bom_item_from_row(items);
    items_[item.bom_id].push_back(std::move(item));
  }
  auto products = db.query("SELECT id, cost_price FROM products WHERE business_id = ?", business_id);
  while (products.next()) cost_prices_.emplace(products.int64(0), products.int64(1));
}

const BillOfMaterials* BomCostCache::bom(std::int64_t bom_id) const {
  const auto it = boms_.find(bom_id);
  return it == boms_.end() ? nullptr : &it->second;
}

const BillOfMaterials* BomCostCache::active_bom(std::int64_t product_id) const {
  const auto it = active_by_product_.find(product_id);
  return it == active_by_product_.end() ? nullptr : bom(it->second);
}

const std::vector<BomItem>& BomCostCache::items(std::int64_t bom_id) const {
  // Static because a reference is returned: the empty list must outlive the call.
  static const std::vector<BomItem> kNone;
  const auto it = items_.find(bom_id);
  return it == items_.end() ? kNone : it->second;
}

Money BomCostCache::cost_price(std::int64_t product_id) const {
  const auto it = cost_prices_.find(product_id);
  return it == cost_prices_.end() ? 0 : it->second;
}

// Null until the bill's roll-up has finished. The pointer stays valid while others are remembered,
// as std::map does not move its entries.
const BomCostCache::Rollup* BomCostCache::known(std::int64_t bom_id) const {
  const auto it = rollups_.find(bom_id);
  return it == rollups_.end() ? nullptr : &it->second;
}

void BomCostCache::remember(std::int64_t bom_id, Rollup rollup) { rollups_.insert_or_assign(bom_id, rollup); }

Money bom_cost_rollup(db::Session& db, std::int64_t bom_id, BomCostCache* cache) {
  // Results stay in the caller's cache, so costing many bills through it works out a shared
  // sub-assembly once. A bill of another business is not in it and is refused as unknown.
  if (cache != nullptr) return CostWalk(*cache).unit_cost(bom_id, 0);
  const auto business_id = db.scalar_int64("SELECT business_id FROM bills_of_materials WHERE id = ?", bom_id);
  if (!business_id) throw ValueError(fmt::format("unknown bom_id: {}", bom_id));
  BomCostCache own(db, *business_id);
  return CostWalk(own).unit_cost(bom_id, 0);
}

}  // namespace tavrio::manufacturing
