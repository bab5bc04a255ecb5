#pragma once
// The fixed-asset register: categories, assets, their hand-out to employees and return, maintenance schedules and
// records, the monthly depreciation run into the ledger and the final disposal.
//
// Registering posts nothing; only the run and the disposal post, through the ledger's `post` in the caller's
// write transaction. Every operation writes in the caller's transaction and never commits; refusals are
// ValueErrors with the sentence a person is shown, and the ledger's own refusals (a closed period, a role
// without an account) pass through unchanged.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"
#include "app/modules/accounting/tables.hpp"

namespace tavrio::db {
class Query;
class Session;
}

namespace tavrio::assets {

using accounting::Date;

inline constexpr std::string_view STRAIGHT_LINE = "straight_line";
inline constexpr std::string_view REDUCING_BALANCE = "reducing_balance";
inline constexpr std::string_view ASSET_ACTIVE = "active";
inline constexpr std::string_view ASSET_DISPOSED = "disposed";
inline constexpr std::string_view SOURCE_MODULE = "assets";

// The payment methods a disposal accepts, in alphabetical order, each with its ledger role's value.
inline constexpr std::array<std::string_view, 3> CASH_METHODS{"bank", "cash", "mobile_money"};
inline constexpr std::array<std::string_view, 3> DISPOSAL_TYPES{"sold", "scrapped", "donated"};

struct AssetCategory {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::string name;
  std::optional<std::string> default_depreciation_method;
  std::optional<std::int64_t> default_useful_life_years;
  std::optional<Decimal> default_depreciation_rate;
  std::optional<std::int64_t> asset_account_id;
  std::optional<std::int64_t> depreciation_account_id;
};

struct Asset {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::int64_t> branch_id;
  std::optional<std::string> asset_code;
  std::string asset_name;
  std::optional<std::int64_t> category_id;
  std::optional<std::string> serial_number;
  std::optional<Date> purchase_date;
  Money purchase_cost = 0;
  std::optional<std::int64_t> supplier_id;
  std::optional<std::int64_t> useful_life_years;
  Money salvage_value = 0;
  std::optional<std::string> depreciation_method;
  Money current_book_value = 0;
  std::string status{ASSET_ACTIVE};
  std::optional<std::string> location;
  std::optional<Date> warranty_expiry;
  std::optional<Date> insurance_expiry;
  std::optional<std::int64_t> grn_id;
  std::optional<std::int64_t> supplier_invoice_id;
};

struct AssetAssignment {
  std::int64_t id = 0;
  std::int64_t asset_id = 0;
  std::optional<std::int64_t> employee_id;
  std::optional<std::string> assigned_at;
  std::optional<std::string> returned_at;
  std::optional<std::string> condition_out;
  std::optional<std::string> condition_in;
};

struct MaintenanceSchedule {
  std::int64_t id = 0;
  std::int64_t asset_id = 0;
  std::optional<std::string> maintenance_type;
  std::optional<std::int64_t> frequency_days;
  std::optional<Date> next_due_date;
  std::optional<Date> last_done_date;
};

struct MaintenanceRecord {
  std::int64_t id = 0;
  std::int64_t asset_id = 0;
  std::optional<Date> maintenance_date;
  std::optional<std::string> description;
  Money cost = 0;
  std::optional<std::int64_t> performed_by;
  std::optional<double> downtime_hours;
  std::optional<Date> next_due_date;
};

struct DepreciationEntry {
  std::int64_t id = 0;
  std::int64_t asset_id = 0;
  std::string period;
  Money amount = 0;
  Money accumulated = 0;
  Money book_value_after = 0;
  std::optional<std::int64_t> journal_entry_id;
};

struct AssetDisposal {
  std::int64_t id = 0;
  std::int64_t asset_id = 0;
  std::optional<Date> disposal_date;
  std::string disposal_type;
  Money proceeds = 0;
  Money book_value = 0;
  Money gain_loss = 0;
  std::optional<std::int64_t> journal_entry_id;
};

// ---- Categories and registration

struct CategoryInput {
  std::string name{};
  std::optional<std::string> default_depreciation_method{};  // "straight_line" when not given
  std::optional<std::int64_t> default_useful_life_years{};
  std::optional<Decimal> default_depreciation_rate{};
  std::optional<std::int64_t> asset_account_id{};
  std::optional<std::int64_t> depreciation_account_id{};
};

// Refuses an empty name ("name is required"), a negative life, a rate outside 0 to under 100 (the run's sentence)
// and an account that is not the business's ("unknown account_id: {id}").
AssetCategory create_asset_category(db::Session& db, std::int64_t business_id, const CategoryInput& input,
                                    const User& user);

struct AssetInput {
  std::optional<std::int64_t> branch_id{};
  std::string asset_name{};
  std::optional<Date> purchase_date{};
  Money purchase_cost = 0;
  std::optional<std::int64_t> category_id{};
  std::optional<std::string> serial_number{};
  std::optional<std::int64_t> supplier_id{};
  std::optional<std::int64_t> useful_life_years{};
  Money salvage_value = 0;
  std::optional<std::string> depreciation_method{};
  std::optional<std::string> location{};
  std::optional<Date> warranty_expiry{};
  std::optional<Date> insurance_expiry{};
  std::optional<std::int64_t> grn_id{};
  std::optional<std::int64_t> supplier_invoice_id{};
};

// A new "active" asset at its cost, numbered "asset" at its branch once every check has passed. The life and the
// method not given come from the category (the method else "straight_line") and are copied onto the asset.
// Refuses, in order: "asset_name is required", "purchase_cost cannot be negative", "salvage_value cannot be
// negative", "salvage_value cannot exceed purchase_cost", "useful_life_years cannot be negative" and
// "unknown category_id: {id}" for a category that is not the business's.
Asset register_asset(db::Session& db, std::int64_t business_id, const AssetInput& input, const User& user);

// ---- Hand-out and maintenance

// Opens an assignment to one of the business's employees; refuses an unknown asset, a disposed one, one already
// out ("asset {id} is already assigned (assignment #{open}) — return it before reassigning") and an employee of
// no one or of another business ("unknown employee_id: {id}").
AssetAssignment assign_asset(db::Session& db, std::int64_t asset_id, std::int64_t employee_id,
                             const std::optional<std::string>& condition, const User& user);

// Closes an open assignment of the asset; one of another asset counts as not there.
AssetAssignment return_asset(db::Session& db, std::int64_t asset_id, std::int64_t assignment_id,
                             const std::optional<std::string>& condition, const User& user);

// Creates the asset's schedule of that type, or replaces the frequency and next due date of the one it has.
MaintenanceSchedule schedule_maintenance(db::Session& db, std::int64_t asset_id, const std::string& maintenance_type,
                                         std::optional<std::int64_t> frequency_days,
                                         std::optional<Date> next_due_date, const User& user);

struct MaintenanceInput {
  Date maintenance_date{};
  std::optional<std::string> description{};
  Money cost = 0;
  std::optional<std::int64_t> performed_by{};
  std::optional<double> downtime_hours{};
  std::optional<std::int64_t> schedule_id{};
};

// Logs maintenance; with a schedule of the asset, its next due date is the maintenance date plus its frequency
// (none without one), written on both the record and the schedule, and its last done date the maintenance date.
MaintenanceRecord record_maintenance(db::Session& db, std::int64_t asset_id, const MaintenanceInput& input,
                                     const User& user);

// ---- Disposal

// Sells, scraps or donates an asset: posts the proceeds, clears its accumulated depreciation and cost and books
// the gain or loss, dated today; the asset becomes "disposed" with a book value of 0.
AssetDisposal dispose_asset(db::Session& db, std::int64_t asset_id, Money proceeds, std::string_view method,
                            std::string_view disposal_type, const User& user);

// ---- Reading

[[nodiscard]] std::optional<Asset> find_asset(db::Session& db, std::int64_t business_id, std::int64_t asset_id);
[[nodiscard]] std::optional<AssetCategory> find_category(db::Session& db, std::int64_t business_id,
                                                         std::int64_t category_id);
// The business's categories, by name.
[[nodiscard]] std::vector<AssetCategory> business_categories(db::Session& db, std::int64_t business_id);
// The asset's rows, in the orders the detail page shows them.
[[nodiscard]] std::vector<AssetAssignment> asset_assignments(db::Session& db, std::int64_t asset_id);  // newest first
[[nodiscard]] std::vector<MaintenanceSchedule> asset_schedules(db::Session& db, std::int64_t asset_id);
[[nodiscard]] std::vector<MaintenanceRecord> asset_maintenance(db::Session& db, std::int64_t asset_id);  // newest first
[[nodiscard]] std::vector<DepreciationEntry> asset_depreciation(db::Session& db, std::int64_t asset_id);  // by period
[[nodiscard]] std::optional<AssetDisposal> asset_disposal(db::Session& db, std::int64_t asset_id);

// Row mapping shared by the readers of the asset tables.
[[nodiscard]] Asset asset_from_row(const db::Query& row, int first_column = 0);
[[nodiscard]] DepreciationEntry depreciation_entry_from_row(const db::Query& row, int first_column = 0);
// The columns asset_from_row reads, in its order, each prefixed by `alias` and a dot when one is given.
[[nodiscard]] std::string asset_columns(std::string_view alias = {});
[[nodiscard]] std::string depreciation_entry_columns(std::string_view alias = {});

}  // namespace tavrio::assets
