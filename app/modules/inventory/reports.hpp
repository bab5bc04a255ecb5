#pragma once
// The inventory module's reports over the stock ledger and the stock positions, and the business's whole stock
// value as one figure.
//
// Stock is valued at the cost it was booked at: a position's booked value, never its quantity at today's
// cost_price. Goods dispatched on a transfer and not yet received belong to no branch's position; the valuation
// of the whole business adds them back at the cost each transfer sent them at, so they never vanish from it.
// Dates people give are business-local days: a window from `date_from` to `date_to` runs from the local start of
// the first day up to, not including, the local start of the day after the last. No report writes anything.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/money.hpp"
#include "app/core/ports/stock_value.hpp"
#include "app/core/reports/report_definition.hpp"
#include "app/modules/inventory/module_reports.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::inventory {

// The whole-business stock value lives beside the core so that the ledger's integrity check reaches it too.
using tavrio::goods_in_transit;
using tavrio::stock_valuation_total;
using tavrio::valuation_unit_cost;
using tavrio::ValuationRow;

inline constexpr std::int64_t STOCK_VALUATION_ROW_LIMIT = 5000;
inline constexpr std::int64_t LOW_STOCK_ROW_LIMIT = 5000;
inline constexpr std::int64_t DEAD_STOCK_ROW_LIMIT = 5000;
inline constexpr std::int64_t STOCK_AGEING_ROW_LIMIT = 5000;
inline constexpr std::int64_t NEGATIVE_STOCK_ROW_LIMIT = 5000;
// The movement history and the adjustment log.
inline constexpr std::int64_t MOVEMENT_LIST_ROW_LIMIT = 500;

inline constexpr std::string_view SALE_MOVEMENT = "sale";
inline constexpr std::int64_t DEAD_STOCK_DAYS = 90;
// How far ahead the expiring-stock report looks, in days.
inline constexpr std::int64_t EXPIRING_STOCK_DAYS = 30;

// An age bucket: stock last received between `from_days` and `to_days` days ago, both included (no upper end
// for the last).
struct AgeingBucket {
  std::string_view key;
  std::int64_t from_days;
  std::optional<std::int64_t> to_days;
};

inline constexpr std::array<AgeingBucket, 5> STOCK_AGEING_BUCKETS = {{
    {"0_30", 0, 30},
    {"31_60", 31, 60},
    {"61_90", 61, 90},
    {"91_180", 91, 180},
    {"over_180", 181, std::nullopt},
}};

// The bucket of an age in days; an age below 0 (a receipt dated after today) is in the first.
[[nodiscard]] std::string_view ageing_bucket(std::int64_t age_days);

struct StockValuation {
  std::vector<ValuationRow> rows{};  // by value, largest first
  Money total_value = 0;             // every position, listed or not, and the goods in transit
};

// The positions of the business (of one branch when given), largest booked value first, at most
// STOCK_VALUATION_ROW_LIMIT of them; without a branch the goods in transit as well.
[[nodiscard]] StockValuation stock_valuation(db::Session& db, std::int64_t business_id,
                                             std::optional<std::int64_t> branch_id = std::nullopt);

// The reports other than the valuation, as the report screens show them.
[[nodiscard]] ReportResult low_stock_report(db::Session& db, std::int64_t business_id,
                                            std::optional<std::int64_t> branch_id);
[[nodiscard]] ReportResult dead_stock_report(db::Session& db, std::int64_t business_id,
                                             std::optional<std::int64_t> branch_id,
                                             std::int64_t days = DEAD_STOCK_DAYS);
// The received batches, of the branch's receipts when one is given, whose expiry date falls on or before today
// (the computer's local date) plus `days` days, those already past included; soonest first, no cap. No quantity
// is kept per batch, so a batch that has sold out is still listed.
[[nodiscard]] ReportResult expiring_stock_report(db::Session& db, std::int64_t business_id,
                                                 std::optional<std::int64_t> branch_id,
                                                 std::int64_t days = EXPIRING_STOCK_DAYS);
[[nodiscard]] ReportResult stock_ageing_report(db::Session& db, std::int64_t business_id,
                                               std::optional<std::int64_t> branch_id);
[[nodiscard]] ReportResult negative_stock_report(db::Session& db, std::int64_t business_id,
                                                 std::optional<std::int64_t> branch_id);
[[nodiscard]] ReportResult stock_movement_history(db::Session& db, std::int64_t business_id,
                                                  const ReportParameters& parameters,
                                                  std::optional<std::int64_t> product_id = std::nullopt);
[[nodiscard]] ReportResult stock_adjustment_log(db::Session& db, std::int64_t business_id,
                                                const ReportParameters& parameters);
[[nodiscard]] ReportResult stock_transfer_log(db::Session& db, std::int64_t business_id,
                                              const ReportParameters& parameters);

// The eight stock reports, in catalogue order.

}  // namespace tavrio::inventory
