/*
 * Stores and reads fixed assets with their categories, assignments, maintenance and disposals.
 * Reads select a fixed column list and build a struct from each row by position. Writes check
 * their input, run their statements and, apart from return_asset, read the stored row back for the
 * caller. An asset starts active with its cost as book value; depreciation lowers that value, and
 * disposal sets it to zero with the status disposed, which rules out a new assignment or a second
 * disposal.
 */
#include "app/modules/assets/register.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/core/organisation/sequences.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "app/modules/assets/depreciation.hpp"

namespace tavrio::assets {

namespace {

using accounting::date_column;
using accounting::date_text;

// The sequence from which register_asset draws asset codes.
constexpr std::string_view kSequenceKey = "asset";
// A life no one gave: neither the asset nor its category.
constexpr std::int64_t kNoLife = -1;

// The order is a contract with asset_from_row, which reads by offset: purchase_cost is read at 8
// and status at 14. A column inserted in the middle shifts every later offset there.
constexpr std::array<std::string_view, 20> kAssetColumns{
    "id",           "business_id",       "branch_id",          "asset_code",      "asset_name",
    "category_id",  "serial_number",     "purchase_date",      "purchase_cost",   "supplier_id",
    "useful_life_years", "salvage_value", "depreciation_method", "current_book_value", "status",
    "location",     "warranty_expiry",   "insurance_expiry",   "grn_id",          "supplier_invoice_id"};
// Read by offset in depreciation_entry_from_row, so the two must change together.
constexpr std::array<std::string_view, 7> kEntryColumns{"id",          "asset_id",         "period",          "amount",
                                                        "accumulated", "book_value_after", "journal_entry_id"};

// This list and the three after it are each read by position in the matching row function below,
// so the order of the names matters here too.
constexpr std::string_view kCategoryColumns =
    "id, business_id, name, default_depreciation_method, default_useful_life_years, default_depreciation_rate, "
    "asset_account_id, depreciation_account_id";
constexpr std::string_view kAssignmentColumns =
    "id, asset_id, employee_id, assigned_at, returned_at, condition_out, condition_in";
constexpr std::string_view kScheduleColumns =
    "id, asset_id, maintenance_type, frequency_days, next_due_date, last_done_date";
constexpr std::string_view kRecordColumns =
    "id, asset_id, maintenance_date, description, cost, performed_by, downtime_hours, next_due_date";
constexpr std::string_view kDisposalColumns =
    "id, asset_id, disposal_date, disposal_type, proceeds, book_value, gain_loss, journal_entry_id";

// With alias "a" the result is "a.id, a.business_id, ...", which keeps names such as id
// unambiguous in a join; with an empty alias the names stay bare.
template <std::size_t N>
std::string joined_columns(const std::array<std::string_view, N>& columns, std::string_view alias) {
  std::string text;
  for (const auto column : columns) {
    if (!text.empty()) text += ", ";
    if (!alias.empty()) text += fmt::format("{}.", alias);
    text += column;
  }
  return text;
}

// The rate is held as text and parsed into a Decimal, so it does not pass through binary floating
// point.
AssetCategory category_from_row(const db::Query& row) {
  const auto rate = row.optional_text(5);
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .name = row.text(2),
          .default_depreciation_method = row.optional_text(3),
          .default_useful_life_years = row.optional_int64(4),
          .default_depreciation_rate = rate ? Decimal::parse(*rate) : std::nullopt,
          .asset_account_id = row.optional_int64(6),
          .depreciation_account_id = row.optional_int64(7)};
}

AssetAssignment assignment_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .asset_id = row.int64(1),
          .employee_id = row.optional_int64(2),
          .assigned_at = row.optional_text(3),
          .returned_at = row.optional_text(4),
          .condition_out = row.optional_text(5),
          .condition_in = row.optional_text(6)};
}

MaintenanceSchedule schedule_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .asset_id = row.int64(1),
          .maintenance_type = row.optional_text(2),
          .frequency_days = row.optional_int64(3),
          .next_due_date = date_column(row, 4),
          .last_done_date = date_column(row, 5)};
}

