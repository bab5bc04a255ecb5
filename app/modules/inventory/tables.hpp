#pragma once
// Records of the product master and the stock ledger, the movement types, and the row mapping of the tables the
// module reads as a whole.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"

namespace tavrio::db {
class Query;
}

namespace tavrio::inventory {

// Every kind of stock change the ledger accepts. Quantities are signed as they reach the branch.
inline constexpr std::array<std::string_view, 12> MOVEMENT_TYPES = {
    "sale",
    "purchase",
    "return_in",
    "return_out",
    "adjustment",
    "transfer_out",
    "transfer_in",
    "job_issue",
    "project_issue",
    "production_consumption",
    "production_output",
    "write_off",
};

[[nodiscard]] bool is_movement_type(std::string_view type);

// The business setting holding the stock-take recount threshold, and its value when unset.
inline constexpr std::string_view RECOUNT_THRESHOLD_SETTING = "inventory.recount_threshold_value";
inline constexpr Money HIGH_VARIANCE_VALUE_THRESHOLD = 50'000;

// A new product's values, as the product form and the importer hand them in. Only the kinds of the values are
// checked: no range, and neither the code nor the barcode is tested for duplicates.
struct ProductCreate {
  std::optional<std::string> sku{};
  std::optional<std::string> barcode{};
  std::string product_name{};
  std::optional<std::string> description{};
  std::optional<std::int64_t> category_id{};
  std::optional<std::string> unit_of_measure{};
  Money cost_price = 0;
  Money selling_price = 0;
  Money wholesale_price = 0;
  bool vat_applicable = true;
  std::optional<Decimal> vat_rate{};  // a percentage with two decimals: 18 means 18 %
  std::optional<std::int64_t> reorder_level{};
  bool is_active = true;
  bool track_stock = true;
  std::optional<std::string> image_path{};
  std::optional<std::string> efris_commodity_code{};
};

// A product as stored.
struct Product : ProductCreate {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
};

struct Category {
  std::int64_t id = 0;
  std::string category_name;
};

struct UnitOfMeasure {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> abbreviation;
};

// The cached stock position of one product at one branch.
struct Inventory {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::int64_t branch_id = 0;
  std::int64_t product_id = 0;
  std::int64_t quantity = 0;
  std::int64_t reserved_quantity = 0;
  Money booked_value = 0;
  std::optional<std::int64_t> minimum_stock;
  std::optional<std::int64_t> maximum_stock;
  std::optional<std::string> location;
};

// One row of the stock ledger (every column but its time).
struct StockMovement {
  std::int64_t id = 0;
  std::int64_t product_id = 0;
  std::optional<std::int64_t> branch_id;
  std::string movement_type;
  std::int64_t quantity_change = 0;
  std::int64_t balance_after = 0;
  Money unit_cost = 0;
  std::optional<std::string> reference_module;
  std::optional<std::int64_t> reference_id;
  std::optional<std::string> reason;
  std::optional<std::int64_t> user_id;
};

// A position at or below its threshold.
struct LowStockItem {
  std::int64_t product_id = 0;
  std::int64_t branch_id = 0;
  std::int64_t quantity = 0;
  std::optional<std::int64_t> minimum_stock;
};

// The product columns in the order product_from_row reads them, for "SELECT <columns> FROM products p".
inline constexpr std::string_view PRODUCT_COLUMNS =
    "p.id, p.business_id, p.sku, p.barcode, p.product_name, p.description, p.category_id, p.unit_of_measure, "
    "p.cost_price, p.selling_price, p.wholesale_price, p.vat_applicable, p.vat_rate, p.reorder_level, p.is_active, "
    "p.track_stock, p.image_path, p.efris_commodity_code";
inline constexpr int PRODUCT_COLUMN_COUNT = 18;

// The position columns in the order inventory_from_row reads them, for "SELECT <columns> FROM inventory i".
inline constexpr std::string_view INVENTORY_COLUMNS =
    "i.id, i.business_id, i.branch_id, i.product_id, i.quantity, i.reserved_quantity, i.booked_value, "
    "i.minimum_stock, i.maximum_stock, i.location";

// The product whose columns start at `first` of the row.
[[nodiscard]] Product product_from_row(const db::Query& row, int first = 0);
[[nodiscard]] Inventory inventory_from_row(const db::Query& row, int first = 0);

// A VAT rate as the product's column keeps it, rounded half up to two decimals; nothing for a rate the column
// cannot hold (below 0, or 1000 and above).
[[nodiscard]] std::optional<Decimal> storable_vat_rate(const Decimal& rate);
// Its stored text ("18.00"); a rate the column cannot hold is the writer's mistake (std::invalid_argument).
[[nodiscard]] std::optional<std::string> vat_rate_text(const std::optional<Decimal>& rate);

}  // namespace tavrio::inventory
