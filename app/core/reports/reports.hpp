#pragma once
// The report engine: the registry of every module's reports, filled once by the application's assembly from the
// module catalogue and only read afterwards, and the persisted copy of it in `report_definitions`.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/reports/report_definition.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio {

// A key no report is registered under: "unknown report_key: {key}".
class UnknownReport : public std::out_of_range {
 public:
  explicit UnknownReport(std::string_view key);
};

// Replaces the registry with these reports, in this order; called by the assembly before serving.
void install_reports(std::vector<ReportSpec> reports);

// The report of a key; UnknownReport for any other.
[[nodiscard]] ReportSpec get_report(std::string_view key);
// Every registered report, in registry order.
[[nodiscard]] std::vector<ReportSpec> all_reports();
// The registry as installed, shared rather than copied: a reader that keeps what it drew from it checks that the
// pointer is still the one installed.
[[nodiscard]] std::shared_ptr<const std::vector<ReportSpec>> installed_reports();
// What the report's own function answers for the business; the engine adds no check (the screens check
// visibility first).
[[nodiscard]] ReportResult run_report(db::Session& db, std::int64_t business_id, std::string_view key,
                                      const ReportParameters& parameters);

// Adds a `report_definitions` row for each registered key that has none, and commits. Existing rows are never
// changed: a report renamed or removed later keeps the row it was seeded with.
void seed_reports(db::Session& db);

}  // namespace tavrio
