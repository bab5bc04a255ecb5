/*
 * Posts journal entries written by hand and reads the adjustments among them back for a report.
 * Both posting functions check the lines' accounts against the business first, then hand the lines
 * to post() with an origin that tells a manual entry from an adjustment. The is_adjustment flag
 * and adjusts_entry_id set on an adjustment are what the report's query later filters and joins
 * on. No function here commits, so the caller ends the transaction.
 */
#include "app/modules/accounting/entries.hpp"

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/access/tables.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/accounts.hpp"

namespace tavrio::accounting {

namespace {

// Adjustments of the business within optional bounds (?2, ?3), newest first, with the entry each corrects.
constexpr std::string_view kAdjustments =
    "SELECT je.id, je.entry_date, (SELECT ifnull(sum(debit), 0) FROM journal_lines WHERE entry_id = je.id), "
    "je.adjustment_reason, je.adjusts_entry_id, original.entry_date, original.description, je.posted_by "
    "FROM journal_entries je "
    "LEFT JOIN journal_entries original ON original.id = je.adjusts_entry_id AND original.business_id = je.business_id "
    "WHERE je.business_id = ?1 AND je.is_adjustment = 1 AND (?2 IS NULL OR je.entry_date >= ?2) "
    "AND (?3 IS NULL OR je.entry_date <= ?3) ORDER BY je.entry_date DESC, je.id DESC";

// Column numbers follow the select list of kAdjustments, so the two must change together. Columns
// 5 and 6 come from the left join and are null when the corrected entry isn't found within the
// same business.
AdjustmentRow adjustment_from_row(const db::Query& row) {
  return {.entry_id = row.int64(0),
          .entry_date = date_column(row, 1),
          .amount = row.int64(2),
          .reason = row.optional_text(3),
          .adjusts_entry_id = row.optional_int64(4),
          .original_date = date_column(row, 5),
          .original_description = row.optional_text(6),
          .posted_by = row.optional_int64(7)};
}

}  // namespace

JournalEntry post_manual_entry(db::Session& db, std::span<const JournalLineEntry> lines, Date date,
                               std::string_view description, std::optional<std::int64_t> branch_id, const User& user) {
  require_own_accounts(db, user.business_id, lines);
  return post(db, lines,
              {.source_module = std::string(ACCOUNTING_SOURCE_MODULE),
               .source_id = 0,
               .date = date,
               .description = std::string(description),
               .branch_id = branch_id,
               .user_id = user.id,
               .source_type = "manual_entry"});
}

JournalEntry post_prior_period_adjustment(db::Session& db, std::span<const JournalLineEntry> lines,
                                          std::int64_t adjusts_entry_id, std::string_view reason, const User& user,
                                          const AdjustmentPlacing& placing) {
  const std::string trimmed_reason(trim(reason));
  // The check runs on the trimmed text, so a reason of spaces alone is refused.
  if (trimmed_reason.empty()) throw ValueError("a prior period adjustment needs a reason");
  const auto corrected = load_journal_entry(db, adjusts_entry_id);
  if (!corrected) throw ValueError(fmt::format("unknown journal entry id: {}", adjusts_entry_id));
  // The entry was loaded by its id alone, so its business has to be compared here.
  if (corrected->business_id != user.business_id) throw ValueError("that journal entry belongs to another business");
  require_own_accounts(db, corrected->business_id, lines);
  // Date and branch fall back separately: correcting entry 12 of branch 3 with only a date given
  // still posts to branch 3. A reason of " late bill " gives the description "Prior period
  // adjustment to #12: late bill".
  return post(db, lines,
              {.source_module = std::string(ACCOUNTING_SOURCE_MODULE),
               .source_id = corrected->id,
               .date = placing.date.value_or(local_today()),
               .description = fmt::format("Prior period adjustment to #{}: {}", corrected->id, trimmed_reason),
               .branch_id = placing.branch_id ? placing.branch_id : corrected->branch_id,
               .user_id = user.id,
               .source_type = "prior_period_adjustment",
               .adjusts_entry_id = corrected->id,
               .adjustment_reason = trimmed_reason,
               .is_adjustment = true});
}

std::vector<AdjustmentRow> adjustments_report(db::Session& db, std::int64_t business_id, std::optional<Date> date_from,
                                              std::optional<Date> date_to) {
  std::vector<AdjustmentRow> rows;
  // A bound that isn't given must reach the query as NULL, which switches off that half of the
  // filter. Both bounds are inclusive, so the same day twice reports that one day.
  auto row = db.query(kAdjustments, business_id, date_text(date_from), date_text(date_to));
  while (row.next()) rows.push_back(adjustment_from_row(row));
  return rows;
}

}  // namespace tavrio::accounting
