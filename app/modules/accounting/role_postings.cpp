/*
 * Turns posting lines that name their account roles as text into journal lines on account ids,
 * then hands the whole set to `post` as one entry. Resolution finishes for all the lines first, so
 * a role without an account ends the call before `post` runs.
 */
#include "app/modules/accounting/role_postings.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/modules/accounting/ledger.hpp"

namespace tavrio::accounting {

namespace {

// The match is exact. A value outside SYSTEM_ACCOUNTS throws std::logic_error, which
// resolved_lines lets through, unlike a known role that merely has no account.
SystemAccount role_of_value(const std::string& value) {
  const auto found = std::ranges::find(SYSTEM_ACCOUNTS, value, &SystemAccountValue::value);
  if (found == SYSTEM_ACCOUNTS.end()) throw std::logic_error("no account role has the value " + value);
  return found->role;
}

// Every line on the business's account of its role; nothing when a role has none.
std::optional<std::vector<JournalLineEntry>> resolved_lines(db::Session& db, const ledger_port::RolePosting& posting) {
  std::vector<JournalLineEntry> lines;
  lines.reserve(posting.lines.size());
  try {
    for (const auto& line : posting.lines) {
      lines.push_back({.account_id = resolve_system_account(db, posting.business_id, role_of_value(line.role)),
                       .debit = line.debit,
                       .credit = line.credit,
                       .description = line.description});
    }
  } catch (const SystemAccountNotConfigured&) {
    // One such role discards the lines already built: if the second of three fails, the first is
    // dropped too.
    return std::nullopt;
  }
  return lines;
}

}  // namespace

std::optional<std::int64_t> post_by_role(db::Session& db, const ledger_port::RolePosting& posting) {
  const auto lines = resolved_lines(db, posting);
  if (!lines) return std::nullopt;
  return post(db, *lines,
              {.source_module = posting.source_module,
               .source_id = posting.source_id,
               .date = posting.date,
               .description = posting.description,
               .branch_id = posting.branch_id,
               .user_id = posting.user_id,
               .source_type = posting.source_type})
      .id;
}

}  // namespace tavrio::accounting
