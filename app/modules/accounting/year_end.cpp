/*
 * Posts the closing entry of a financial year. close_financial_year first checks the year, the
 * business and the earlier closings, and writes only after that. closing_lines then turns the
 * year's account totals into offsetting lines, retained_earnings_line adds the one that balances
 * them, and post books them together, followed by an audit row. Which years are closed is read
 * from the journal itself, through the entries flagged is_closing.
 */
#include "app/modules/accounting/year_end.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/config.hpp"
#include "app/core/access/tables.hpp"
#include "app/core/audit/audit_trail.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/fiscal_periods.hpp"
#include "app/modules/accounting/ledger.hpp"

namespace tavrio::accounting {

namespace chrono = std::chrono;

namespace {

constexpr std::string_view kBusinessExists = "SELECT 1 FROM businesses WHERE id = ?";

// Reversals are not looked at, so a closing entry that was reversed later still counts. Entries
// without a date are left out, as the overlap check has nothing to compare.
constexpr std::string_view kClosingEntries =
    "SELECT id, entry_date FROM journal_entries WHERE business_id = ? AND is_closing = 1 AND entry_date IS NOT NULL "
    "ORDER BY entry_date, id";

// The year's debits and credits per income and expense account, closing entries left out.
constexpr std::string_view kResultAccountTotals =
    "SELECT jl.account_id, sum(jl.debit), sum(jl.credit) FROM journal_lines jl "
    "JOIN journal_entries je ON je.id = jl.entry_id JOIN chart_of_accounts coa ON coa.id = jl.account_id "
    "WHERE je.business_id = ? AND je.entry_date >= ? AND je.entry_date <= ? AND je.is_closing = 0 "
    "AND coa.account_type IN ('income', 'expense') GROUP BY jl.account_id ORDER BY jl.account_id";

constexpr std::string_view kCloseLine = "Year-end close";

// The date is the last day of the closed year, because the close is posted under that day; the id
// is kept for the error messages.
struct ClosingEntry {
  std::int64_t id = 0;
  Date date;
};

std::vector<ClosingEntry> closing_entries(db::Session& db, std::int64_t business_id) {
  std::vector<ClosingEntry> entries;
  auto row = db.query(kClosingEntries, business_id);
  while (row.next()) {
    if (const auto date = parse_date(row.text(1))) entries.push_back({row.int64(0), *date});
  }
  return entries;
}

// Counts whole calendar months and ignores the day; negative when `to` is earlier. From 2024-06-30
// to 2025-03-31 it is 24303 less 24294, that is 9.
int months_between(Date from, Date to) {
  const auto month_number = [](Date d) {
    return static_cast<int>(d.year()) * MONTHS_PER_YEAR + static_cast<int>(static_cast<unsigned>(d.month()));
  };
  return month_number(to) - month_number(from);
}

// A year ends on the last day of a month, so two years overlap when their last days are less than twelve
// months apart.
void refuse_closed_unended_or_overlapping(const FinancialYear& year, const std::vector<ClosingEntry>& closings) {
  const std::string end = format_date(year.last);
  for (const auto& closing : closings) {
    // Checked ahead of the overlap, where the same end date would be 0 months apart and be
    // reported as an overlap instead.
    if (closing.date == year.last) {
      throw ValueError(
          fmt::format("the financial year ending {} has already been closed (journal entry {})", end, closing.id));
    }
  }
  // A year whose last day is today passes.
  if (year.last > local_today()) throw ValueError(fmt::format("The financial year ending {} has not ended yet.", end));
  for (const auto& closing : closings) {
    // The absolute value also catches a closing later than this year. With 2024-12-31 closed, a
    // year ending 2025-06-30 is 6 months away and refused; one ending 2025-12-31 is 12 away and
    // allowed.
    if (std::abs(months_between(closing.date, year.last)) < MONTHS_PER_YEAR) {
      throw ValueError(
          fmt::format("The financial year ending {} overlaps the financial year already closed by journal entry {}.",
                      end, closing.id));
    }
  }
}

// One line per income and expense account with a result, bringing it to zero.
std::vector<JournalLineEntry> closing_lines(db::Session& db, std::int64_t business_id, const FinancialYear& year) {
  std::vector<JournalLineEntry> lines;
  auto row = db.query(kResultAccountTotals, business_id, format_date(year.first), format_date(year.last));
  while (row.next()) {
    // Debits less credits, so a positive result is cleared by a credit and a negative one by a
    // debit. An income account with 500 credited gives -500 and gets a debit of 500.
    const Money result = checked_sub(row.int64(1), row.int64(2));
    if (result == 0) continue;
    JournalLineEntry line{.account_id = row.int64(0), .description = std::string(kCloseLine)};
    if (result > 0) {
      line.credit = result;
    } else {
      line.debit = checked_sub(0, result);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// The year's result, income less expense, to retained earnings: a profit is credited, a loss debited. The closing
// lines debit away the year's income and credit away its expense, so the result is what they debit less what they
// credit.
JournalLineEntry retained_earnings_line(db::Session& db, std::int64_t business_id, int year,
                                        const std::vector<JournalLineEntry>& closing) {
  // With income of 500 debited away and expense of 300 credited away, the net is 200. Crediting it
  // to retained earnings makes 500 on both sides.
  Money net_result = 0;
  for (const auto& line : closing) net_result = checked_add(net_result, checked_sub(line.debit, line.credit));
  JournalLineEntry line{.account_id = resolve_system_account(db, business_id, SystemAccount::RETAINED_EARNINGS),
                        .description = fmt::format("Retained earnings {}", year)};
  if (net_result > 0) {
    line.credit = net_result;
  } else {
    line.debit = checked_sub(0, net_result);
  }
  return line;
}

}  // namespace

std::optional<JournalEntry> close_financial_year(db::Session& db, int year, const User& user) {
  if (year < FIRST_LEDGER_YEAR || year > LAST_LEDGER_YEAR) throw ValueError("year is out of range");
  const std::int64_t business_id = user.business_id;
  if (!db.scalar_int64(kBusinessExists, business_id)) throw ValueError("no business found for the current user");
  const auto bounds = financial_year_bounds(financial_year_start_month(db, business_id), chrono::year{year});
  refuse_closed_unended_or_overlapping(bounds, closing_entries(db, business_id));

  auto lines = closing_lines(db, business_id, bounds);
  // Nothing is posted here, so the year does not count as closed and can be closed later. The
  // retained-earnings account is not looked up either.
  if (lines.empty()) return std::nullopt;
  // The argument is worked out before push_back changes the vector, so the net covers the closing
  // lines alone.
  lines.push_back(retained_earnings_line(db, business_id, year, lines));
  const std::string span = fmt::format("{}..{}", format_date(bounds.first), format_date(bounds.last));
  // The date and is_closing are what a later run recognises the closed year by; the flag also
  // keeps this entry out of kResultAccountTotals.
  auto entry = post(
      db, lines,
      {.source_module = std::string(ACCOUNTING_SOURCE_MODULE),
       .source_id = year,
       .date = bounds.last,
       .description = fmt::format("Year-end close {} to {}", format_date(bounds.first), format_date(bounds.last)),
       .user_id = user.id,
       .source_type = "year_end_close",
       .is_closing = true});
  // Comes after post because it needs the entry's id. The change is recorded as a pair of null and
  // the span, such as "2024-01-01..2024-12-31".
  _audit(db, "journal_entries", entry.id, "create", nlohmann::json{{"year_end_close", {nullptr, span}}}, user.id);
  return entry;
}

}  // namespace tavrio::accounting
