#pragma once
// Supplied by the core itself, over the margin-policy table; called by the sales, quotations and costing modules.
//
// Margin policies: for one product category, or for the whole business, the lowest gross margin the business
// accepts and a threshold below which a costed price needs sign-off. The sale, quotations and the cost calculator
// all choose a policy by the one rule here, so the table lives with the core rather than with any one of them.
//
// Margin is profit divided by selling price, as a percentage; never profit divided by cost (that is mark-up).
// Nothing in the system writes the table yet: a business's rows are read as they are found.

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/base/decimal.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio {

struct MarginPolicy {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::int64_t> category_id;  // nothing: the business-wide default
  Decimal minimum_margin_percent{};
  Decimal requires_approval_below{};
};

inline constexpr std::string_view MARGIN_OK = "ok";
inline constexpr std::string_view MARGIN_NEEDS_APPROVAL = "needs_approval";

// The one policy that governs the category at the business: the category's own newest row (highest id), else the
// business's newest default row; without a category only the default rows count. A policy governs its own category
// only, never its sub-categories. Nothing when no row applies.
[[nodiscard]] std::optional<MarginPolicy> find_margin_policy(db::Session& db, std::int64_t business_id,
                                                             std::optional<std::int64_t> category_id);

// The cost calculator's verdict on a margin: "needs_approval" when it lies strictly below the larger of the chosen
// policy's two thresholds, compared exactly; "ok" otherwise and when no policy applies. Reads only.
[[nodiscard]] std::string_view check_margin_policy(db::Session& db, std::int64_t business_id,
                                                   std::optional<std::int64_t> category_id,
                                                   const Decimal& margin_percent);

}  // namespace tavrio