// downtime_hours is tested for null before it is read, which keeps "not recorded" distinct from 0
// hours.
MaintenanceRecord record_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .asset_id = row.int64(1),
          .maintenance_date = date_column(row, 2),
          .description = row.optional_text(3),
          .cost = row.int64(4),
          .performed_by = row.optional_int64(5),
          .downtime_hours = row.is_null(6) ? std::nullopt : std::optional<double>(row.real(6)),
          .next_due_date = date_column(row, 7)};
}

AssetDisposal disposal_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .asset_id = row.int64(1),
          .disposal_date = date_column(row, 2),
          .disposal_type = row.optional_text(3).value_or(""),
          .proceeds = row.int64(4),
          .book_value = row.int64(5),
          .gain_loss = row.int64(6),
          .journal_entry_id = row.optional_int64(7)};
}

ValueError unknown(std::string_view what, std::int64_t id) { return ValueError(fmt::format("unknown {}: {}", what, id)); }

// Looks only within the user's own business, so an asset of another business gives the same
// "unknown asset_id" error as one that does not exist. The asset operations below rely on this as
// their ownership check.
Asset existing_asset(db::Session& db, std::int64_t asset_id, const User& user) {
  auto asset = find_asset(db, user.business_id, asset_id);
  if (!asset) throw unknown("asset_id", asset_id);
  return *asset;
}

// A missing value passes, as does 0.
void require_not_negative(std::optional<std::int64_t> value, std::string_view field) {
  if (value && *value < 0) throw ValueError(fmt::format("{} cannot be negative", field));
}

// An account that is given must belong to the business; a missing one passes, since a category may
// be created without accounts. dispose_asset insists on both later.
void require_account_of(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> account_id) {
  if (account_id && !accounting::load_account(db, business_id, *account_id)) throw unknown("account_id", *account_id);
}

// Turns empty text into no value, so that optional columns hold NULL and not an empty string.
std::optional<std::string> given(const std::optional<std::string>& text) {
  return text && !text->empty() ? text : std::nullopt;
}

Date today() { return computer_local_date(utc_now()); }

// A null returned_at marks an assignment as open. assign_asset refuses a second open one, so the
// newest is normally the only one.
std::optional<AssetAssignment> open_assignment(db::Session& db, std::int64_t asset_id) {
  auto open = db::rows_of<AssetAssignment>(
      db, assignment_from_row,
      fmt::format("SELECT {} FROM asset_assignments WHERE asset_id = ? AND returned_at IS NULL ORDER BY id DESC "
                  "LIMIT 1",
                  kAssignmentColumns),
      asset_id);
  return open.empty() ? std::nullopt : std::optional(open.front());
}

// Any method other than bank and mobile_money leads to the cash account. dispose_asset has already
// checked the method against CASH_METHODS by then.
accounting::SystemAccount role_of_method(std::string_view method) {
  if (method == "bank") return accounting::SystemAccount::BANK;
  if (method == "mobile_money") return accounting::SystemAccount::MOBILE_MONEY;
  return accounting::SystemAccount::CASH;
}

void require_disposal_choice(std::string_view method, std::string_view disposal_type) {
  if (std::ranges::find(CASH_METHODS, method) == CASH_METHODS.end()) {
    throw ValueError(fmt::format("payment method must be one of ['{}']", fmt::join(CASH_METHODS, "', '")));
  }
  // The message spells the types out by hand, unlike the one above, so a change to DISPOSAL_TYPES
  // needs a change here as well.
  if (std::ranges::find(DISPOSAL_TYPES, disposal_type) == DISPOSAL_TYPES.end()) {
    throw ValueError("disposal_type must be one of sold, scrapped, donated");
  }
}

