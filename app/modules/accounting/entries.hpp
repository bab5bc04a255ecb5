#pragma once
// Entries a person writes: a manual journal entry, and the prior-period adjustment that corrects an entry of a
// closed period from an open one (the closed period stays closed and the corrected entry is never touched), with
// the report of those adjustments.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/money.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "app/modules/accounting/tables.hpp"

namespace tavrio {
struct User;
}

namespace tavrio::db {
class Session;
}

namespace tavrio::accounting {

// Posts the lines as the user's own entry (origin "accounting" / "manual_entry" / 0). Lines naming an account that
// is not the user's business's are refused as unknown accounts; the ledger's refusals pass through.
JournalEntry post_manual_entry(db::Session& db, std::span<const JournalLineEntry> lines, Date date,
                               std::string_view description, std::optional<std::int64_t> branch_id, const User& user);

// Where and when an adjustment is posted, when not where the corrected entry was and on the business's today.
struct AdjustmentPlacing {
  std::optional<Date> date{};
  std::optional<std::int64_t> branch_id{};
};

// Posts a correction of entry `adjusts_entry_id`, flagged as its adjustment with the trimmed reason. Refuses a
// blank reason, an entry that does not exist or is another business's, and lines naming another business's
// accounts; the date must lie in an open period, which the ledger checks.
JournalEntry post_prior_period_adjustment(db::Session& db, std::span<const JournalLineEntry> lines,
                                          std::int64_t adjusts_entry_id, std::string_view reason, const User& user,
                                          const AdjustmentPlacing& placing = {});

// One prior-period adjustment, with what it corrected.
struct AdjustmentRow {
  std::int64_t entry_id = 0;
  std::optional<Date> entry_date{};
  Money amount = 0;  // the sum of the adjustment's debits
  std::optional<std::string> reason{};
  std::optional<std::int64_t> adjusts_entry_id{};
  std::optional<Date> original_date{};  // nothing when the corrected entry is not found
  std::optional<std::string> original_description{};
  std::optional<std::int64_t> posted_by{};
};

// The business's adjustments dated within the bounds given, newest first.
[[nodiscard]] std::vector<AdjustmentRow> adjustments_report(db::Session& db, std::int64_t business_id,
                                                            std::optional<Date> date_from = std::nullopt,
                                                            std::optional<Date> date_to = std::nullopt);

}  // namespace tavrio::accounting
