#pragma once
// Landed costs: charges known at receipt are estimates, each split over the receipt's accepted lines by quantity,
// value or weight and capitalised into the lines' unit cost (the receipt credits an accrual for them); a real bill
// is recorded later as an actual against its estimate, clearing the accrual to payables with the difference to
// purchase price variance. Stock is never restated afterwards. Every amount is whole shillings, and a split always
// sums exactly to its charge.
//
// The operations run in the caller's transaction, flush and never commit; refusals are ValueErrors.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"
#include "app/modules/purchasing/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::purchasing {

inline constexpr std::array<std::string_view, 6> KINDS = {"freight",  "duty",     "insurance",
                                                          "clearing", "handling", "other"};
inline constexpr std::array<std::string_view, 3> METHODS = {"quantity", "value", "weight"};

inline constexpr std::string_view ESTIMATED = "estimated";
inline constexpr std::string_view ACTUAL = "actual";

struct ChargeInput {
  std::string kind{};
  Money amount = 0;
  std::string allocation_method = "value";
  std::optional<std::string> description = std::nullopt;
  std::optional<std::int64_t> supplier_id = std::nullopt;
  std::optional<std::string> reference = std::nullopt;
};

struct LineBasis {
  std::int64_t grn_item_id = 0;
  std::int64_t product_id = 0;
  Decimal quantity{};
  Money value = 0;
  std::optional<Decimal> weight{};  // kilograms per unit
};

struct LandedCostCharge {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::int64_t grn_id = 0;
  std::string kind{};
  std::optional<std::string> description{};
  Money amount = 0;
  std::string allocation_method{};
  std::string status{};
  std::optional<std::int64_t> estimate_id{};
  std::optional<std::int64_t> supplier_id{};
  std::optional<std::string> reference{};
  std::optional<std::int64_t> journal_entry_id{};
};

struct ChargeSummary {
  std::int64_t charge_id = 0;
  std::string kind{};
  std::string method{};
  Money estimated = 0;
  std::optional<Money> actual{};
  std::optional<Money> variance{};
  std::optional<std::string> reference{};
};

struct ReportLine {
  std::int64_t grn_item_id = 0;
  std::int64_t product_id = 0;
  std::string product_name{};
  Decimal quantity{};
  Money supplier_cost = 0;
  Money landed_cost = 0;
  Money landed_unit_cost = 0;
  std::map<std::int64_t, Money> by_charge{};  // estimate id → the line's share
};

struct LandedCostReport {
  std::int64_t grn_id = 0;
  std::vector<ChargeSummary> charges{};
  std::vector<ReportLine> lines{};
  Money total_estimated = 0;
  Money total_actual = 0;
  Money total_variance = 0;
};

// Refuses an unknown kind, an unknown method or a negative amount.
void _validate(const ChargeInput& charge);

// The charge split over the lines by the method: receipt line id → share. Each share is the exact share rounded
// down, and the shillings left go one each to the largest fractional parts (ties: the larger basis, then the lower
// line id); so no share is negative, each is within one shilling of exact, and they sum to the amount.
[[nodiscard]] std::map<std::int64_t, Money> allocate(Money amount, const std::vector<LineBasis>& lines,
                                                     std::string_view method);

// One basis per line with an accepted quantity above 0, in the order given; the products read in one query.
[[nodiscard]] std::vector<LineBasis> line_bases(db::Session& db, const std::vector<GoodsReceivedItem>& lines);

// Records the estimates and their allocations and sets the lines' landed figures (in `lines` too); answers every
// given line's total share. Posts nothing.
std::map<std::int64_t, Money> apply_estimates(db::Session& db, const GoodsReceivedNote& receipt,
                                              std::vector<GoodsReceivedItem>& lines,
                                              const std::vector<ChargeInput>& charges, const User& user);

struct ActualInput {
  std::optional<std::int64_t> estimate_id = std::nullopt;
  std::string kind{};
  Money amount = 0;
  std::optional<std::int64_t> supplier_id = std::nullopt;
  std::optional<std::string> reference = std::nullopt;
  std::optional<std::string> description = std::nullopt;
};

// A real bill for a receipt, posted against the estimate's accrual; stock is not touched.
LandedCostCharge record_actual(db::Session& db, std::int64_t grn_id, const ActualInput& actual, const User& user);

// The receipt's charges (estimates with their actuals, then the actuals that name none) and its lines' shares.
[[nodiscard]] LandedCostReport report(db::Session& db, std::int64_t grn_id);

}  // namespace tavrio::purchasing