// The journal lines of a disposal, in the order the entry shows them; they balance in every case.
std::vector<accounting::JournalLineEntry> disposal_lines(db::Session& db, const Asset& asset,
                                                         const AssetCategory& category, Money proceeds,
                                                         std::int64_t proceeds_account) {
  // With cost 1000, book value 400 and proceeds 500, accumulated is 600 and the gain 100: debits
  // of 500 + 600 equal credits of 1000 + 100. With proceeds of 300 the loss of 100 is a debit, and
  // 300 + 600 + 100 equals the cost of 1000.
  const Money accumulated = checked_sub(asset.purchase_cost, asset.current_book_value);
  const Money gain_loss = checked_sub(proceeds, asset.current_book_value);
  const auto& name = asset.asset_name;
  // Resolved only when there is a gain or a loss, so a disposal at exactly book value does not
  // look the account up at all.
  const auto gain_loss_account = [&] {
    return accounting::resolve_system_account(db, asset.business_id,
                                              accounting::SystemAccount::ASSET_DISPOSAL_GAIN_LOSS);
  };
  std::vector<accounting::JournalLineEntry> lines{
      {.account_id = proceeds_account, .debit = proceeds, .description = "Disposal proceeds: " + name}};
  // An asset that was never depreciated has nothing to clear and gets no line. The account is
  // dereferenced here without a test because dispose_asset has made sure that both category
  // accounts are set.
  if (accumulated > 0) {
    lines.push_back({.account_id = *category.depreciation_account_id,
                     .debit = accumulated,
                     .description = "Clear accumulated depreciation: " + name});
  }
  if (gain_loss < 0) {
    lines.push_back({.account_id = gain_loss_account(), .debit = -gain_loss, .description = "Loss on disposal: " + name});
  }
  lines.push_back(
      {.account_id = *category.asset_account_id, .credit = asset.purchase_cost, .description = "Remove asset cost: " + name});
  if (gain_loss > 0) {
    lines.push_back({.account_id = gain_loss_account(), .credit = gain_loss, .description = "Gain on disposal: " + name});
  }
  return lines;
}

}  // namespace

std::string asset_columns(std::string_view alias) { return joined_columns(kAssetColumns, alias); }
std::string depreciation_entry_columns(std::string_view alias) { return joined_columns(kEntryColumns, alias); }

// first is the position of the id column, so a query can select other columns ahead of these. The
// asset columns must then follow one another in the order of kAssetColumns.
Asset asset_from_row(const db::Query& row, int first) {
  return {.id = row.int64(first),
          .business_id = row.int64(first + 1),
          .branch_id = row.optional_int64(first + 2),
          .asset_code = row.optional_text(first + 3),
          .asset_name = row.text(first + 4),
          .category_id = row.optional_int64(first + 5),
          .serial_number = row.optional_text(first + 6),
          .purchase_date = date_column(row, first + 7),
          .purchase_cost = row.int64(first + 8),
          .supplier_id = row.optional_int64(first + 9),
          .useful_life_years = row.optional_int64(first + 10),
          .salvage_value = row.int64(first + 11),
          .depreciation_method = row.optional_text(first + 12),
          .current_book_value = row.int64(first + 13),
          .status = row.text(first + 14),
          .location = row.optional_text(first + 15),
          .warranty_expiry = date_column(row, first + 16),
          .insurance_expiry = date_column(row, first + 17),
          .grn_id = row.optional_int64(first + 18),
          .supplier_invoice_id = row.optional_int64(first + 19)};
}

// Takes the same kind of offset as asset_from_row. A null period is read as empty text.
DepreciationEntry depreciation_entry_from_row(const db::Query& row, int first) {
  return {.id = row.int64(first),
          .asset_id = row.int64(first + 1),
          .period = row.optional_text(first + 2).value_or(""),
          .amount = row.int64(first + 3),
          .accumulated = row.int64(first + 4),
          .book_value_after = row.int64(first + 5),
          .journal_entry_id = row.optional_int64(first + 6)};
}

// Gives nothing both for an unknown id and for an asset of another business.
std::optional<Asset> find_asset(db::Session& db, std::int64_t business_id, std::int64_t asset_id) {
  auto query =
      db.query(fmt::format("SELECT {} FROM assets WHERE id = ? AND business_id = ?", asset_columns()), asset_id,
               business_id);
  if (!query.next()) return std::nullopt;
  return asset_from_row(query);
}

