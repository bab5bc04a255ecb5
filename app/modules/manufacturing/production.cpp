/*
 * Carries a production order from draft to completed, and turns its bill and recorded consumption
 * into stock movements, a cost and a journal entry. Bill requirements stay exact fractions until
 * they are shown or stored, and material cost stays in thousandths until cost_of rounds it. The
 * recorded consumption rows are what the preview and complete_production cost; the bill supplies
 * only the planned figures beside them. Completion depends on its order of steps: cost the rows,
 * move the components, price the output, then post and close the order. Writes go through the
 * caller's session, so a refusal midway relies on the caller rolling back.
 */
#include "app/modules/manufacturing/production.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/core/organisation/sequences.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/fiscal_periods.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "app/modules/inventory/stock.hpp"
#include "app/modules/manufacturing/boms.hpp"
#include "app/modules/manufacturing/quantities.hpp"

namespace tavrio::manufacturing {

namespace {

using accounting::SystemAccount;

// Stock movements and the journal entry both carry this module key with the order's id, which ties
// them back to the order.
constexpr std::string_view kSourceModule = "manufacturing";
constexpr std::string_view kSourceType = "production_order";

// These strings are built at program start in the order they stand, so kSelectOrder must stay
// above kSelectOwnOrder, which is made from it.
const std::string kSelectOrder = "SELECT " + order_columns() + " FROM production_orders o WHERE o.id = ?";
const std::string kSelectConsumption = "SELECT " + consumption_columns() +
                                       " FROM production_consumption c WHERE c.production_order_id = ? ORDER BY c.id";
const std::string kSelectOwnOrder = kSelectOrder + " AND o.business_id = ?";
const std::string kSelectWorkCentre = "SELECT " + work_centre_columns() +
                                      " FROM work_centres w WHERE w.id = ? AND w.business_id = ?";
constexpr std::string_view kProductName = "SELECT product_name FROM products WHERE id = ?";
constexpr std::string_view kProductOfBusiness = "SELECT 1 FROM products WHERE id = ? AND business_id = ?";

// The stock a quantity is worth as whole thousandths of a unit times a denominator: needed = numerator ÷ denominator.
struct Requirement {
  // The defaults stand for 0 ÷ 1, a requirement of nothing that can still be divided and compared.
  std::int64_t product_id = 0;
  WideInt numerator = 0;
  WideInt denominator = 1;
};

// numerator ÷ denominator to three places, half up.
Decimal to_quantity(WideInt numerator, WideInt denominator) {
  // The numerator is scaled before the division so that the three places survive it: 5 ÷ 3 becomes
  // 5000 ÷ 3, rounds to 1667 thousandths and comes back as 1.667.
  const auto th = narrow_to_int64(divide_rounded_wide(wide_product(numerator, THOUSANDTHS), denominator, Rounding::HalfUp),
                                  "quantity out of range");
  return Decimal::from_millionths(th * (Decimal::kScale / THOUSANDTHS));
}

// Start dates follow accounting's calendar day, while the updated_at stamps are taken from the UTC
// clock.
std::string today_text() { return format_date(accounting::computer_today()); }

// Without a business_id the ownership test is skipped. With one, another business's order gets the
// same sentence as a missing order, so the answer does not reveal that it exists. The test reads
// column index 1, so order_columns() must keep business_id in that place.
ProductionOrder load_order(db::Session& db, std::int64_t order_id, std::optional<std::int64_t> business_id) {
  auto row = db.query(kSelectOrder, order_id);
  if (!row.next() || (business_id && row.int64(1) != *business_id)) {
    throw ValueError(fmt::format("unknown order_id: {}", order_id));
  }
  return order_from_row(row);
}

void require_status(const ProductionOrder& order, std::string_view status) {
  if (order.status != status) {
    throw ValueError(fmt::format("production order {} is {}, not {}", order.id, order.status, status));
  }
}

// The bill's requirement for each item of the order's bill, in item order: item quantity × (1 + wastage ÷ 100) ×
// planned ÷ the bill's output, exact.
std::vector<Requirement> planned_requirements(db::Session& db, const ProductionOrder& order) {
  // The bill is looked up within the order's own business, and an order without a bill ends in the
  // same refusal as one whose bill is not found.
  const auto bom = order.bom_id ? find_bom(db, order.business_id, *order.bom_id) : std::nullopt;
  if (!bom) throw ValueError(fmt::format("production order {} has no valid bom_id", order.id));
  const auto output = thousandths(bom->output_quantity);
  std::vector<Requirement> requirements;
  for (const auto& item : bom_items(db, bom->id)) {
    Requirement requirement{.product_id = item.component_product_id};
    // A bill with an output of 0 keeps the default 0 ÷ 1, so its items need nothing and the
    // division by output never arises.
    if (output != 0) {
      // Wastage is counted in hundredths of a percent on top of the full 100 %. An item of 2 with
      // 5 % wastage, 10 planned and a bill output of 4 gives 2000 × 10500 × 10000 over 1000 ×
      // 10000 × 4000, which is 5.25 units.
      const WideInt wastage = PERCENT_SCALE + (item.wastage_percent ? hundredths(*item.wastage_percent) : 0);
      requirement.numerator =
          wide_product(wide_product(thousandths(item.quantity), wastage), thousandths(order.quantity_planned));
      requirement.denominator = wide_product(wide_product(THOUSANDTHS, PERCENT_SCALE), output);
    }
    requirements.push_back(requirement);
  }
  return requirements;
}

std::vector<ProductionConsumption> consumption_rows(db::Session& db, std::int64_t order_id) {
  std::vector<ProductionConsumption> rows;
  auto row = db.query(kSelectConsumption, order_id);
  while (row.next()) rows.push_back(consumption_from_row(row));
  return rows;
}

// Σ quantity used (thousandths) × unit cost: the exact material cost in thousandths of a shilling.
WideInt exact_material(const std::vector<ProductionConsumption>& rows) {
  // Rows are added before any rounding. Two rows of 0.5 unit at 25 give 12500 + 12500 = 25000
  // thousandths, exactly 25, where rounding each row half up first would give 26.
  WideInt total = 0;
  for (const auto& row : rows) total = wide_sum(total, wide_product(thousandths(row.quantity_used), row.unit_cost));
  return total;
}

// The one cost rule of the preview and of completion: material rounded once; labour at the work centre's rate
// when the order has hours; overhead as a share of the rounded labour.
ProductionCost cost_of(db::Session& db, const ProductionOrder& order, WideInt material_thousandths) {
  ProductionCost cost{.material_cost = _money(material_thousandths, THOUSANDTHS)};
  // Missing hours and 0 hours are treated alike: the work centre is not even looked up, so the
  // order carries neither labour nor overhead.
  const bool has_hours = order.labour_hours && !order.labour_hours->is_zero();
  const auto centre = order.work_centre_id && has_hours ? find_work_centre(db, order.business_id, *order.work_centre_id)
                                                        : std::nullopt;
  if (centre) {
    // Hours in thousandths times the hourly rate: 2.5 hours at 1000 is 2500 × 1000 ÷ 1000 = 2500.
    // An overhead of 12 % then adds 2500 × 1200 ÷ 10000 = 300.
    cost.labour_cost = _money(wide_product(thousandths(*order.labour_hours), centre->cost_per_hour), THOUSANDTHS);
    if (centre->overhead_percent && !centre->overhead_percent->is_zero()) {
      cost.overhead_cost = _money(wide_product(cost.labour_cost, hundredths(*centre->overhead_percent)), PERCENT_SCALE);
    }
  }
  // The total is the sum of the parts already rounded, not a rounding of its own, so the parts
  // shown add up to it and the journal entry can balance.
  cost.total_cost = checked_add(checked_add(cost.material_cost, cost.labour_cost), cost.overhead_cost);
  return cost;
}

void add_line(std::vector<accounting::JournalLineEntry>& lines, db::Session& db, std::int64_t business_id,
              SystemAccount role, Money debit, std::string description) {
  // A negative debit is a credit: the rounding line goes either way.
  const Money credit = debit < 0 ? -debit : 0;
  // The account is resolved when the line is added, so a role without an account stops only an
  // entry that needs that role. An amount of -500 becomes debit 0 and credit 500.
  lines.push_back({.account_id = accounting::resolve_system_account(db, business_id, role),
                   .debit = debit < 0 ? 0 : debit,
                   .credit = credit,
                   .description = std::move(description)});
}

// Answers the quantity the movement actually booked, signed as booked, so that the caller can
// value the ledger from it and not from what it asked for. The order must have a branch: value()
// throws when branch_id is empty.
std::int64_t record_stock(db::Session& db, const ProductionOrder& order, std::int64_t product_id,
                          std::string_view movement_type, std::int64_t quantity_change, Money unit_cost,
                          std::string reason, const User& user) {
  return inventory::record_movement(db,
                                    {.product_id = product_id,
                                     .branch_id = order.branch_id.value(),
                                     .movement_type = std::string(movement_type),
                                     .quantity_change = quantity_change,
                                     .unit_cost = unit_cost,
                                     .reference_module = std::string(kSourceModule),
                                     .reference_id = order.id,
                                     .reason = std::move(reason)},
                                    &user)
      .quantity_change;
}

// Runs before completion writes anything. A missing output is refused like 0 or a negative one,
// and a reason is demanded only when the scrap is above 0.
void validate_completion(const std::optional<Decimal>& output_quantity, const CompletionDetails& details) {
  if (!output_quantity || *output_quantity <= Decimal{}) throw ValueError("output_quantity must be positive");
  const auto scrap = details.scrap_quantity.value_or(Decimal{});
  if (scrap < Decimal{}) throw ValueError("scrap_quantity cannot be negative");
  if (scrap > Decimal{} && !text_or_null(details.scrap_reason.value_or(""))) {
    throw ValueError("Say why the units were scrapped.");
  }
}

}  // namespace

// Here the business is part of the query, and a miss is an empty answer where load_order would
// throw.
std::optional<ProductionOrder> find_order(db::Session& db, std::int64_t business_id, std::int64_t order_id) {
  auto row = db.query(kSelectOwnOrder, order_id, business_id);
  if (!row.next()) return std::nullopt;
  return order_from_row(row);
}

ProductionOrder create_production_order(db::Session& db, std::int64_t product_id, std::int64_t bom_id,
                                        const Decimal& quantity_planned, std::int64_t branch_id, const User& user) {
  if (quantity_planned <= Decimal{}) throw ValueError("quantity must be positive");
  // The bill is searched for in the user's business, so another business's bill and a bill for a
  // different product end in the same refusal.
  const auto bom = find_bom(db, user.business_id, bom_id);
  if (!bom || bom->product_id != product_id) {
    throw ValueError(fmt::format("BOM {} does not exist or does not build product {}", bom_id, product_id));
  }
  // The number is drawn only after the checks, so input refused above does not use one up.
  const auto number = next_number(db, "production_order", branch_id);
  // total_cost is a literal 0 in the statement, so the ninth bound value, user.id, lands in
  // created_by.
  db.execute("INSERT INTO production_orders (business_id, branch_id, order_number, product_id, bom_id, "
             "quantity_planned, quantity_produced, status, total_cost, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?)",
             user.business_id, branch_id, number, product_id, bom_id, quantity_text(quantity_planned),
             quantity_text(Decimal{}), DRAFT, user.id);
  // Reads the new row back so that the caller gets what was stored; no other insert may come
  // between, or the row id would be a different one.
  return load_order(db, db.last_insert_rowid(), user.business_id);
}

std::vector<ComponentShortfall> check_component_availability(db::Session& db, std::int64_t order_id) {
  const auto order = load_order(db, order_id, std::nullopt);
  std::vector<ComponentShortfall> short_lines;
  for (const auto& requirement : planned_requirements(db, order)) {
    const auto available = inventory::current_stock(db, requirement.product_id, order.branch_id.value_or(0));
    // Compares by multiplying the stock up instead of dividing the need, so rounding cannot hide a
    // shortage. For the 5.25 units above, a stock of 5 gives 200 thousand million against 210
    // thousand million, and the difference over the denominator is a shortfall of 0.25. A shortage
    // under half a thousandth is still listed, though its shortfall shows as 0.
    const auto held = wide_product(available, requirement.denominator);
    if (held >= requirement.numerator) continue;
    short_lines.push_back(
        {.component_product_id = requirement.product_id,
         .component_name = db.scalar_text(kProductName, requirement.product_id).value_or("Unknown"),
         .quantity_needed = to_quantity(requirement.numerator, requirement.denominator),
         .quantity_available = available,
         .shortfall = to_quantity(requirement.numerator - held, requirement.denominator)});
  }
  return short_lines;
}

ProductionOrder start_production(db::Session& db, std::int64_t order_id, const User& user) {
  auto order = load_order(db, order_id, user.business_id);
  require_status(order, DRAFT);
  // The loaded copy is changed first and then written from, so the order returned agrees with the
  // row on status and start date; its updated_by and updated_at are still those loaded.
  order.status = IN_PROGRESS;
  order.start_date = today_text();
  db.execute("UPDATE production_orders SET status = ?, start_date = ?, updated_by = ?, updated_at = ? WHERE id = ?",
             order.status, order.start_date, user.id, format_utc(utc_now()), order.id);
  return order;
}

std::vector<ProductionConsumption> record_consumption(db::Session& db, std::int64_t order_id,
                                                      const std::vector<ConsumptionEntry>& entries, const User& user) {
  const auto order = load_order(db, order_id, user.business_id);
  require_status(order, IN_PROGRESS);
  // A component listed twice in the bill takes its later item's requirement.
  std::map<std::int64_t, Decimal> planned;
  for (const auto& requirement : planned_requirements(db, order)) {
    planned.insert_or_assign(requirement.product_id, to_quantity(requirement.numerator, requirement.denominator));
  }
  // The new list replaces the old one whole, and an empty list leaves the order with no
  // consumption, which completion refuses. The bill has been read by now, so an invalid one is
  // refused before this delete. An entry refused further down comes after it, and only the
  // caller's rollback keeps the earlier rows.
  db.execute("DELETE FROM production_consumption WHERE production_order_id = ?", order.id);

  std::vector<ProductionConsumption> rows;
  for (const auto& entry : entries) {
    // A use of 0 is accepted and stored, and it counts as a recorded row when the order is
    // completed.
    if (!entry.quantity_used || *entry.quantity_used < Decimal{}) throw ValueError("quantity_used cannot be negative");
    if (!db.scalar_int64(kProductOfBusiness, entry.component_product_id, order.business_id)) {
      throw ValueError(fmt::format("unknown product_id: {}", entry.component_product_id));
    }
    const auto it = planned.find(entry.component_product_id);
    // A component that is not on the bill is allowed and gets a planned quantity of 0, so an
    // unplanned substitute can still be recorded and costed.
    ProductionConsumption row{.production_order_id = order.id,
                              .product_id = entry.component_product_id,
                              .quantity_planned = it == planned.end() ? Decimal{} : it->second,
                              .quantity_used = *entry.quantity_used};
    // The cost stays 0 until completion writes the cost price of that moment; the preview works
    // out its own.
    db.execute("INSERT INTO production_consumption (production_order_id, product_id, quantity_planned, "
               "quantity_used, unit_cost) VALUES (?, ?, ?, ?, 0)",
               row.production_order_id, row.product_id, quantity_text(row.quantity_planned),
               quantity_text(row.quantity_used));
    row.id = db.last_insert_rowid();
    rows.push_back(row);
  }
  return rows;
}

std::vector<ProductionConsumption> record_consumption(db::Session& db, std::int64_t order_id,
                                                      const std::map<std::int64_t, Decimal>& used_by_component,
                                                      const User& user) {
  // The map gives one row per component in rising product id, and the rows pass through the same
  // replacement and checks as a list.
  std::vector<ConsumptionEntry> entries;
  for (const auto& [component, used] : used_by_component) entries.push_back({component, used});
  return record_consumption(db, order_id, entries, user);
}

ProductionCost calculate_production_cost(db::Session& db, std::int64_t order_id) {
  const auto order = load_order(db, order_id, std::nullopt);
  auto rows = consumption_rows(db, order.id);
  // Current cost prices go only into the rows in memory, so a preview changes nothing stored. An
  // order without consumption has a material cost of 0 but still shows its labour and overhead.
  for (auto& row : rows) row.unit_cost = inventory::weighted_average_cost(db, row.product_id);
  return cost_of(db, order, exact_material(rows));
}

ProductionOutput complete_production(db::Session& db, std::int64_t order_id,
                                     const std::optional<Decimal>& output_quantity, const CompletionDetails& details,
                                     const User& user) {
  auto order = load_order(db, order_id, user.business_id);
  require_status(order, IN_PROGRESS);
  validate_completion(output_quantity, details);
  auto rows = consumption_rows(db, order.id);
  if (rows.empty()) throw ValueError("record_consumption() must be called before completing production");

  // The components leave at their cost price; the inventory account is credited what their movements booked.
  Money consumed_value = 0;
  // Each cost price is read once, before its movement, and that one figure goes to the movement,
  // the consumption row and the ledger value. Stock moves in whole units while the cost uses the
  // exact quantity: if 2.4 units at 100 book a movement of -2, consumed_value grows by 200 and the
  // material cost by 240.
  for (auto& row : rows) {
    row.unit_cost = inventory::weighted_average_cost(db, row.product_id);
    const auto moved = record_stock(db, order, row.product_id, "production_consumption", -whole_units(row.quantity_used),
                                    row.unit_cost, fmt::format("Consumed for production order {}", order.reference()),
                                    user);
    db.execute("UPDATE production_consumption SET unit_cost = ? WHERE id = ?", row.unit_cost, row.id);
    consumed_value = checked_add(consumed_value, checked_mul(-moved, row.unit_cost));
  }
  // Has to follow the loop, which fills in the unit costs that exact_material multiplies by.
  const auto cost = cost_of(db, order, exact_material(rows));

  const auto output = *output_quantity;
  const auto booked_quantity = whole_units(output);
  // The total is spread over the exact output, not the whole units booked: 1000 over 3 units is
  // 1000000 ÷ 3000, or 333 each. Scrap is not in the divisor, so the good units carry its cost.
  const Money unit_cost = _money(wide_product(cost.total_cost, THOUSANDTHS), thousandths(output));
  (void)record_stock(db, order, order.product_id, "production_output", booked_quantity, unit_cost,
                     fmt::format("Produced from order {}", order.reference()), user);

  // Scrap is only noted on the output row; it causes no stock movement and no journal line.
  const auto scrap = details.scrap_quantity.value_or(Decimal{});
  const auto scrap_reason = text_or_null(details.scrap_reason.value_or(""));
  const auto expiry = details.expiry_date ? std::optional(format_date(*details.expiry_date)) : std::nullopt;
  db.execute("INSERT INTO production_output (production_order_id, product_id, quantity, batch_number, expiry_date, "
             "scrap_quantity, scrap_reason, unit_cost) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
             order.id, order.product_id, quantity_text(output), details.batch_number, expiry, quantity_text(scrap),
             scrap_reason, unit_cost);
  const ProductionOutput output_row{.id = db.last_insert_rowid(),
                                    .production_order_id = order.id,
                                    .product_id = order.product_id,
                                    .quantity = output,
                                    .batch_number = details.batch_number,
                                    .expiry_date = expiry,
                                    .scrap_quantity = scrap,
                                    .scrap_reason = scrap_reason,
                                    .unit_cost = unit_cost};

  // Finished goods take what their movement booked; the rounding line takes both the unit cost's remainder and
  // the part of the exact material cost that the whole-unit consumption movements did not book.
  const Money booked_value = checked_mul(booked_quantity, unit_cost);
  // This makes debits equal credits, since it comes to consumed value + labour + overhead - booked
  // value. With material 240, consumed 200, labour 760 and 3 units at 333, it is (1000 - 999) -
  // (240 - 200) = -39. The entry then debits 999 and credits 39 + 200 + 760 = 999.
  const Money rounding = checked_sub(checked_sub(cost.total_cost, booked_value),
                                     checked_sub(cost.material_cost, consumed_value));
  const auto number = order.reference();
  std::vector<accounting::JournalLineEntry> lines;
  // The finished goods line is added whatever its amount; the lines after it are left out when
  // they are 0, so their accounts are not needed then.
  add_line(lines, db, order.business_id, SystemAccount::FINISHED_GOODS_INVENTORY, booked_value,
           "Finished goods: " + number);
  if (rounding != 0) add_line(lines, db, order.business_id, SystemAccount::ROUNDING_DIFFERENCE, rounding,
                              "Rounding on unit cost");
  if (consumed_value != 0) add_line(lines, db, order.business_id, SystemAccount::INVENTORY, -consumed_value,
                                    "Raw materials consumed");
  if (cost.labour_cost != 0) add_line(lines, db, order.business_id, SystemAccount::LABOUR_APPLIED, -cost.labour_cost,
                                      "Labour applied");
  if (cost.overhead_cost != 0) add_line(lines, db, order.business_id, SystemAccount::MANUFACTURING_OVERHEAD_APPLIED,
                                        -cost.overhead_cost, "Overhead applied");
  // Taken once, so the journal entry and the order's end date agree even when midnight passes
  // between them.
  const auto today = accounting::computer_today();
  (void)accounting::post(db, lines,
                         {.source_module = std::string(kSourceModule),
                          .source_id = order.id,
                          .date = today,
                          .description = "Production completed: " + number,
                          .branch_id = order.branch_id,
                          .user_id = user.id,
                          .source_type = std::string(kSourceType)});

  // Closing the order comes after the post, so a ledger refusal throws before it. Once the status
  // is completed, require_status turns away a second completion, which would move the stock and
  // post the value again.
  db.execute("UPDATE production_orders SET status = ?, quantity_produced = ?, end_date = ?, total_cost = ?, "
             "updated_by = ?, updated_at = ? WHERE id = ?",
             COMPLETED, quantity_text(output), format_date(today), cost.total_cost, user.id, format_utc(utc_now()),
             order.id);
  return output_row;
}

QualityCheck record_quality_check(db::Session& db, std::int64_t order_id, const std::string& check_type,
                                  const std::string& result, const std::optional<std::string>& notes,
                                  const User& user) {
  const auto order = load_order(db, order_id, user.business_id);
  // Drafts are refused because nothing has been made yet. The finding leaves the order's status
  // alone, so a fail neither stops nor reopens it.
  if (order.status != IN_PROGRESS && order.status != COMPLETED) {
    throw ValueError(fmt::format("production order {} is {}; quality is checked once work has started", order.id,
                                 order.status));
  }
  if (std::ranges::find(QUALITY_RESULTS, result) == QUALITY_RESULTS.end()) {
    throw ValueError("result must be pass, fail or rework");
  }
  const auto what = text_or_null(check_type);
  if (!what) throw ValueError("Say what was checked.");
  // Notes for which text_or_null gives nothing are stored as null, not as an empty string.
  QualityCheck check{.production_order_id = order.id,
                     .check_type = what,
                     .result = result,
                     .checked_by = user.id,
                     .notes = text_or_null(notes.value_or("")),
                     .checked_at = format_utc(utc_now())};
  db.execute("INSERT INTO quality_checks (production_order_id, check_type, result, checked_by, notes, checked_at) "
             "VALUES (?, ?, ?, ?, ?, ?)",
             check.production_order_id, check.check_type, check.result, check.checked_by, check.notes,
             check.checked_at);
  check.id = db.last_insert_rowid();
  return check;
}

void set_work_centre(db::Session& db, const ProductionOrder& order, std::optional<std::int64_t> work_centre_id,
                     const std::optional<Decimal>& labour_hours, const User& user) {
  // The centre is looked up in the order's business, not the user's.
  if (work_centre_id && !find_work_centre(db, order.business_id, *work_centre_id)) {
    throw ValueError(fmt::format("unknown work_centre_id: {}", *work_centre_id));
  }
  const auto hours = labour_hours ? std::optional(quantity_text(*labour_hours)) : std::nullopt;
  // Both columns are written each time, so an empty argument clears what was there. The stored
  // total_cost is not worked out again, so on a completed order it stays as posted.
  db.execute("UPDATE production_orders SET work_centre_id = ?, labour_hours = ?, updated_by = ?, updated_at = ? "
             "WHERE id = ?",
             work_centre_id, hours, user.id, format_utc(utc_now()), order.id);
}

// A centre of another business looks the same as a missing one; cost_of then charges no labour,
// while set_work_centre refuses.
std::optional<WorkCentre> find_work_centre(db::Session& db, std::int64_t business_id, std::int64_t work_centre_id) {
  auto row = db.query(kSelectWorkCentre, work_centre_id, business_id);
  if (!row.next()) return std::nullopt;
  return work_centre_from_row(row);
}

WorkCentre create_work_centre(db::Session& db, const WorkCentreInput& input, const User& user) {
  const auto name = text_or_null(input.name);
  if (!name) throw ValueError("Give the work centre a name.");
  const auto capacity = input.capacity_per_hour ? std::optional(quantity_text(*input.capacity_per_hour)) : std::nullopt;
  db.execute("INSERT INTO work_centres (business_id, branch_id, name, capacity_per_hour, cost_per_hour, "
             "overhead_percent, created_by) VALUES (?, ?, ?, ?, ?, ?, ?)",
             user.business_id, input.branch_id, *name, capacity, input.cost_per_hour,
             percent_text(input.overhead_percent), user.id);
  // The answer is put together from the input and the new row id without reading the row back; the
  // name is the one text_or_null returned, as stored.
  return {.id = db.last_insert_rowid(),
          .business_id = user.business_id,
          .branch_id = input.branch_id,
          .name = *name,
          .capacity_per_hour = input.capacity_per_hour,
          .cost_per_hour = input.cost_per_hour,
          .overhead_percent = input.overhead_percent};
}

}  // namespace tavrio::manufacturing
