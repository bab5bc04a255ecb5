#pragma once
// The customer and receivables reports: one customer's statement and purchase history, what customers owe and what
// the business owes its suppliers aged by due date, customers who stopped buying and customers over their credit
// limit. Customers and balances are business-wide, so none of them narrows to a branch. "Today" is the computer's
// calendar date. Reads only.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/core/ports/aging.hpp"
#include "app/core/reports/report_definition.hpp"
#include "app/modules/crm/module_reports.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::crm {

using Date = std::chrono::year_month_day;

inline constexpr std::int64_t DORMANT_ROW_LIMIT = 5000;
inline constexpr std::int64_t CREDIT_EXCEPTIONS_ROW_LIMIT = 5000;
inline constexpr std::int64_t DEFAULT_DORMANT_DAYS = 90;

// The customer's invoices and payments of the period (by default from the first of this month to today) with its
// balance today. A customer of another business, or none, is refused with "unknown customer_id: {id}" (or, without
// one, a sentence asking for a customer).
[[nodiscard]] ReportResult customer_statement_report(db::Session& db, std::int64_t business_id,
                                                     std::optional<std::int64_t> customer_id,
                                                     std::optional<Date> date_from = std::nullopt,
                                                     std::optional<Date> date_to = std::nullopt);
// Every invoice of the customer that is not voided, newest sale first, with its number of lines; refused as above.
[[nodiscard]] ReportResult customer_purchase_history(db::Session& db, std::int64_t business_id,
                                                     std::optional<std::int64_t> customer_id);
// The ageings as report results (as at today without a day).
[[nodiscard]] ReportResult debtors_aging_report(db::Session& db, std::int64_t business_id,
                                                std::optional<Date> as_of = std::nullopt);
[[nodiscard]] ReportResult creditors_aging_report(db::Session& db, std::int64_t business_id,
                                                  std::optional<Date> as_of = std::nullopt);
// Customers whose latest invoice (not voided) is older than `days` days; those who never bought are not listed.
// Oldest latest purchase first, at most DORMANT_ROW_LIMIT.
[[nodiscard]] ReportResult dormant_customers(db::Session& db, std::int64_t business_id,
                                             std::int64_t days = DEFAULT_DORMANT_DAYS);
// Active customers with a credit limit (above 0) whose open invoices owe more than it, by the excess, largest first;
// at most CREDIT_EXCEPTIONS_ROW_LIMIT. Every open invoice counts here, whatever its payment status.
[[nodiscard]] ReportResult credit_limit_exceptions(db::Session& db, std::int64_t business_id);

}  // namespace tavrio::crm
