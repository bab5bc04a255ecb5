#pragma once
// Records of the manufacturing tables, their vocabularies and row mapping.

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

namespace tavrio::manufacturing {

// An order is created "draft", started "in_progress" and completed once; nothing moves an order to "cancelled".
inline constexpr std::string_view DRAFT = "draft";
inline constexpr std::string_view IN_PROGRESS = "in_progress";
inline constexpr std::string_view COMPLETED = "completed";
inline constexpr std::array<std::string_view, 4> ORDER_STATUSES = {DRAFT, IN_PROGRESS, COMPLETED, "cancelled"};
inline constexpr std::array<std::string_view, 3> QUALITY_RESULTS = {"pass", "fail", "rework"};

// A recipe: which components, in which quantities, make `output_quantity` units of one product.
struct BillOfMaterials {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::int64_t product_id = 0;
  std::optional<std::string> version;
  Decimal output_quantity = Decimal::from_millionths(Decimal::kScale);
  bool is_active = true;
  std::optional<std::int64_t> created_by;
};

struct BomItem {
  std::int64_t id = 0;
  std::int64_t bom_id = 0;
  std::int64_t component_product_id = 0;
  Decimal quantity;                        // per run of the recipe
  std::optional<Decimal> wastage_percent;  // empty counts as 0
};

struct WorkCentre {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::int64_t> branch_id;
  std::string name;
  std::optional<Decimal> capacity_per_hour;
  Money cost_per_hour = 0;
  std::optional<Decimal> overhead_percent;
};

struct ProductionOrder {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::int64_t> branch_id;
  std::optional<std::string> order_number;
  std::int64_t product_id = 0;
  std::optional<std::int64_t> bom_id;
  Decimal quantity_planned;
  Decimal quantity_produced;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::string status{DRAFT};
  Money total_cost = 0;
  std::optional<std::int64_t> work_centre_id;
  std::optional<Decimal> labour_hours;

  // The number, or the id where there is none.
  [[nodiscard]] std::string reference() const;
};

struct ProductionConsumption {
  std::int64_t id = 0;
  std::int64_t production_order_id = 0;
  std::int64_t product_id = 0;
  Decimal quantity_planned;
  Decimal quantity_used;
  Money unit_cost = 0;
};

struct ProductionOutput {
  std::int64_t id = 0;
  std::int64_t production_order_id = 0;
  std::int64_t product_id = 0;
  Decimal quantity;
  std::optional<std::string> batch_number;
  std::optional<std::string> expiry_date;
  Decimal scrap_quantity;
  std::optional<std::string> scrap_reason;
  Money unit_cost = 0;
};

struct QualityCheck {
  std::int64_t id = 0;
  std::int64_t production_order_id = 0;
  std::optional<std::string> check_type;
  std::optional<std::string> result;
  std::optional<std::int64_t> checked_by;
  std::optional<std::string> notes;
  std::optional<std::string> checked_at;
};

// The columns of each table in the order its *_from_row reads them, for "SELECT <columns> FROM <table> <alias>".
[[nodiscard]] std::string bom_columns(std::string_view alias = "b");
[[nodiscard]] std::string bom_item_columns(std::string_view alias = "i");
[[nodiscard]] std::string work_centre_columns(std::string_view alias = "w");
[[nodiscard]] std::string order_columns(std::string_view alias = "o");
[[nodiscard]] std::string consumption_columns(std::string_view alias = "c");
[[nodiscard]] std::string output_columns(std::string_view alias = "p");
[[nodiscard]] std::string quality_check_columns(std::string_view alias = "q");
inline constexpr int BOM_COLUMN_COUNT = 7;
inline constexpr int ORDER_COLUMN_COUNT = 14;

// The record whose columns start at `first` of the row.
[[nodiscard]] BillOfMaterials bom_from_row(const db::Query& row, int first = 0);
[[nodiscard]] BomItem bom_item_from_row(const db::Query& row, int first = 0);
[[nodiscard]] WorkCentre work_centre_from_row(const db::Query& row, int first = 0);
[[nodiscard]] ProductionOrder order_from_row(const db::Query& row, int first = 0);
[[nodiscard]] ProductionConsumption consumption_from_row(const db::Query& row, int first = 0);
[[nodiscard]] ProductionOutput output_from_row(const db::Query& row, int first = 0);
[[nodiscard]] QualityCheck quality_check_from_row(const db::Query& row, int first = 0);

}  // namespace tavrio::manufacturing
