#pragma once
// The purchasing module's reports: what was bought from whom, how suppliers performed, where received prices left
// the ordered ones, which orders are still open, every receipt, and which orders fail the three-way match.
//
// Windows are business-local days, from the local start of `date_from` up to, not including, the local start of
// the day after `date_to`, each bound only when given. Quantity × cost sums are exact (worked in thousandths) and
// then cut to whole shillings. No report writes anything.

#include <cstdint>
#include <vector>

#include "app/core/reports/report_definition.hpp"
#include "app/modules/purchasing/module_reports.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::purchasing {

inline constexpr std::int64_t PPV_ROW_LIMIT = 5000;
// Supplier performance looks back this many days when no start is given.
inline constexpr int PERFORMANCE_DEFAULT_DAYS = 365;

[[nodiscard]] ReportResult purchases_by_supplier(db::Session& db, std::int64_t business_id,
                                                 const ReportParameters& parameters);
[[nodiscard]] ReportResult supplier_performance(db::Session& db, std::int64_t business_id,
                                                const ReportParameters& parameters);
[[nodiscard]] ReportResult purchase_price_variance(db::Session& db, std::int64_t business_id,
                                                   const ReportParameters& parameters);
[[nodiscard]] ReportResult outstanding_pos(db::Session& db, std::int64_t business_id);
[[nodiscard]] ReportResult goods_received_log(db::Session& db, std::int64_t business_id,
                                              const ReportParameters& parameters);
[[nodiscard]] ReportResult three_way_match_exceptions(db::Session& db, std::int64_t business_id);

// The six reports, in catalogue order.

}  // namespace tavrio::purchasing