std::optional<AssetCategory> find_category(db::Session& db, std::int64_t business_id, std::int64_t category_id) {
  auto found = db::rows_of<AssetCategory>(
      db, category_from_row,
      fmt::format("SELECT {} FROM asset_categories WHERE id = ? AND business_id = ?", kCategoryColumns), category_id,
      business_id);
  return found.empty() ? std::nullopt : std::optional(found.front());
}

std::vector<AssetCategory> business_categories(db::Session& db, std::int64_t business_id) {
  return db::rows_of<AssetCategory>(
      db, category_from_row,
      fmt::format("SELECT {} FROM asset_categories WHERE business_id = ? ORDER BY name, id", kCategoryColumns),
      business_id);
}

// Includes returned assignments, newest first. It does not check the business, so the caller has
// to have done so; the same holds for the other lists by asset id below.
std::vector<AssetAssignment> asset_assignments(db::Session& db, std::int64_t asset_id) {
  return db::rows_of<AssetAssignment>(
      db, assignment_from_row,
      fmt::format("SELECT {} FROM asset_assignments WHERE asset_id = ? ORDER BY id DESC", kAssignmentColumns),
      asset_id);
}

std::vector<MaintenanceSchedule> asset_schedules(db::Session& db, std::int64_t asset_id) {
  return db::rows_of<MaintenanceSchedule>(
      db, schedule_from_row,
      fmt::format("SELECT {} FROM maintenance_schedule WHERE asset_id = ? ORDER BY id", kScheduleColumns), asset_id);
}

// The id breaks ties between records of the same day, putting the one entered last first.
std::vector<MaintenanceRecord> asset_maintenance(db::Session& db, std::int64_t asset_id) {
  return db::rows_of<MaintenanceRecord>(
      db, record_from_row,
      fmt::format("SELECT {} FROM maintenance_records WHERE asset_id = ? ORDER BY maintenance_date DESC, id DESC",
                  kRecordColumns),
      asset_id);
}

// Periods are written as YYYY-MM with a padded month, so sorting them as text sorts them by time.
std::vector<DepreciationEntry> asset_depreciation(db::Session& db, std::int64_t asset_id) {
  return db::rows_of<DepreciationEntry>(
      db, [](const db::Query& row) { return depreciation_entry_from_row(row); },
      fmt::format("SELECT {} FROM depreciation_entries WHERE asset_id = ? ORDER BY period, id",
                  depreciation_entry_columns()),
      asset_id);
}

std::optional<AssetDisposal> asset_disposal(db::Session& db, std::int64_t asset_id) {
  auto found = db::rows_of<AssetDisposal>(
      db, disposal_from_row,
      fmt::format("SELECT {} FROM asset_disposals WHERE asset_id = ? ORDER BY id LIMIT 1", kDisposalColumns),
      asset_id);
  return found.empty() ? std::nullopt : std::optional(found.front());
}

// All checks come before the insert, so refused input leaves no row behind.
AssetCategory create_asset_category(db::Session& db, std::int64_t business_id, const CategoryInput& input,
                                    const User& user) {
  if (input.name.empty()) throw ValueError("name is required");
  require_not_negative(input.default_useful_life_years, "default_useful_life_years");
  // The same range check that reducing_balance makes, applied on entry because a bad rate would
  // otherwise only show up during a depreciation run, which it stops.
  if (input.default_depreciation_rate) require_reducing_balance_rate(*input.default_depreciation_rate);
  require_account_of(db, business_id, input.asset_account_id);
  require_account_of(db, business_id, input.depreciation_account_id);
  // Stored as text with two decimals, so 12.5 becomes "12.50". The category returned is read back
  // and therefore carries the stored rate, not the one typed.
  const auto rate_text = input.default_depreciation_rate
                             ? std::optional<std::string>(input.default_depreciation_rate->to_fixed(2))
                             : std::nullopt;
  db.execute(
      "INSERT INTO asset_categories (business_id, name, default_depreciation_method, default_useful_life_years, "
      "default_depreciation_rate, asset_account_id, depreciation_account_id, created_by, updated_by) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      business_id, input.name, input.default_depreciation_method.value_or(std::string(STRAIGHT_LINE)),
      input.default_useful_life_years, rate_text, input.asset_account_id, input.depreciation_account_id, user.id,
      user.id);
  return find_category(db, business_id, db.last_insert_rowid()).value();
}

