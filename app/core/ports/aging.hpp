#pragma once
// Supplied by the core itself, reading the sales invoices and the supplier invoices; called by the crm module's
// debtors and creditors ageing reports and the accounting module's export pack.
//
// What customers owe the business and what it owes its suppliers, aged by due date as at a day: the shape the
// accountant's export pack reads, and the customer-and-receivables reports publish.
//
// The debtors ageing reads the open sales invoices, the creditors ageing the open supplier invoices.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/money.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio {

// The buckets by days overdue (the as-of date less the due date), in this order: not yet due, then 1 to 30,
// 31 to 60, 61 to 90, 91 to 120 and more than 120 days.
inline constexpr std::array<std::string_view, 6> AGING_BUCKETS = {"current", "1_30",   "31_60",
                                                                  "61_90",   "91_120", "over_120"};
// How many open customer invoices the debtors ageing lists (its buckets and total cover all of them).
inline constexpr std::int64_t DEBTORS_ROW_LIMIT = 5000;

struct AgingRow {
  std::int64_t invoice_id = 0;
  std::optional<std::string> invoice_number{};
  std::string party_name{};  // the customer or the supplier
  std::chrono::year_month_day due_date{};
  std::int64_t days_overdue = 0;  // never below 0
  Money balance_due = 0;
  std::string bucket{};
};

struct Aging {
  std::chrono::year_month_day as_of{};
  std::vector<AgingRow> rows{};
  std::vector<std::pair<std::string, Money>> buckets{};  // every name of AGING_BUCKETS, in that order
  Money total_outstanding = 0;                           // the sum of the buckets
  std::optional<std::int64_t> row_limit{};               // the cap on the rows, where there is one
};

// The bucket of a number of days overdue.
[[nodiscard]] std::string_view age_bucket(std::int64_t days_overdue);
// Every bucket at 0, in order.
[[nodiscard]] std::vector<std::pair<std::string, Money>> empty_buckets();

// The business's open sales invoices (not voided, something still owed, of every branch and payment status) as
// at the day, each due on its due date or else on its sale date: the oldest DEBTORS_ROW_LIMIT listed (then by
// id), all of them counted in the buckets. A customer is named by its business name, else its contact person; an
// invoice without one is "Walk-in".
[[nodiscard]] Aging debtors_aging(db::Session& db, std::int64_t business_id, std::chrono::year_month_day as_of);
// The business's open supplier invoices as at the day, most overdue first, without a cap.
[[nodiscard]] Aging creditors_aging(db::Session& db, std::int64_t business_id, std::chrono::year_month_day as_of);

}  // namespace tavrio
