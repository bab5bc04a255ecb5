/*
 * Picks the one margin policy that applies to a category and judges a margin against it. The SQL
 * does the choosing through its ordering, and the check only compares the result.
 */
#include "app/core/ports/margin_policies.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "app/db/session.hpp"

namespace tavrio {

namespace {

// The category's rows rank before the default rows (category empty); the newest row of the first rank wins.
constexpr std::string_view kSelectPolicy =
    "SELECT id, business_id, category_id, minimum_margin_percent, requires_approval_below FROM margin_policies "
    "WHERE business_id = ?1 AND (category_id IS NULL OR category_id = ?2) "
    "ORDER BY category_id IS NULL, id DESC LIMIT 1";

// Stops with an error on unreadable text, rather than letting a bad row pass as some threshold.
Decimal stored_percent(const std::string& text) {
  const auto value = Decimal::parse(text);
  if (!value) throw std::runtime_error("a stored margin percentage is not a number: " + text);
  return *value;
}

}  // namespace

std::optional<MarginPolicy> find_margin_policy(db::Session& db, std::int64_t business_id,
                                               std::optional<std::int64_t> category_id) {
  // With no category, the comparison with NULL matches nothing, so only default rows remain.
  auto row = db.query(kSelectPolicy, business_id, category_id);
  if (!row.next()) return std::nullopt;
  return MarginPolicy{.id = row.int64(0),
                      .business_id = row.int64(1),
                      .category_id = row.optional_int64(2),
                      .minimum_margin_percent = stored_percent(row.text(3)),
                      .requires_approval_below = stored_percent(row.text(4))};
}

std::string_view check_margin_policy(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> category_id,
                                     const Decimal& margin_percent) {
  const auto policy = find_margin_policy(db, business_id, category_id);
  if (!policy) return MARGIN_OK;
  // With thresholds of 20 and 25 the floor is 25: a margin of 24.99 needs approval, while exactly
  // 25 is ok.
  const auto floor = std::max(policy->minimum_margin_percent, policy->requires_approval_below);
  return margin_percent < floor ? MARGIN_NEEDS_APPROVAL : MARGIN_OK;
}

}  // namespace tavrio
