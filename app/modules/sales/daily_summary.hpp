#pragma once
// The end-of-day picture of one business day, for the whole business or one branch: what was sold and the VAT on
// it, how the money came in and from whom, returns and voids, the best-selling products and the cash the till
// should hold. It comes as the record, as text lines for a receipt printer and as an A4 PDF. Reads only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/money.hpp"
#include "app/core/reports/report_definition.hpp"
#include "app/modules/sales/sale_window.hpp"
#include "app/modules/sales/tables.hpp"
#include "app/modules/sales/takings.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::sales {

// How many products the summary lists.
inline constexpr std::size_t TOP_PRODUCT_COUNT = 10;

struct ProductTotal {
  std::string product_name{};
  std::string quantity{};  // exact decimal text, "2.500"
  Money amount = 0;
};

struct DailySummary {
  Date date{};
  Money total_sales = 0;
  std::int64_t invoice_count = 0;
  Money vat_collected = 0;
  std::vector<PaymentMethodTotal> by_payment_method{};  // largest amount first
  std::vector<UserTotal> by_user{};                     // largest amount first
  Money cash_received = 0;
  Money cash_refunded = 0;
  Money owner_drawings = 0;
  Money transaction_fees = 0;
  Money cash_expected_in_till = 0;  // TillCash::expected of the three above; may be negative
  std::int64_t returns_count = 0;
  Money returns_amount = 0;
  std::int64_t voids_count = 0;
  Money voids_amount = 0;
  std::vector<ProductTotal> top_products{};  // at most TOP_PRODUCT_COUNT, largest amount first
};

// The summary of the business day (today in the business's zone when none is given), of one branch when given.
// Sales, VAT and the products count the day's invoices by sale date that are not voided; payments, returns,
// drawings and voids count what happened within the day's bounds, whatever invoice they belong to.
[[nodiscard]] DailySummary daily_summary(db::Session& db, std::int64_t business_id,
                                         std::optional<Date> day = std::nullopt,
                                         std::optional<std::int64_t> branch_id = std::nullopt);

// The lines a receipt printer prints; the top products only when there are any.
[[nodiscard]] std::vector<std::string> summary_print_lines(const DailySummary& summary);

// The A4 PDF headed with the business's name; a failure of the writer is a std::runtime_error.
[[nodiscard]] std::string summary_pdf_bytes(const DailySummary& summary, std::string_view business_name);

// The summary as a report result: one member per field, the lists as lists of objects.
[[nodiscard]] ReportResult summary_json(const DailySummary& summary);

}  // namespace tavrio::sales
