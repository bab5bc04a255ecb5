#pragma once
// The manufacturing module's six reports over bills of materials, production orders and work centres. Each reads
// one business's rows across all its branches and answers a list of rows whose fields are the report's columns,
// in order. Quantities are their exact decimal texts ("5.5"); percentages one decimal rounded half to even ("80.0"),
// or nothing where the whole they are taken of is 0. Nothing here writes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/reports/report_definition.hpp"
#include "app/modules/accounting/tables.hpp"
#include "app/modules/manufacturing/module_reports.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::manufacturing {

inline constexpr std::int64_t CONSUMPTION_VARIANCE_ROW_LIMIT = 5000;

// Orders started within the window when a bound is given (an order not yet started then drops out).
struct StartWindow {
  std::optional<accounting::Date> date_from{};
  std::optional<accounting::Date> date_to{};
};

[[nodiscard]] ReportResult production_summary_report(db::Session& db, std::int64_t business_id,
                                                     const std::optional<std::string>& status,
                                                     const StartWindow& window);
// Fails whole, with the refusal's sentence, when one roll-up refuses.
[[nodiscard]] ReportResult bom_cost_analysis_report(db::Session& db, std::int64_t business_id,
                                                    std::optional<std::int64_t> product_id);
[[nodiscard]] ReportResult material_consumption_variance_report(db::Session& db, std::int64_t business_id,
                                                                std::optional<std::int64_t> order_id);
[[nodiscard]] ReportResult production_cost_per_unit_report(db::Session& db, std::int64_t business_id,
                                                           std::optional<std::int64_t> order_id);
[[nodiscard]] ReportResult yield_analysis_report(db::Session& db, std::int64_t business_id,
                                                 std::optional<std::int64_t> order_id);
[[nodiscard]] ReportResult work_centre_utilisation_report(db::Session& db, std::int64_t business_id,
                                                          const StartWindow& window);

}  // namespace tavrio::manufacturing