// Life and method are settled now and copied onto the asset, so a later change to the category's
// defaults does not alter a value already stored here.
Asset register_asset(db::Session& db, std::int64_t business_id, const AssetInput& input, const User& user) {
  if (input.asset_name.empty()) throw ValueError("asset_name is required");
  if (input.purchase_cost < 0) throw ValueError("purchase_cost cannot be negative");
  if (input.salvage_value < 0) throw ValueError("salvage_value cannot be negative");
  // Keeps cost minus salvage, the amount to depreciate, from being negative.
  if (input.salvage_value > input.purchase_cost) throw ValueError("salvage_value cannot exceed purchase_cost");
  require_not_negative(input.useful_life_years, "useful_life_years");
  std::optional<AssetCategory> category;
  if (input.category_id) {
    category = find_category(db, business_id, *input.category_id);
    if (!category) throw unknown("category_id", *input.category_id);
  }
  // An explicit 0 is kept and does not fall back to the category. kNoLife cannot collide with a
  // real life, as negative ones are refused here and in create_asset_category; it is turned into
  // NULL in the insert.
  const std::int64_t life = input.useful_life_years.value_or(
      category ? category->default_useful_life_years.value_or(kNoLife) : kNoLife);
  // The asset's own method comes first, then the category's default, then straight line, with
  // empty text counting as missing at both levels.
  const auto method = given(input.depreciation_method)
                          .value_or(given(category ? category->default_depreciation_method : std::nullopt)
                                        .value_or(std::string(STRAIGHT_LINE)));
  // Drawn after the checks, so input refused by them does not use up a number.
  const auto code = next_number(db, std::string(kSequenceKey), input.branch_id);
  // purchase_cost is bound twice, the second time as current_book_value, because nothing has been
  // depreciated yet.
  db.execute(
      "INSERT INTO assets (business_id, branch_id, asset_code, asset_name, category_id, serial_number, purchase_date, "
      "purchase_cost, supplier_id, useful_life_years, salvage_value, depreciation_method, current_book_value, status, "
      "location, warranty_expiry, insurance_expiry, grn_id, supplier_invoice_id, created_by, updated_by) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'active', ?, ?, ?, ?, ?, ?, ?)",
      business_id, input.branch_id, code, input.asset_name, input.category_id, given(input.serial_number),
      date_text(input.purchase_date), input.purchase_cost, input.supplier_id,
      life == kNoLife ? std::nullopt : std::optional(life), input.salvage_value, method,
      input.purchase_cost, given(input.location), date_text(input.warranty_expiry), date_text(input.insurance_expiry),
      input.grn_id, input.supplier_invoice_id, user.id, user.id);
  return find_asset(db, business_id, db.last_insert_rowid()).value();
}

// An asset has one holder at a time: it must be returned before it can be assigned again, even to
// the same employee.
AssetAssignment assign_asset(db::Session& db, std::int64_t asset_id, std::int64_t employee_id,
                             const std::optional<std::string>& condition, const User& user) {
  const auto asset = existing_asset(db, asset_id, user);
  if (asset.status == ASSET_DISPOSED) throw ValueError("a disposed asset cannot be assigned");
  if (const auto open = open_assignment(db, asset_id)) {
    throw ValueError(fmt::format("asset {} is already assigned (assignment #{}) — return it before reassigning",
                                 asset_id, open->id));
  }
  // The employee must belong to the same business as the user, and one from elsewhere is reported
  // as unknown.
  if (!db.scalar_int64("SELECT id FROM employees WHERE id = ? AND business_id = ?", employee_id, user.business_id)) {
    throw unknown("employee_id", employee_id);
  }
  db.execute(
      "INSERT INTO asset_assignments (asset_id, employee_id, assigned_at, condition_out) VALUES (?, ?, ?, ?)",
      asset_id, employee_id, format_utc(utc_now()), given(condition));
  return open_assignment(db, asset_id).value();
}

