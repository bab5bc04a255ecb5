#pragma once
// The sales roll-ups' integrity check: the daily and all-time roll-ups must agree with the invoice lines they sum.
// The full run only, since it groups every line of the business; its fix is the roll-ups' rebuild.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/core/maintenance/integrity.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::sales {

inline constexpr std::string_view SALES_ROLLUP_CHECK = "sales_rollups";
// At most this many differences are listed.
inline constexpr std::size_t LISTED_ROLLUP_DIFFERENCES = 50;

// One offence per difference the reconciliation finds: its day (the text before the first colon), the whole text,
// and the fix.
[[nodiscard]] integrity::CheckResult check_sales_rollups_match_lines(db::Session& db, std::int64_t business_id);

}  // namespace tavrio::sales
