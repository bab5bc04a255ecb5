/*
 * Answers the asset module's reports with read-only SQL, each returned as a JSON array holding one
 * object per row. A report function pairs its SELECT with a column list, and json_rows binds the
 * arguments, steps through the rows and converts the cells through value_of. The list and the
 * SELECT must agree in order, because cells are matched by position alone. MODULE_REPORTS
 * publishes the same functions as specs whose lambdas turn the general report parameters into
 * typed arguments. The reports limit their rows to one business through the assets table, since
 * entries, records and disposals are reached by joining on their asset.
 */
#include "app/modules/assets/reports.hpp"

#include <chrono>
#include <initializer_list>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/db/session.hpp"

namespace tavrio::assets {

namespace {

using nlohmann::ordered_json;

// Chooses the accessor a cell is read with, and so its JSON type. Amounts of money are read as
// Whole and stay integers.
enum class Kind { Text, Whole, Real };

// One output key and how to read its cell. The name is only a view, so it must outlive the query;
// the reports pass string literals.
struct Column {
  std::string_view name;
  // Text is the default, which lets a list write {"status"} and spell out only the numeric
  // columns.
  Kind kind = Kind::Text;
};

// Reads one cell of the current row as JSON.
ordered_json value_of(const db::Query& row, int index, Kind kind) {
  // Tested before the typed reads so that a missing value reaches the reader as JSON null and
  // stays distinct from 0 or an empty text.
  if (row.is_null(index)) return nullptr;
  switch (kind) {
    case Kind::Whole:
      return row.int64(index);
    case Kind::Real:
      return row.real(index);
    case Kind::Text:
      break;
  }
  return row.text(index);
}

// The rows of a query as objects of the columns named, in the order selected.
template <class... Args>
ordered_json json_rows(db::Session& db, std::initializer_list<Column> columns, std::string_view sql,
                       const Args&... args) {
  // Starts as an array, so a query without rows gives [] and not null.
  auto rows = ordered_json::array();
  auto query = db.query(sql, args...);
  while (query.next()) {
    ordered_json row = ordered_json::object();
    int index = 0;
    // The position counts up with the list, so a column added to one side only shifts or mislabels
    // those after it. Selected columns beyond the end of the list are left out of the object,
    // which lets a query select a helper at the end. The ordered JSON type keeps the keys in list
    // order.
    for (const auto& column : columns) row[std::string(column.name)] = value_of(query, index++, column.kind);
    rows.push_back(std::move(row));
  }
  return rows;
}

Date computer_today() { return computer_local_date(utc_now()); }

// The queries compare dates as text, so this format has to match the stored one and sort by year,
// month and day.
std::string day_text(Date day) { return format_date(day); }

// Going through sys_days makes the calendar carry: 2024-01-30 plus 5 days is 2024-02-04. A
// negative count goes back.
Date days_after(Date day, std::int64_t days) { return Date{std::chrono::sys_days{day} + std::chrono::days{days}}; }

// An absent day stays absent, and the query's IS NULL test then lifts that side of the range.
std::optional<std::string> date_bound(const std::optional<Date>& day) {
  return day ? std::optional(day_text(*day)) : std::nullopt;
}

// Fills in what the module's specs share, so a report listed through here belongs to "assets" and
// requires "assets.view". The designated initialisers must follow the order in which ReportSpec
// declares its fields.
ReportSpec asset_report(std::string key, std::string name, std::string description, ReportRun run) {
  return {.key = std::move(key),
          .name = std::move(name),
          .module = "assets",
          .description = std::move(description),
          .required_permission = "assets.view",
          .run = std::move(run)};
}

// The whole days from today to a stored date, negative when it has passed.
constexpr std::string_view kDaysUntil = "CAST(julianday({}) - julianday(?2) AS INTEGER)";

}  // namespace

// An absent branch or status lifts its own filter, so with neither given disposed assets are
// listed too. The left join keeps assets without a category, and a category id belonging to
// another business also shows as 'Uncategorised', because the join compares the business as well.
ReportResult asset_register_report(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> branch_id,
                                   const std::optional<std::string>& status) {
  return json_rows(db,
                   {{"asset_id", Kind::Whole}, {"asset_code"}, {"asset_name"}, {"category"}, {"purchase_date"},
                    {"purchase_cost", Kind::Whole}, {"current_book_value", Kind::Whole}, {"status"}, {"location"}},
                   "SELECT a.id, a.asset_code, a.asset_name, ifnull(c.name, 'Uncategorised'), a.purchase_date, "
                   "a.purchase_cost, a.current_book_value, a.status, a.location FROM assets a "
                   "LEFT JOIN asset_categories c ON c.id = a.category_id AND c.business_id = a.business_id "
                   "WHERE a.business_id = ?1 AND (?2 IS NULL OR a.branch_id = ?2) AND (?3 IS NULL OR a.status = ?3) "
                   "ORDER BY a.asset_name, a.id",
                   business_id, branch_id, status);
}

// The period is matched exactly as text; without one, the entries of all periods are returned,
// grouped by the sort on period.
ReportResult depreciation_schedule_report(db::Session& db, std::int64_t business_id,
                                          const std::optional<std::string>& period) {
  return json_rows(db,
                   {{"asset_id", Kind::Whole}, {"asset_code"}, {"asset_name"}, {"period"}, {"amount", Kind::Whole},
                    {"accumulated", Kind::Whole}, {"book_value_after", Kind::Whole}},
                   "SELECT a.id, a.asset_code, a.asset_name, d.period, d.amount, d.accumulated, d.book_value_after "
                   "FROM depreciation_entries d JOIN assets a ON a.id = d.asset_id WHERE a.business_id = ?1 "
                   "AND (?2 IS NULL OR d.period = ?2) ORDER BY d.period, a.asset_name, d.id",
                   business_id, period);
}

// A null and an empty location both become 'Unspecified' before grouping: two assets worth 300 and
// 200, one of each kind, give one row with count 2 and total 500. Disposed assets are left out.
// first_id is selected last and not named in the list, so it settles ties without appearing in the
// output.
ReportResult assets_by_location_report(db::Session& db, std::int64_t business_id) {
  // Equal totals keep the order in which their first asset was met.
  return json_rows(db, {{"location"}, {"asset_count", Kind::Whole}, {"total_book_value", Kind::Whole}},
                   "SELECT ifnull(nullif(location, ''), 'Unspecified') AS place, count(*), "
                   "sum(current_book_value) AS total, min(id) AS first_id FROM assets "
                   "WHERE business_id = ? AND status <> 'disposed' GROUP BY place ORDER BY total DESC, first_id",
                   business_id);
}

// An assignment counts as current while returned_at is null. The inner join on employees drops
// assignments that name no employee, and a null first or last name makes the joined name null.
ReportResult assets_by_employee_report(db::Session& db, std::int64_t business_id) {
  return json_rows(db,
                   {{"employee_number"}, {"employee_name"}, {"asset_code"}, {"asset_name"}, {"assigned_at"},
                    {"condition_out"}},
                   "SELECT e.employee_number, e.first_name || ' ' || e.last_name, a.asset_code, a.asset_name, "
                   "aa.assigned_at, aa.condition_out FROM asset_assignments aa "
                   "JOIN assets a ON a.id = aa.asset_id JOIN employees e ON e.id = aa.employee_id "
                   "WHERE a.business_id = ? AND aa.returned_at IS NULL "
                   "ORDER BY e.last_name, e.first_name, aa.id",
                   business_id);
}

// There is no lower limit, so overdue schedules are listed with a negative days_until. With today
// 2024-03-10 and 30 days, the limit is 2024-04-09 inclusive, and a schedule due 2024-03-08 shows
// -2. Today must stay the second argument, because kDaysUntil refers to it as ?2.
ReportResult maintenance_due_report(db::Session& db, std::int64_t business_id, std::int64_t days, Date today) {
  return json_rows(db,
                   {{"asset_code"}, {"asset_name"}, {"maintenance_type"}, {"next_due_date"},
                    {"days_until", Kind::Whole}},
                   fmt::format("SELECT a.asset_code, a.asset_name, s.maintenance_type, s.next_due_date, {} "
                               "FROM maintenance_schedule s JOIN assets a ON a.id = s.asset_id "
                               "WHERE a.business_id = ?1 AND s.next_due_date IS NOT NULL AND s.next_due_date <= ?3 "
                               "ORDER BY s.next_due_date, s.id",
                               fmt::format(kDaysUntil, "s.next_due_date")),
                   business_id, day_text(today), day_text(days_after(today, days)));
}

// Both ends are inclusive and either may be absent. A record without a date appears only when
// neither is given, since comparing null with a bound is never true in SQL.
ReportResult maintenance_cost_history_report(db::Session& db, std::int64_t business_id, std::optional<Date> date_from,
                                             std::optional<Date> date_to) {
  return json_rows(db,
                   {{"asset_code"}, {"asset_name"}, {"maintenance_date"}, {"description"}, {"cost", Kind::Whole},
                    {"downtime_hours", Kind::Real}},
                   "SELECT a.asset_code, a.asset_name, m.maintenance_date, m.description, m.cost, m.downtime_hours "
                   "FROM maintenance_records m JOIN assets a ON a.id = m.asset_id WHERE a.business_id = ?1 "
                   "AND (?2 IS NULL OR m.maintenance_date >= ?2) AND (?3 IS NULL OR m.maintenance_date <= ?3) "
                   "ORDER BY m.maintenance_date DESC, m.id DESC",
                   business_id, date_bound(date_from), date_bound(date_to));
}

// The year 2024 becomes 2024-01-01 to 2024-12-31, both inclusive, padded to four digits so that
// the text comparison holds. The two bounds are present or absent together, which is why the query
// tests only ?2. Undated disposals appear only without a year.
ReportResult disposal_summary_report(db::Session& db, std::int64_t business_id, std::optional<int> year) {
  const auto first = year ? std::optional(fmt::format("{:04}-01-01", *year)) : std::nullopt;
  const auto last = year ? std::optional(fmt::format("{:04}-12-31", *year)) : std::nullopt;
  return json_rows(db,
                   {{"asset_code"}, {"asset_name"}, {"disposal_date"}, {"disposal_type"}, {"proceeds", Kind::Whole},
                    {"book_value", Kind::Whole}, {"gain_loss", Kind::Whole}},
                   "SELECT a.asset_code, a.asset_name, d.disposal_date, d.disposal_type, d.proceeds, d.book_value, "
                   "d.gain_loss FROM asset_disposals d JOIN assets a ON a.id = d.asset_id WHERE a.business_id = ?1 "
                   "AND (?2 IS NULL OR d.disposal_date BETWEEN ?2 AND ?3) ORDER BY d.disposal_date DESC, d.id DESC",
                   business_id, first, last);
}

// An asset gives up to two rows, one for each date it has within the limit, and dates already past
// stay in with a negative days_until. Sorting by id before rank keeps both rows of an asset
// together when they share a day. The union takes its column names from the first SELECT, so the
// second needs no aliases.
ReportResult expiries_report(db::Session& db, std::int64_t business_id, std::int64_t days, Date today) {
  // One row per kind; on the same day the insurance row comes first.
  return json_rows(
      db, {{"asset_code"}, {"asset_name"}, {"kind"}, {"expiry_date"}, {"days_until", Kind::Whole}},
      fmt::format("SELECT asset_code, asset_name, kind, expiry, {} FROM ("
                  "SELECT id, asset_code, asset_name, 'insurance' AS kind, 0 AS rank, insurance_expiry AS expiry "
                  "FROM assets WHERE business_id = ?1 AND status <> 'disposed' UNION ALL "
                  "SELECT id, asset_code, asset_name, 'warranty', 1, warranty_expiry FROM assets "
                  "WHERE business_id = ?1 AND status <> 'disposed') "
                  "WHERE expiry IS NOT NULL AND expiry <= ?3 ORDER BY expiry, id, rank",
                  fmt::format(kDaysUntil, "expiry")),
      business_id, day_text(today), day_text(days_after(today, days)));
}

// The keys and lambdas through which the reports are run by name. Parameters a lambda does not
// pass on have no effect on its report.
const std::vector<ReportSpec> MODULE_REPORTS = {
    asset_report("asset_register", "Asset Register", "Every asset with its current book value and status.",
                 [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                   // A branch id of 0 means no branch was chosen; passed on as it is, it would
                   // match only assets stored with branch 0.
                   const auto branch =
                       parameters.branch_id && *parameters.branch_id != 0 ? parameters.branch_id : std::nullopt;
                   return asset_register_report(db, business_id, branch, std::nullopt);
                 }),
    asset_report("depreciation_schedule", "Depreciation Schedule",
                 "Depreciation entries, optionally filtered to one period.",
                 [](db::Session& db, std::int64_t business_id, const ReportParameters&) {
                   return depreciation_schedule_report(db, business_id, std::nullopt);
                 }),
    asset_report("assets_by_location", "Assets by Location", "Asset count and total book value per location.",
                 [](db::Session& db, std::int64_t business_id, const ReportParameters&) {
                   return assets_by_location_report(db, business_id);
                 }),
    asset_report("assets_by_employee", "Assets by Employee", "Every asset currently assigned, by employee.",
                 [](db::Session& db, std::int64_t business_id, const ReportParameters&) {
                   return assets_by_employee_report(db, business_id);
                 }),
    asset_report("maintenance_due", "Maintenance Due", "Maintenance schedules due within N days.",
                 [](db::Session& db, std::int64_t business_id, const ReportParameters&) {
                   // The clock is read inside the lambda, so the window moves with the day of each
                   // run and is not fixed when this list is built.
                   return maintenance_due_report(db, business_id, MAINTENANCE_DUE_DAYS, computer_today());
                 }),
    asset_report("maintenance_cost_history", "Maintenance Cost History", "Every maintenance record and its cost.",
                 [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                   return maintenance_cost_history_report(db, business_id, parameters.date_from, parameters.date_to);
                 }),
    asset_report("disposal_summary", "Disposal Summary", "Every disposal, proceeds, book value, and gain/loss.",
                 [](db::Session& db, std::int64_t business_id, const ReportParameters&) {
                   // No year is given, so undated disposals are included.
                   return disposal_summary_report(db, business_id, std::nullopt);
                 }),
    asset_report("insurance_and_warranty_expiries", "Insurance and Warranty Expiries",
                 "Assets whose insurance or warranty expires within N days.",
                 [](db::Session& db, std::int64_t business_id, const ReportParameters&) {
                   // As with maintenance, today is taken at the time of the run.
                   return expiries_report(db, business_id, EXPIRY_DAYS, computer_today());
                 }),
};

}  // namespace tavrio::assets