AssetAssignment return_asset(db::Session& db, std::int64_t asset_id, std::int64_t assignment_id,
                             const std::optional<std::string>& condition, const User& user) {
  (void)existing_asset(db, asset_id, user);
  // Searching only this asset's assignments means that an assignment id belonging to another asset
  // is refused as unknown.
  const auto assignments = asset_assignments(db, asset_id);
  const auto found = std::ranges::find(assignments, assignment_id, &AssetAssignment::id);
  if (found == assignments.end()) throw unknown("assignment_id", assignment_id);
  // Refusing a second return keeps the first return time and condition from being overwritten.
  if (found->returned_at) throw ValueError(fmt::format("assignment {} was already returned", assignment_id));
  // The changed copy supplies both the update and the answer, so the caller sees the very time
  // that was stored without another read.
  auto returned = *found;
  returned.returned_at = format_utc(utc_now());
  returned.condition_in = given(condition);
  db.execute("UPDATE asset_assignments SET returned_at = ?, condition_in = ? WHERE id = ?", returned.returned_at,
             returned.condition_in, assignment_id);
  return returned;
}

// Keeps one schedule per asset and maintenance type. Scheduling "oil change" a second time
// replaces the frequency and due date of the existing row and leaves its last_done_date alone; a
// missing value clears the stored one.
MaintenanceSchedule schedule_maintenance(db::Session& db, std::int64_t asset_id, const std::string& maintenance_type,
                                         std::optional<std::int64_t> frequency_days,
                                         std::optional<Date> next_due_date, const User& user) {
  if (maintenance_type.empty()) throw ValueError("maintenance_type is required");
  (void)existing_asset(db, asset_id, user);
  require_not_negative(frequency_days, "frequency_days");
  const auto existing =
      db.scalar_int64("SELECT id FROM maintenance_schedule WHERE asset_id = ? AND maintenance_type = ? ORDER BY id "
                      "LIMIT 1",
                      asset_id, maintenance_type);
  if (existing) {
    db.execute("UPDATE maintenance_schedule SET frequency_days = ?, next_due_date = ? WHERE id = ?", frequency_days,
               date_text(next_due_date), *existing);
  } else {
    db.execute(
        "INSERT INTO maintenance_schedule (asset_id, maintenance_type, frequency_days, next_due_date) "
        "VALUES (?, ?, ?, ?)",
        asset_id, maintenance_type, frequency_days, date_text(next_due_date));
  }
  // After an update the existing id is used, and the last row id matters only when a row was
  // inserted.
  const auto id = existing.value_or(db.last_insert_rowid());
  const auto schedules = asset_schedules(db, asset_id);
  // The search cannot come up empty, since the row was just written for this asset.
  return *std::ranges::find(schedules, id, &MaintenanceSchedule::id);
}

