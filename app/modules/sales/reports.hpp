#pragma once
// The sales module's reports. Each reads one business's rows (of one branch when given) and answers a list of rows
// whose fields are the report's columns, in order; amounts are whole shillings, quantities exact decimal texts.
// Voided invoices are left out of every revenue figure; only the void report and the price-override log show them.
// Sales count by sale date; payments, voids and returns by the business-local days they happened on. Reads only.

#include <cstdint>
#include <optional>
#include <vector>

#include "app/core/reports/report_definition.hpp"
#include "app/modules/sales/module_reports.hpp"
#include "app/modules/sales/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::sales {

inline constexpr std::int64_t PRODUCT_BREAKDOWN_ROW_LIMIT = 5000;
inline constexpr std::int64_t PRICE_OVERRIDE_ROW_LIMIT = 5000;

// Every report below takes the window from `date_from` and `date_to` (each optional: a missing one sets no bound)
// and the branch from `branch_id` (none: the whole business).
[[nodiscard]] ReportResult sales_by_product(db::Session& db, std::int64_t business_id, const ReportParameters& window);
[[nodiscard]] ReportResult sales_by_category(db::Session& db, std::int64_t business_id,
                                             const ReportParameters& window);
[[nodiscard]] ReportResult sales_by_user(db::Session& db, std::int64_t business_id, const ReportParameters& window);
[[nodiscard]] ReportResult sales_by_payment_method(db::Session& db, std::int64_t business_id,
                                                   const ReportParameters& window);
[[nodiscard]] ReportResult sales_by_branch(db::Session& db, std::int64_t business_id, const ReportParameters& window);
[[nodiscard]] ReportResult profit_margin_by_product(db::Session& db, std::int64_t business_id,
                                                    const ReportParameters& window);
[[nodiscard]] ReportResult hourly_sales_distribution(db::Session& db, std::int64_t business_id,
                                                     const ReportParameters& window);
[[nodiscard]] ReportResult voided_sales(db::Session& db, std::int64_t business_id, const ReportParameters& window);
[[nodiscard]] ReportResult returns_summary(db::Session& db, std::int64_t business_id, const ReportParameters& window);
[[nodiscard]] ReportResult price_override_log(db::Session& db, std::int64_t business_id,
                                              const ReportParameters& window);

// The daily summary of the day (today without one) as the catalogue shows it.
[[nodiscard]] ReportResult report_daily_summary(db::Session& db, std::int64_t business_id, std::optional<Date> date,
                                                std::optional<std::int64_t> branch_id);

// margin ÷ revenue × 100 to one place, halves to even; 0 when there is no revenue.
[[nodiscard]] double margin_percent(Money margin, Money revenue);

}  // namespace tavrio::sales
