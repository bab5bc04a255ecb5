#pragma once
// The asset module's eight read-only reports. Each covers one business's assets and answers a list of rows;
// "today" is the computer's date, passed in so that the windows can be tested. The register and the depreciation
// schedule carry each asset's id, since asset codes need not be unique (the accountant's export pack matches the
// two by it).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/reports/report_definition.hpp"
#include "app/modules/assets/module_reports.hpp"
#include "app/modules/assets/register.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::assets {

inline constexpr std::int64_t MAINTENANCE_DUE_DAYS = 30;
inline constexpr std::int64_t EXPIRY_DAYS = 60;

[[nodiscard]] ReportResult asset_register_report(db::Session& db, std::int64_t business_id,
                                                 std::optional<std::int64_t> branch_id,
                                                 const std::optional<std::string>& status);
[[nodiscard]] ReportResult depreciation_schedule_report(db::Session& db, std::int64_t business_id,
                                                        const std::optional<std::string>& period);
[[nodiscard]] ReportResult assets_by_location_report(db::Session& db, std::int64_t business_id);
[[nodiscard]] ReportResult assets_by_employee_report(db::Session& db, std::int64_t business_id);
[[nodiscard]] ReportResult maintenance_due_report(db::Session& db, std::int64_t business_id, std::int64_t days,
                                                  Date today);
[[nodiscard]] ReportResult maintenance_cost_history_report(db::Session& db, std::int64_t business_id,
                                                           std::optional<Date> date_from, std::optional<Date> date_to);
[[nodiscard]] ReportResult disposal_summary_report(db::Session& db, std::int64_t business_id,
                                                   std::optional<int> year);
[[nodiscard]] ReportResult expiries_report(db::Session& db, std::int64_t business_id, std::int64_t days, Date today);

}  // namespace tavrio::assets