// Records work done and, when a schedule is named, moves that schedule on. Without one, only the
// record is written and its next due date stays empty.
MaintenanceRecord record_maintenance(db::Session& db, std::int64_t asset_id, const MaintenanceInput& input,
                                     const User& user) {
  (void)existing_asset(db, asset_id, user);
  if (input.cost < 0) throw ValueError("cost cannot be negative");
  if (input.downtime_hours && *input.downtime_hours < 0) throw ValueError("downtime_hours cannot be negative");
  std::optional<MaintenanceSchedule> schedule;
  if (input.schedule_id) {
    // Only this asset's schedules are searched, so work on one asset cannot move the schedule of
    // another.
    const auto schedules = asset_schedules(db, asset_id);
    const auto found = std::ranges::find(schedules, *input.schedule_id, &MaintenanceSchedule::id);
    if (found == schedules.end()) {
      throw ValueError(fmt::format("unknown schedule_id: {} for asset {}", *input.schedule_id, asset_id));
    }
    schedule = *found;
  }
  std::optional<Date> next_due;
  // The next date counts from the day the work was done, not from the old due date: a 30-day
  // schedule serviced on 2024-03-10 is next due on 2024-04-09. A frequency that is missing or 0
  // gives no next date.
  if (schedule && schedule->frequency_days.value_or(0) != 0) {
    next_due = Date{std::chrono::sys_days{input.maintenance_date} + std::chrono::days{*schedule->frequency_days}};
  }
  db.execute(
      "INSERT INTO maintenance_records (asset_id, maintenance_date, description, cost, performed_by, downtime_hours, "
      "next_due_date) VALUES (?, ?, ?, ?, ?, ?, ?)",
      asset_id, date_text(input.maintenance_date), given(input.description), input.cost, input.performed_by,
      input.downtime_hours, date_text(next_due));
  // Read before the schedule update and kept, because the new record is looked up by it at the
  // end.
  const auto record_id = db.last_insert_rowid();
  // For a schedule without a frequency this clears next_due_date, so a one-off job leaves the
  // maintenance badge once it is done.
  if (schedule) {
    db.execute("UPDATE maintenance_schedule SET last_done_date = ?, next_due_date = ? WHERE id = ?",
               date_text(input.maintenance_date), date_text(next_due), schedule->id);
  }
  const auto records = asset_maintenance(db, asset_id);
  return *std::ranges::find(records, record_id, &MaintenanceRecord::id);
}

// Checks everything first, then posts the journal entry, records the disposal and closes the
// asset. The gain or loss is measured against the book value as stored, and no depreciation is run
// here to bring it up to date.
AssetDisposal dispose_asset(db::Session& db, std::int64_t asset_id, Money proceeds, std::string_view method,
                            std::string_view disposal_type, const User& user) {
  require_disposal_choice(method, disposal_type);
  if (proceeds < 0) throw ValueError("proceeds cannot be negative");
  const auto asset = existing_asset(db, asset_id, user);
  if (asset.status == ASSET_DISPOSED) throw ValueError(fmt::format("asset {} has already been disposed", asset_id));
  const auto category =
      asset.category_id ? find_category(db, user.business_id, *asset.category_id) : std::optional<AssetCategory>{};
  // disposal_lines dereferences both accounts, so neither may be missing, even when there is no
  // accumulated depreciation to clear.
  if (!category || !category->asset_account_id || !category->depreciation_account_id) {
    throw ValueError(
        fmt::format("asset {}'s category has no asset_account_id/depreciation_account_id configured", asset_id));
  }
  const auto proceeds_account = accounting::resolve_system_account(db, user.business_id, role_of_method(method));
  const auto lines = disposal_lines(db, asset, *category, proceeds, proceeds_account);
  const auto day = today();
  // Posted before the disposal row is written because that row stores the entry's id.
  const auto entry = accounting::post(
      db, lines,
      {.source_module = std::string(SOURCE_MODULE),
       .source_id = asset_id,
       .date = day,
       .description = fmt::format("Disposal of {} ({})", asset.asset_name, disposal_type),
       .branch_id = asset.branch_id,
       .user_id = user.id,
       .source_type = "asset_disposal"});
  // The same difference that disposal_lines books, so the row agrees with the journal: proceeds of
  // 300 against a book value of 400 give -100, a loss.
  const Money gain_loss = checked_sub(proceeds, asset.current_book_value);
  // Keeps the book value from before the disposal, which the next statement sets to 0 on the asset
  // itself.
  db.execute(
      "INSERT INTO asset_disposals (asset_id, disposal_date, disposal_type, proceeds, book_value, gain_loss, "
      "journal_entry_id) VALUES (?, ?, ?, ?, ?, ?, ?)",
      asset_id, date_text(day), disposal_type, proceeds, asset.current_book_value, gain_loss, entry.id);
  // The disposed status also takes the asset out of later depreciation runs, whose candidate query
  // leaves such assets out.
  db.execute(
      "UPDATE assets SET status = 'disposed', current_book_value = 0, updated_by = ?, updated_at = ? WHERE id = ?",
      user.id, format_utc(utc_now()), asset_id);
  return asset_disposal(db, asset_id).value();
}

}  // namespace tavrio::assets
