#pragma once
// Stock takes: the count of a whole branch.
//
// A stock take is started at a branch with one line per active, stock-tracked product of the business and its
// stock at that moment; lines are counted one scan at a time (a second count of a line is a recount, which
// replaces the first); each count fixes the line's variance against the branch's stock at that moment, since a
// count is the shelf at that moment and a later sale takes its units off shelf and record alike. The variances
// are reviewed valued at the product's cost; the approval, gated by the approval engine with the total variance
// value as its amount, writes one adjustment movement per line that differs and one journal entry for the whole
// count (gains and losses in pairs of their own). A count left "counting" for more than 48 hours becomes "expired"
// when the next one starts at its branch.
//
// Every operation runs in the caller's write transaction and never commits. Refusals are ValueErrors; the
// approval also lets the engine's ApprovalRequired through, and the ledger's refusals (a closed period).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"
#include "app/core/approvals/entity.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::inventory {

inline constexpr int STOCKTAKE_EXPIRY_HOURS = 48;
inline constexpr std::string_view STOCKTAKE_ENTITY = "stocktake";
inline constexpr std::string_view STOCKTAKE_COUNTING = "counting";
inline constexpr std::string_view STOCKTAKE_EXPIRED = "expired";
inline constexpr std::string_view STOCKTAKE_APPROVED = "approved";

struct StockTake {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::int64_t branch_id = 0;
  std::optional<std::string> stocktake_number;
  std::string status;
  std::optional<std::int64_t> started_by;
  std::optional<std::string> started_at;  // UTC
  std::optional<std::string> completed_at;
  std::string created_at;

  // The number, or the id where there is none.
  [[nodiscard]] std::string label() const;
};

struct StockTakeItem {
  std::int64_t id = 0;
  std::int64_t stocktake_id = 0;
  std::int64_t product_id = 0;
  std::int64_t system_quantity = 0;
  std::optional<std::int64_t> counted_quantity;
  std::optional<std::int64_t> variance;
  bool recount_done = false;
};

// One counted line valued at cost, as the variance screen, the approval and the variance notices read it.
struct VarianceRow {
  std::int64_t stocktake_item_id = 0;
  std::int64_t product_id = 0;
  std::string product_name;            // "Unknown" when the product is gone
  std::int64_t system_quantity = 0;    // at the start
  std::int64_t expected_quantity = 0;  // the branch's stock when the line was last counted
  std::int64_t counted_quantity = 0;
  std::int64_t variance = 0;  // counted − expected
  Money unit_cost = 0;        // the product's cost_price now
  Money value_impact = 0;     // |variance| × unit cost
  bool recount_done = false;
  bool needs_recount = false;  // value impact above the business's recount threshold, never recounted
};

// A new stock take of the branch in "counting", numbered STK-{branch code}-{year}-{counter}, started by the user
// now, after the branch's stale ones expire. Refuses while the branch has a counting one.
StockTake start_stocktake(db::Session& db, std::int64_t branch_id, const User& user);

// Every counting stock take of the branch started more than STOCKTAKE_EXPIRY_HOURS ago becomes "expired".
void _expire_stale_stocktakes(db::Session& db, std::int64_t branch_id);

// Counts the product's line: the count, its variance against the branch's stock now and, when the line was
// counted before, the recount flag.
StockTakeItem submit_count(db::Session& db, std::int64_t stocktake_id, std::int64_t product_id,
                           std::int64_t counted_quantity, const User& user);

// The counted lines, highest value impact first (equal values in line order).
[[nodiscard]] std::vector<VarianceRow> stocktake_variance_report(db::Session& db, std::int64_t stocktake_id);

// Asks the approval engine for the total variance value and, once approved (or when no rule asks for sign-off),
// adjusts every line by its variance, posts the whole count's value and marks the stock take approved.
StockTake approve_stocktake(db::Session& db, std::int64_t stocktake_id, const User& user);

// The engine's decision hook: the approval of the request's stock take, by the deciding user.
void _stocktake_approved_in_queue(db::Session& db, const approvals::ApprovalRequest& request, const User& user);

// The "stocktake" entity of the approval engine.
[[nodiscard]] approvals::EntityHandler stocktake_entity();

// ---- Lookups for the screens and the notices

// The business's stock take of that id.
[[nodiscard]] std::optional<StockTake> find_stocktake(db::Session& db, std::int64_t business_id,
                                                      std::int64_t stocktake_id);
// The branch's stock take in "counting", if any.
[[nodiscard]] std::optional<StockTake> counting_stocktake(db::Session& db, std::int64_t branch_id);
// The branch's newest stock takes of any status, newest created first.
[[nodiscard]] std::vector<StockTake> recent_stocktakes(db::Session& db, std::int64_t branch_id, std::int64_t limit);
// The business's stock takes in "counting", by id.
[[nodiscard]] std::vector<StockTake> counting_stocktakes(db::Session& db, std::int64_t business_id);

struct CountProgress {
  std::int64_t counted = 0;
  std::int64_t total = 0;
};
[[nodiscard]] CountProgress count_progress(db::Session& db, std::int64_t stocktake_id);

}  // namespace tavrio::inventory
