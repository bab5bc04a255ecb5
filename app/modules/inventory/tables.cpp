/*
 * Turns rows of the product and stock position tables into records and decides which VAT rates the
 * product column can hold. The row readers take columns strictly by position, so their order and
 * that of the column lists in the header must change together. A rate has to be rounded by
 * storable_vat_rate first, since vat_rate_text refuses one that is not.
 */
#include "app/modules/inventory/tables.hpp"

#include <algorithm>
#include <stdexcept>

#include "app/db/session.hpp"

namespace tavrio::inventory {

namespace {

// The VAT rate column keeps five digits, two of them after the point.
constexpr int kVatRatePlaces = 2;
constexpr std::int64_t kMillionthsPerVatRateStep = 10'000;
constexpr Decimal kVatRateCeiling = Decimal::from_millionths(1'000 * Decimal::kScale);

}  // namespace

bool is_movement_type(std::string_view type) { return std::ranges::find(MOVEMENT_TYPES, type) != MOVEMENT_TYPES.end(); }

std::optional<Decimal> storable_vat_rate(const Decimal& rate) {
  // 17.125 is 17,125,000 millionths, or 1712.5 steps, which rounds to 1713 and gives 17.13.
  const WideInt rounded = divide_rounded_wide(rate.millionths(), kMillionthsPerVatRateStep, Rounding::HalfUp) *
                          kMillionthsPerVatRateStep;
  // The range is tested after rounding: 999.995 rounds up to 1000.00 and is refused, while -0.004
  // rounds to 0 and is kept.
  if (rounded < 0 || rounded >= kVatRateCeiling.millionths()) return std::nullopt;
  return Decimal::from_millionths(static_cast<std::int64_t>(rounded));
}

std::optional<std::string> vat_rate_text(const std::optional<Decimal>& rate) {
  if (!rate) return std::nullopt;
  // Rounding must leave the rate unchanged, so 18.005 throws just as -1 does, and no digits are
  // dropped silently.
  if (storable_vat_rate(*rate) != rate) throw std::invalid_argument("not a storable VAT rate: " + rate->to_string());
  return rate->to_fixed(kVatRatePlaces);
}

// A query that selects other columns ahead of the product's passes their count as first.
Product product_from_row(const db::Query& row, int first) {
  Product product;
  int column = first;
  product.id = row.int64(column++);
  product.business_id = row.int64(column++);
  product.sku = row.optional_text(column++);
  product.barcode = row.optional_text(column++);
  product.product_name = row.text(column++);
  product.description = row.optional_text(column++);
  product.category_id = row.optional_int64(column++);
  product.unit_of_measure = row.optional_text(column++);
  product.cost_price = row.int64(column++);
  product.selling_price = row.int64(column++);
  product.wholesale_price = row.int64(column++);
  product.vat_applicable = row.boolean(column++);
  const auto vat_rate = row.optional_text(column++);
  product.vat_rate = vat_rate ? Decimal::parse(*vat_rate) : std::nullopt;
  product.reorder_level = row.optional_int64(column++);
  product.is_active = row.boolean(column++);
  product.track_stock = row.boolean(column++);
  product.image_path = row.optional_text(column++);
  product.efris_commodity_code = row.optional_text(column);
  return product;
}

Inventory inventory_from_row(const db::Query& row, int first) {
  Inventory position;
  int column = first;
  position.id = row.int64(column++);
  position.business_id = row.int64(column++);
  position.branch_id = row.int64(column++);
  position.product_id = row.int64(column++);
  position.quantity = row.int64(column++);
  position.reserved_quantity = row.int64(column++);
  position.booked_value = row.int64(column++);
  position.minimum_stock = row.optional_int64(column++);
  position.maximum_stock = row.optional_int64(column++);
  position.location = row.optional_text(column);
  return position;
}

}  // namespace tavrio::inventory
