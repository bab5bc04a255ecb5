/*
 * Builds the select lists of the manufacturing tables and turns the selected rows back into
 * records. The two halves are tied only by position: a query places the text of a `*_columns`
 * function in its SELECT, and the matching `*_from_row` reads the same columns by offset from
 * `first`. A column added, removed or moved in one list therefore needs the same change in the
 * offsets of its reader. Quantities, percentages and hours are read as text and parsed to Decimal,
 * while costs are read as whole int64 values.
 */
#include "app/modules/manufacturing/tables.hpp"

#include <initializer_list>

#include "app/db/session.hpp"
#include "app/modules/manufacturing/quantities.hpp"

namespace tavrio::manufacturing {

namespace {

// Prefixes each name with the alias and joins them with commas, so alias "i" with "id" and
// "bom_id" gives "i.id, i.bom_id". The names go into the SQL unquoted and unescaped, as does the
// alias.
std::string columns(std::string_view alias, std::initializer_list<std::string_view> names) {
  std::string text;
  for (const auto name : names) {
    // Text is empty only before the first name, since every pass adds at least the dot, so no
    // comma leads or trails the list.
    if (!text.empty()) text += ", ";
    text.append(alias).append(".").append(name);
  }
  return text;
}

}  // namespace

// Only an absent number falls back to the id; a number stored as an empty string is returned as it
// is.
std::string ProductionOrder::reference() const { return order_number.value_or(std::to_string(id)); }

// Seven names, which BOM_COLUMN_COUNT in the header must match.
std::string bom_columns(std::string_view alias) {
  return columns(alias, {"id", "business_id", "product_id", "version", "output_quantity", "is_active", "created_by"});
}

std::string bom_item_columns(std::string_view alias) {
  return columns(alias, {"id", "bom_id", "component_product_id", "quantity", "wastage_percent"});
}

std::string work_centre_columns(std::string_view alias) {
  return columns(alias,
                 {"id", "business_id", "branch_id", "name", "capacity_per_hour", "cost_per_hour", "overhead_percent"});
}

// The length of this list must equal ORDER_COLUMN_COUNT, 14, so that a record selected right after
// an order can be read from that offset.
std::string order_columns(std::string_view alias) {
  return columns(alias, {"id", "business_id", "branch_id", "order_number", "product_id", "bom_id", "quantity_planned",
                         "quantity_produced", "start_date", "end_date", "status", "total_cost", "work_centre_id",
                         "labour_hours"});
}

std::string consumption_columns(std::string_view alias) {
  return columns(alias, {"id", "production_order_id", "product_id", "quantity_planned", "quantity_used", "unit_cost"});
}

std::string output_columns(std::string_view alias) {
  return columns(alias, {"id", "production_order_id", "product_id", "quantity", "batch_number", "expiry_date",
                         "scrap_quantity", "scrap_reason", "unit_cost"});
}

std::string quality_check_columns(std::string_view alias) {
  return columns(alias, {"id", "production_order_id", "check_type", "result", "checked_by", "notes", "checked_at"});
}

BillOfMaterials bom_from_row(const db::Query& row, int first) {
  // With `first` at 14, behind an order's columns, the id is read from column 14 and created_by
  // from column 20.
  return {.id = row.int64(first),
          .business_id = row.int64(first + 1),
          .product_id = row.int64(first + 2),
          .version = row.optional_text(first + 3),
          .output_quantity = stored_decimal(row.text(first + 4)),
          .is_active = row.boolean(first + 5),
          .created_by = row.optional_int64(first + 6)};
}

BomItem bom_item_from_row(const db::Query& row, int first) {
  // An absent wastage stays empty here; counting it as 0 is left to the code that uses the item.
  return {.id = row.int64(first),
          .bom_id = row.int64(first + 1),
          .component_product_id = row.int64(first + 2),
          .quantity = stored_decimal(row.text(first + 3)),
          .wastage_percent = optional_stored_decimal(row.optional_text(first + 4))};
}

WorkCentre work_centre_from_row(const db::Query& row, int first) {
  return {.id = row.int64(first),
          .business_id = row.int64(first + 1),
          .branch_id = row.optional_int64(first + 2),
          .name = row.text(first + 3),
          .capacity_per_hour = optional_stored_decimal(row.optional_text(first + 4)),
          .cost_per_hour = row.int64(first + 5),
          .overhead_percent = optional_stored_decimal(row.optional_text(first + 6))};
}

ProductionOrder order_from_row(const db::Query& row, int first) {
  // Designated initialisers must follow the member order of the struct, so moving a field there
  // means moving it here too.
  return {.id = row.int64(first),
          .business_id = row.int64(first + 1),
          .branch_id = row.optional_int64(first + 2),
          .order_number = row.optional_text(first + 3),
          .product_id = row.int64(first + 4),
          .bom_id = row.optional_int64(first + 5),
          .quantity_planned = stored_decimal(row.text(first + 6)),
          .quantity_produced = stored_decimal(row.text(first + 7)),
          .start_date = row.optional_text(first + 8),
          .end_date = row.optional_text(first + 9),
          .status = row.text(first + 10),
          .total_cost = row.int64(first + 11),
          .work_centre_id = row.optional_int64(first + 12),
          .labour_hours = optional_stored_decimal(row.optional_text(first + 13))};
}

ProductionConsumption consumption_from_row(const db::Query& row, int first) {
  // Planned and used quantities are neighbours of the same type, so swapping their offsets would
  // still compile and silently exchange them.
  return {.id = row.int64(first),
          .production_order_id = row.int64(first + 1),
          .product_id = row.int64(first + 2),
          .quantity_planned = stored_decimal(row.text(first + 3)),
          .quantity_used = stored_decimal(row.text(first + 4)),
          .unit_cost = row.int64(first + 5)};
}

ProductionOutput output_from_row(const db::Query& row, int first) {
  return {.id = row.int64(first),
          .production_order_id = row.int64(first + 1),
          .product_id = row.int64(first + 2),
          .quantity = stored_decimal(row.text(first + 3)),
          .batch_number = row.optional_text(first + 4),
          .expiry_date = row.optional_text(first + 5),
          .scrap_quantity = stored_decimal(row.text(first + 6)),
          .scrap_reason = row.optional_text(first + 7),
          .unit_cost = row.int64(first + 8)};
}

QualityCheck quality_check_from_row(const db::Query& row, int first) {
  // Only the id and the order id are read as required; the other five fields stay empty when their
  // column is null.
  return {.id = row.int64(first),
          .production_order_id = row.int64(first + 1),
          .check_type = row.optional_text(first + 2),
          .result = row.optional_text(first + 3),
          .checked_by = row.optional_int64(first + 4),
          .notes = row.optional_text(first + 5),
          .checked_at = row.optional_text(first + 6)};
}

}  // namespace tavrio::manufacturing
