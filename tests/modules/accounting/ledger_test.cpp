// The posting engine over a real database: what an entry writes, the daily roll-up, the refusals that write
// nothing, the fiscal-period roll-forward, reversals and role lookups.

#include "app/modules/accounting/ledger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/base/errors.hpp"
#include "app/base/log.hpp"
#include "app/modules/accounting/fiscal_periods.hpp"
#include "tests/modules/accounting/ledger_fixture.hpp"

namespace tavrio::accounting {
namespace {

using std::chrono::August;
using std::chrono::February;
using std::chrono::January;
using std::chrono::July;
using std::chrono::June;
using std::chrono::May;
using std::chrono::September;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What a row of journal_lines holds, in line order.
struct StoredLine {
  // Every field is copied straight from its column, so a test compares what the database holds and
  // not what post() returned.
  std::int64_t account_id;
  Money debit;
  Money credit;
  std::optional<std::string> description;
  // Counts from 0 in the order the lines were handed to post().
  std::int64_t line_order;
  // Compares all five fields, which lets a test match whole rows with ElementsAre or compare two
  // vectors of them. A field added here joins all those comparisons.
  friend bool operator==(const StoredLine&, const StoredLine&) = default;
};

// A roll-up row: debit, credit and line count.
using DayTotals = std::tuple<Money, Money, std::int64_t>;

// Adds helpers that read the tables with plain SQL. The tests can then hold the stored rows
// against the value post() or reverse() returns, without relying on the code under test to read
// them back.
class LedgerTest : public LedgerFixture {
 protected:
  // Gives an empty vector for an entry without lines. The sort on line_order makes a row's
  // position in the result meaningful; descriptions are read as optional so that a null stays
  // apart from an empty text.
  std::vector<StoredLine> stored_lines(std::int64_t entry_id) {
    std::vector<StoredLine> lines;
    auto row = db().query(
        "SELECT account_id, debit, credit, description, line_order FROM journal_lines WHERE entry_id = ? "
        "ORDER BY line_order",
        entry_id);
    while (row.next()) lines.push_back({row.int64(0), row.int64(1), row.int64(2), row.optional_text(3), row.int64(4)});
    return lines;
  }

  // An absent row gives nothing, which differs from a row whose totals are zero: lines of 0 still
  // produce a row with a line count. The business is fixed to kShop, so an account of another
  // business finds nothing here.
  std::optional<DayTotals> roll_up(std::int64_t account_id, Date day) {
    auto row = db().query(
        "SELECT debit, credit, line_count FROM ledger_daily_balances WHERE business_id = ? AND account_id = ? "
        "AND day = ?",
        kShop, account_id, format_date(day));
    if (!row.next()) return std::nullopt;
    return DayTotals{row.int64(0), row.int64(1), row.int64(2)};
  }

  // Period names of the business in id order, and their statuses.
  std::vector<std::string> period_names(std::int64_t business_id = kShop) {
    // Id order is the order of creation, so back() is the period inserted last, whatever month it
    // covers.
    std::vector<std::string> names;
    auto row = db().query("SELECT period_name FROM fiscal_periods WHERE business_id = ? ORDER BY id", business_id);
    while (row.next()) names.push_back(row.text(0));
    return names;
  }

  // Touches kShop alone. A name that matches no period updates no row and raises nothing here, so
  // the spelling must be that of period_name, such as "2025-08".
  void close_period(const std::string& name) {
    db().execute("UPDATE fiscal_periods SET status = 'closed' WHERE business_id = ? AND period_name = ?", kShop,
                 name);
  }

  // The number of rows of every table a posting may write.
  std::array<std::int64_t, 4> written_rows() {
    // Counts over whole tables, not per business, so a row written under the wrong business
    // changes the result too.
    return {count("journal_entries"), count("journal_lines"), count("ledger_daily_balances"),
            count("fiscal_periods")};
  }

  // A two-line sale of `amount` on cash and sales revenue.
  std::vector<JournalLineEntry> cash_sale(Money amount) {
    // The same amount stands on both sides, so the entry balances for any value. The side left out
    // of each line keeps its default of 0.
    return {{.account_id = account(SystemAccount::CASH), .debit = amount},
            {.account_id = account(SystemAccount::SALES_REVENUE), .credit = amount}};
  }
};

using AccountingPost = LedgerTest;
using AccountingPeriods = LedgerTest;
using AccountingReverse = LedgerTest;
using AccountingRoles = LedgerTest;
using AccountingTrialBalance = LedgerTest;

TEST_F(AccountingPost, WritesTheEntryItsLinesInOrderAndTheDailyRollUp) {
  const auto cash = account(SystemAccount::CASH);
  const auto sales = account(SystemAccount::SALES_REVENUE);
  const auto vat = account(SystemAccount::VAT_PAYABLE);
  // Balances as 118'000 = 100'000 + 18'000. One line has a description and two have none, so both
  // the stored text and the stored null are checked below.
  const std::vector<JournalLineEntry> lines{{.account_id = cash, .debit = 118'000, .description = "Till 1"},
                                            {.account_id = sales, .credit = 100'000},
                                            {.account_id = vat, .credit = 18'000}};

  const auto entry = post(db(), lines,
                          {.source_module = "sales",
                           .source_id = 42,
                           .date = 2026y / June / 10,
                           .description = "Sale INV-HQ-2026-0001",
                           .branch_id = kBranch,
                           .user_id = kUser,
                           .source_type = "sales_invoice"});

  EXPECT_EQ(entry.business_id, kShop);
  EXPECT_EQ(entry.branch_id, kBranch);
  EXPECT_EQ(entry.entry_date, 2026y / June / 10);
  EXPECT_EQ(entry.description, "Sale INV-HQ-2026-0001");
  EXPECT_EQ(entry.source_module, "sales");
  EXPECT_EQ(entry.source_type, "sales_invoice");
  EXPECT_EQ(entry.source_id, 42);
  EXPECT_EQ(entry.posted_by, kUser);
  // Comes from the test clock, which stands at noon on 15 June, while entry_date above is the 10
  // June passed in. The two dates differ so that a mix-up between them would show.
  EXPECT_EQ(entry.posted_at, "2026-06-15 12:00:00.000000");
  // Posting leaves the entry without a number.
  EXPECT_EQ(entry.entry_number, std::nullopt);
  EXPECT_FALSE(entry.is_reversal || entry.is_closing || entry.is_adjustment);
  // Read from the table because the user passed to post() must land in created_by as well as in
  // posted_by.
  EXPECT_EQ(db().scalar_int64("SELECT created_by FROM journal_entries WHERE id = ?", entry.id), kUser);

  EXPECT_THAT(stored_lines(entry.id), ElementsAre(StoredLine{cash, 118'000, 0, "Till 1", 0},
                                                  StoredLine{sales, 0, 100'000, std::nullopt, 1},
                                                  StoredLine{vat, 0, 18'000, std::nullopt, 2}));
  // DISTINCT folds equal lines into one value, so this single result holds for all three lines. A
  // line with another currency, rate or base amount would add a second value after a comma.
  EXPECT_EQ(db().scalar_text("SELECT group_concat(DISTINCT currency || ' ' || exchange_rate || ' ' || base_amount) "
                             "FROM journal_lines"),
            "UGX 1.000000 0");
  // Each account gets its own row for the entry's date, with its line on the side it was posted to
  // and a line count of 1.
  EXPECT_EQ(roll_up(cash, 2026y / June / 10), DayTotals(118'000, 0, 1));
  EXPECT_EQ(roll_up(sales, 2026y / June / 10), DayTotals(0, 100'000, 1));
  EXPECT_EQ(roll_up(vat, 2026y / June / 10), DayTotals(0, 18'000, 1));
}

// The roll-up has one row per account and day. Its count is of lines, not entries: two cash lines
// in one entry give 100 + 50 = 150 with count 2, and a later sale of 30 takes that row to 180 with
// count 3.
TEST_F(AccountingPost, LinesOnOneAccountAndDayShareOneRollUpRowThatLaterEntriesAddTo) {
  const auto cash = account(SystemAccount::CASH);
  const auto sales = account(SystemAccount::SALES_REVENUE);
  const std::vector<JournalLineEntry> two_on_cash{{.account_id = cash, .debit = 100},
                                                  {.account_id = cash, .debit = 50},
                                                  {.account_id = sales, .credit = 150}};
  post(db(), two_on_cash, sale(2026y / June / 10));
  EXPECT_EQ(roll_up(cash, 2026y / June / 10), DayTotals(150, 0, 2));
  // Three lines but two rows, since both cash lines fall on the same account and day.
  EXPECT_EQ(count("ledger_daily_balances"), 2);

  post(db(), cash_sale(30), sale(2026y / June / 10));
  // One day later, so this sale opens rows of its own and leaves the totals of 10 June alone.
  post(db(), cash_sale(5), sale(2026y / June / 11));
  EXPECT_EQ(roll_up(cash, 2026y / June / 10), DayTotals(180, 0, 3));
  EXPECT_EQ(roll_up(sales, 2026y / June / 10), DayTotals(0, 180, 2));
  EXPECT_EQ(roll_up(cash, 2026y / June / 11), DayTotals(5, 0, 1));
}

TEST_F(AccountingPost, TakesZeroNegativeAndTwoSidedLinesAsGivenWhenTheTotalsAgree) {
  const auto cash = account(SystemAccount::CASH);
  const auto sales = account(SystemAccount::SALES_REVENUE);
  // Debits 0 - 50 + 20 = -30, credits 0 + 0 - 30 = -30.
  const std::vector<JournalLineEntry> odd{{.account_id = cash},
                                          {.account_id = cash, .debit = -50},
                                          {.account_id = sales, .debit = 20, .credit = -30}};
  // Only the totals of the two sides have to agree. The lines are stored as given: a negative
  // debit is not turned into a credit, and a line with both sides set is not netted.
  const auto entry = post(db(), odd, sale(2026y / June / 10));
  EXPECT_THAT(stored_lines(entry.id), ElementsAre(StoredLine{cash, 0, 0, std::nullopt, 0},
                                                  StoredLine{cash, -50, 0, std::nullopt, 1},
                                                  StoredLine{sales, 20, -30, std::nullopt, 2}));
  // The zero line adds nothing to the sum but does add to the count: 0 - 50 = -50 over two lines.
  EXPECT_EQ(roll_up(cash, 2026y / June / 10), DayTotals(-50, 0, 2));

  // A single line of zero has equal totals, 0 and 0, and passes. An entry with no lines at all is
  // refused, as the refusal cases below check.
  const std::vector<JournalLineEntry> only_zero{{.account_id = cash}};
  EXPECT_NO_THROW(post(db(), only_zero, sale(2026y / June / 10)));
}

// One value per exception type that refusal_of() tells apart, so a table of cases can name the
// expected type as data.
enum class Refusal { Unbalanced, Value, Period };

// What a call refused with, and its sentence.
std::pair<std::optional<Refusal>, std::string> refusal_of(const std::function<void()>& call) {
  // The two narrower types are caught ahead of ValueError, so they would keep their own value even
  // if they derived from it. An exception of any other type passes through and fails the test.
  try {
    call();
  } catch (const UnbalancedEntry& e) {
    return {Refusal::Unbalanced, e.what()};
  } catch (const PeriodClosed& e) {
    return {Refusal::Period, e.what()};
  } catch (const ValueError& e) {
    return {Refusal::Value, e.what()};
  }
  // No refusal gives an empty optional, which equals none of the expected values, so a call that
  // wrongly succeeds fails the comparison.
  return {std::nullopt, ""};
}

// Besides the sentences, the table fixes the order of the checks in post(). Balance comes before
// account lookup, as the unequal entry on account 999 is reported as unbalanced. The one-business
// rule comes before the period, as the mixed entry is refused for its businesses although its date
// lies in a closed month.
TEST_F(AccountingPost, EveryRefusalGivesItsSentenceAndWritesNothing) {
  // Later periods stay open, so an entry dated in August 2025 must be refused and not moved on to
  // an open month.
  close_period("2025-08");
  // This also moves the end of coverage to January 2027, from which the 25-year limit is counted.
  // February 2027 is the first month after it, so the 300th is January 2052 and the 301st is
  // February 2052, the date used in the last case.
  add_open_period(db(), kShop, 2027y / January);  // leaves 2026-07 to 2026-12 uncovered
  const auto cash = account(SystemAccount::CASH);
  const auto sales = account(SystemAccount::SALES_REVENUE);
  const auto other_shops_cash = account(SystemAccount::CASH, kOtherShop);

  struct Case {
    const char* name;
    std::vector<JournalLineEntry> lines;
    Date date;
    Refusal refusal;
    std::string sentence;
  };
  // In the missing-accounts case the lines name 999 before 998, but the sentence lists them in
  // ascending order. Account 998 is reported although its line carries no amount.
  const std::vector<Case> cases{
      {"no lines", {}, 2026y / June / 10, Refusal::Unbalanced, "empty journal entry from sales#7"},
      {"unequal totals",
       {{.account_id = cash, .debit = 100}, {.account_id = sales, .credit = 90}},
       2026y / June / 10,
       Refusal::Unbalanced,
       "unbalanced entry from sales#7: debits 100 != credits 90"},
      {"unequal totals on a missing account",
       {{.account_id = 999, .debit = 100}, {.account_id = sales, .credit = 90}},
       2026y / June / 10,
       Refusal::Unbalanced,
       "unbalanced entry from sales#7: debits 100 != credits 90"},
      {"missing accounts",
       {{.account_id = 999, .debit = 1}, {.account_id = cash, .credit = 1}, {.account_id = 998, .credit = 0}},
       2026y / June / 10,
       Refusal::Value,
       "unknown account_id(s) in journal entry: [998, 999]"},
      {"two businesses, even in a closed period",
       {{.account_id = other_shops_cash, .debit = 1}, {.account_id = sales, .credit = 1}},
       2025y / August / 15,
       Refusal::Value,
       "journal entry lines reference more than one business: {1, 2}"},
      {"before the first period",
       cash_sale(1),
       2025y / June / 30,
       Refusal::Period,
       "no fiscal period covers 2025-06-30 for business 1"},
      {"in a month between periods",
       cash_sale(1),
       2026y / September / 10,
       Refusal::Period,
       "no fiscal period covers 2026-09-10 for business 1"},
      {"in a closed period with later ones open",
       cash_sale(1),
       2025y / August / 15,
       Refusal::Period,
       "the fiscal period covering 2025-08-15 (2025-08) is closed"},
      {"in the 301st month after the last period",
       cash_sale(1),
       2052y / February / 10,
       Refusal::Period,
       "refusing to create more than 25 years of fiscal periods to reach 2052-02-10 for business 1 -- check the "
       "date"},
  };
  for (const auto& c : cases) {
    // Taken anew for each case. Nothing is rolled back between the cases, so equal counts mean
    // post() itself left no rows behind, including periods it might have opened before refusing.
    const auto before = written_rows();
    const auto [refusal, sentence] = refusal_of([&] { post(db(), c.lines, sale(c.date)); });
    EXPECT_EQ(refusal, c.refusal) << c.name;
    EXPECT_EQ(sentence, c.sentence) << c.name;
    EXPECT_EQ(written_rows(), before) << c.name;
  }
}

TEST_F(AccountingPost, ABusinessWithoutPeriodsIsToldAccountingIsNotSetUp) {
  // Both accounts belong to the other shop, so the one-business check passes and the entry gets as
  // far as the period lookup.
  const std::vector<JournalLineEntry> lines{{.account_id = account(SystemAccount::CASH, kOtherShop), .debit = 1},
                                            {.account_id = account(SystemAccount::BANK, kOtherShop), .credit = 1}};
  try {
    post(db(), lines, sale(2026y / June / 10));
    // FAIL() returns from the test at once, so the row count below is not reached if the post goes
    // through.
    FAIL() << "posted without periods";
  } catch (const PeriodClosed& e) {
    EXPECT_STREQ(e.what(),
                 "no fiscal period covers 2026-06-10 for business 2, and this business has no fiscal periods at all "
                 "-- accounting has not been set up");
  }
  EXPECT_EQ(count("journal_entries"), 0);
}

// post() neither opens a transaction nor upgrades one: the caller must hold a write transaction,
// so that the entry commits or rolls back with the caller's own changes. Breaking this rule raises
// std::logic_error.
TEST_F(AccountingPost, NeedsTheCallersWriteTransaction) {
  const auto lines = cash_sale(1);
  // Ends the transaction the fixture left open, so the first attempt runs with none at all.
  db().rollback();
  EXPECT_THROW(post(db(), lines, sale(2026y / June / 10)), std::logic_error);
  // A transaction is open now, but one for reading, and that is refused as well.
  db().begin(db::TxMode::Read);
  EXPECT_THROW(post(db(), lines, sale(2026y / June / 10)), std::logic_error);
}

TEST_F(AccountingPeriods, ADateAfterTheLastPeriodOpensTheMissingMonthsAndLogsTheCoveringOne) {
  // Must come before the post, since the message under test is written while the periods are being
  // created.
  log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, /*force=*/true);

  post(db(), cash_sale(1), sale(2026y / September / 5));

  const auto names = period_names();
  // Twelve periods from the fixture and three new ones. This is an ASSERT because stepping back
  // three from the end of a shorter vector would be undefined.
  ASSERT_EQ(names.size(), 15U);
  EXPECT_THAT(std::vector(names.end() - 3, names.end()), ElementsAre("2026-07", "2026-08", "2026-09"));
  // Names have the form year-month with fixed widths, so comparing them as text follows the
  // calendar and selects just the created months.
  EXPECT_EQ(db().scalar_text("SELECT group_concat(start_date || ' ' || end_date || ' ' || status, ', ') FROM "
                             "(SELECT * FROM fiscal_periods WHERE period_name > '2026-06' ORDER BY id)"),
            "2026-07-01 2026-07-31 open, 2026-08-01 2026-08-31 open, 2026-09-01 2026-09-30 open");
  // The message names the month that covers the entry's date and the day coverage ended before the
  // roll-forward, not the end of the month before.
  EXPECT_NE(tavrio::testing::read_file(home_.data_dir() / "logs" / "tavrio.log")
                .find("Created fiscal period 2026-09 for business 1 on demand (previous coverage ended 2026-06-30)"),
            std::string::npos);
}

// Coverage ends with June 2026, so June 2051 is exactly 25 years or 300 months later, the furthest
// month a post may open. One month more is refused, as the last refusal case shows.
TEST_F(AccountingPeriods, TheRollForwardReachesThreeHundredMonthsOfWholeCalendarMonths) {
  post(db(), cash_sale(1), sale(2051y / June / 15));

  // The argument is placed after FROM, so it can carry a WHERE clause along with the table name.
  EXPECT_EQ(count("fiscal_periods WHERE business_id = 1 AND period_name > '2026-06' AND status = 'open'"), 300);
  // Each created month starts the day after the one before it ends and ends on its own last day.
  auto row = db().query(
      "SELECT period_name, start_date, end_date FROM fiscal_periods WHERE business_id = 1 ORDER BY start_date");
  // Empty for the first row, which has no predecessor to join on to.
  std::optional<Date> previous_end;
  while (row.next()) {
    const auto start = parse_date(row.text(1)).value();
    const auto end = parse_date(row.text(2)).value();
    if (previous_end) {
      // Going through sys_days makes the added day carry over month and year ends: 31 December
      // plus one day is 1 January.
      EXPECT_EQ(std::chrono::sys_days{start}, std::chrono::sys_days{*previous_end} + std::chrono::days{1});
    }
    EXPECT_EQ(start.day(), std::chrono::day{1}) << row.text(0);
    // The calendar's own last day takes care of 28, 29, 30 and 31 days.
    EXPECT_EQ(end, Date{start.year() / start.month() / std::chrono::last}) << row.text(0);
    EXPECT_EQ(row.text(0), row.text(1).substr(0, 7));
    previous_end = end;
  }
  // Fails as well if the query returned no rows, because previous_end would still be empty.
  EXPECT_EQ(previous_end, 2051y / June / 30);
  // 2028 is a leap year, so its February must run to the 29th.
  EXPECT_EQ(db().scalar_text("SELECT end_date FROM fiscal_periods WHERE period_name = '2028-02'"), "2028-02-29");
}

TEST_F(AccountingPeriods, ADateWithinCoverageAfterAShortLastPeriodIsRefusedAndTheNextMonthOpens) {
  // A last period that ends mid-month: the rest of that month is a gap, and rolling forward starts after it.
  db().execute("UPDATE fiscal_periods SET end_date = '2026-06-15' WHERE period_name = '2026-06'");
  // 20 June lies after the last period's end on 15 June, but new periods are whole months
  // beginning with July, so none of them could cover it.
  EXPECT_THROW(post(db(), cash_sale(1), sale(2026y / June / 20)), PeriodClosed);
  post(db(), cash_sale(1), sale(2026y / July / 3));
  EXPECT_EQ(period_names().back(), "2026-07");
  // Twelve periods plus July. The refused post on 20 June added none.
  EXPECT_EQ(count("fiscal_periods"), 13);
}

TEST_F(AccountingReverse, WritesTheMirrorDatedTodayWithTheSameOriginAndBranchAndLeavesTheEntryAsItWas) {
  const auto cash = account(SystemAccount::CASH);
  const auto sales = account(SystemAccount::SALES_REVENUE);
  const auto vat = account(SystemAccount::VAT_PAYABLE);
  const std::vector<JournalLineEntry> lines{{.account_id = cash, .debit = 118'000, .description = "Till 1"},
                                            {.account_id = sales, .credit = 100'000},
                                            {.account_id = vat, .credit = 18'000}};
  const auto original = post(db(), lines,
                             {.source_module = "sales",
                              .source_id = 42,
                              .date = 2026y / June / 1,
                              .description = "Sale INV-1",
                              .branch_id = kBranch,
                              .source_type = "sales_invoice"});
  // Read before the reversal, to be compared with the same rows afterwards.
  const auto original_lines = stored_lines(original.id);
  // Moves the clock off its starting day. A mirror dated 20 June can then have taken its date
  // neither from the original, 1 June, nor from the clock's first setting, 15 June.
  clock_->set(noon_utc(2026y / June / 20));

  const auto mirror = reverse(db(), original.id, "customer returned the goods", kUser);

  EXPECT_EQ(mirror.entry_date, 2026y / June / 20);
  EXPECT_EQ(mirror.description,
            "Reversal of #" + std::to_string(original.id) + " (Sale INV-1): customer returned the goods");
  // The mirror keeps the source of the original, so both are found under the same sales invoice.
  // What marks it as a reversal is the flag and reverses_entry_id.
  EXPECT_EQ(std::tie(mirror.source_module, mirror.source_type, mirror.source_id, mirror.branch_id),
            std::tie(original.source_module, original.source_type, original.source_id, original.branch_id));
  EXPECT_TRUE(mirror.is_reversal);
  EXPECT_EQ(mirror.reverses_entry_id, original.id);
  EXPECT_EQ(mirror.posted_by, kUser);
  // Debit and credit change places line by line. Accounts, order and line descriptions stay, and
  // amounts are not negated.
  EXPECT_THAT(stored_lines(mirror.id), ElementsAre(StoredLine{cash, 0, 118'000, "Till 1", 0},
                                                   StoredLine{sales, 100'000, 0, std::nullopt, 1},
                                                   StoredLine{vat, 18'000, 0, std::nullopt, 2}));

  // Loaded again because `original` is the value returned before the reversal and could not show a
  // later change to the row.
  const auto reread = load_journal_entry(db(), original.id).value();
  EXPECT_EQ(std::tie(reread.description, reread.entry_date, reread.is_reversal, reread.reverses_entry_id),
            std::tie(original.description, original.entry_date, original.is_reversal, original.reverses_entry_id));
  EXPECT_EQ(stored_lines(original.id), original_lines);
  // Sums over days, since the entry and its mirror sit in different roll-up rows: cash has 118'000
  // debit on 1 June and 118'000 credit on 20 June. The subquery yields the accounts whose sides
  // differ, and there must be none.
  EXPECT_EQ(count("(SELECT account_id FROM ledger_daily_balances GROUP BY account_id "
                  "HAVING sum(debit) != sum(credit))"),
            0)
      << "every account nets to zero over the entry and its mirror";
}

TEST_F(AccountingReverse, AnEntryInAClosedPeriodIsReversedIntoTodaysOpenPeriodAsOftenAsAsked) {
  // Posted while May is still open; after close_period() this date would be refused.
  const auto original = post(db(), cash_sale(500), sale(2026y / May / 10));
  close_period("2026-05");

  const auto first = reverse(db(), original.id, "wrong till", std::nullopt);
  // An earlier reversal does not block another one. Each call writes a new mirror of the same
  // entry, so a caller that wants at most one has to check for it.
  const auto second = reverse(db(), original.id, "wrong till again", std::nullopt);

  EXPECT_EQ(first.entry_date, 2026y / June / 15);
  EXPECT_EQ(second.reverses_entry_id, original.id);
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(first.posted_by, std::nullopt);
}

TEST_F(AccountingReverse, AManualEntryWithoutDescriptionIsNamedByItsModule) {
  // Inserted by hand to get a null description next to a source module.
  db().execute("INSERT INTO journal_entries (id, business_id, entry_date, source_module, source_id, is_reversal) "
               "VALUES (50, 1, '2026-06-01', 'accounting', 0, 0)");
  db().execute("INSERT INTO journal_lines (entry_id, account_id, debit, credit) VALUES (50, ?, 10, 0), (50, ?, 0, 10)",
               account(SystemAccount::CASH), account(SystemAccount::BANK));

  const auto mirror = reverse(db(), 50, "typed twice", kUser);

  // The text in parentheses is normally the entry's description; without one the module takes its
  // place.
  EXPECT_EQ(mirror.description, "Reversal of #50 (accounting): typed twice");
  // A source id of 0 counts as an origin and is carried over. Only an entry lacking its source is
  // refused, as entry 60 in the next test is.
  EXPECT_EQ(mirror.source_id, 0);
}

TEST_F(AccountingReverse, RefusesAnUnknownEntryAnEmptyReasonAndAnEntryWithoutOrigin) {
  const auto entry = post(db(), cash_sale(10), sale(2026y / June / 1));
  // Leaves source_module and source_id null, which makes this the entry without origin.
  db().execute("INSERT INTO journal_entries (id, business_id, entry_date, description, is_reversal) "
               "VALUES (60, 1, '2026-06-01', 'Opening figures', 0)");
  struct Case {
    std::int64_t entry_id;
    const char* reason;
    std::string sentence;
  };
  // The empty reason is tried on an entry that could be reversed, so nothing but the reason can
  // cause that refusal.
  for (const auto& c : {Case{999, "why", "unknown journal entry id: 999"},
                        Case{entry.id, "", "reverse() requires a reason"},
                        Case{60, "why", "journal entry 60 has no source and cannot be reversed automatically"}}) {
    const auto before = written_rows();
    const auto [refusal, sentence] = refusal_of([&] { reverse(db(), c.entry_id, c.reason, kUser); });
    EXPECT_EQ(refusal, Refusal::Value) << c.sentence;
    EXPECT_EQ(sentence, c.sentence);
    EXPECT_EQ(written_rows(), before) << c.sentence;
  }
}

TEST_F(AccountingRoles, AMissingEmptyOrUnreadableSettingsRowLeavesTheRoleUnconfigured) {
  const auto key = system_account_setting_key(SystemAccount::CASH);
  EXPECT_EQ(key, "accounting.system_account.cash");
  struct Case {
    std::optional<std::string> value;  // nothing: no row
    std::optional<std::int64_t> resolved;
  };
  // The value must be a number as a whole: "12a" is not read as 12 but treated like a missing row.
  for (const auto& c : {Case{std::nullopt, std::nullopt}, Case{"", std::nullopt}, Case{"12a", std::nullopt},
                        Case{"17", 17}}) {
    // Clears whatever the fixture or the previous case left, so a case without a value really runs
    // without a row.
    db().execute("DELETE FROM settings WHERE business_id = ? AND key = ?", kOtherShop, key);
    if (c.value) {
      db().execute("INSERT INTO settings (business_id, key, value) VALUES (?, ?, ?)", kOtherShop, key, *c.value);
    }
    if (c.resolved) {
      EXPECT_EQ(resolve_system_account(db(), kOtherShop, SystemAccount::CASH), *c.resolved);
      continue;
    }
    try {
      (void)resolve_system_account(db(), kOtherShop, SystemAccount::CASH);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "resolved " << c.value.value_or("no row");
    } catch (const SystemAccountNotConfigured& e) {
      EXPECT_STREQ(e.what(),
                   "system account 'cash' is not configured for business 2 — accounting hasn't been set up for this "
                   "business yet");
    }
  }
}

TEST_F(AccountingRoles, SeveralRolesAreReadAtOnceInTheOrderAskedAndTheFirstUnconfiguredOneIsNamed) {
  // Sets up two readable roles and one unreadable value; the DELETE further down adds a role with
  // no row. These are the two ways of being unconfigured that the second half tries.
  for (const auto& [role, value] : {std::pair{SystemAccount::CASH, "17"}, std::pair{SystemAccount::SALES_REVENUE, "18"},
                                    std::pair{SystemAccount::VAT_PAYABLE, "x"}}) {
    db().execute("DELETE FROM settings WHERE business_id = ? AND key = ?", kOtherShop, system_account_setting_key(role));
    db().execute("INSERT INTO settings (business_id, key, value) VALUES (?, ?, ?)", kOtherShop,
                 system_account_setting_key(role), value);
  }
  db().execute("DELETE FROM settings WHERE business_id = ? AND key = ?", kOtherShop,
               system_account_setting_key(SystemAccount::BANK_CHARGES));
  // Asked in the opposite order to the inserts, so the expected 18, 17 shows that results follow
  // the request and not the table.
  const std::vector asked{SystemAccount::SALES_REVENUE, SystemAccount::CASH};
  EXPECT_THAT(resolve_system_accounts(db(), kOtherShop, asked), ElementsAre(18, 17));

  for (const auto unconfigured : {SystemAccount::VAT_PAYABLE, SystemAccount::BANK_CHARGES}) {
    // The gap sits between two configured roles, so the lookup must get past the first one and
    // then name the right role in its message.
    const std::vector with_gap{SystemAccount::CASH, unconfigured, SystemAccount::SALES_REVENUE};
    try {
      (void)resolve_system_accounts(db(), kOtherShop, with_gap);
      ADD_FAILURE() << system_account_value(unconfigured) << " resolved";
    } catch (const SystemAccountNotConfigured& e) {
      EXPECT_THAT(e.what(), HasSubstr(fmt::format("system account '{}' is not configured for business 2",
                                                  system_account_value(unconfigured))));
    }
  }
}

// Per account and day: debit, credit and line count, summed from the lines or read from the roll-up.
using TrialBalance = std::map<std::pair<std::int64_t, std::string>, DayTotals>;

// Posts 300 random balanced entries with some reversals, then derives the totals a second time
// from the lines. The roll-up is kept up to date by each post, so a missed or doubled update
// anywhere on the way leaves the two maps unequal.
TEST_F(AccountingTrialBalance, TheRollUpAlwaysEqualsTheLinesAndDebitsEqualCredits) {
  std::vector<std::int64_t> accounts;
  for (const auto& entry : SYSTEM_ACCOUNTS) accounts.push_back(account(entry.role));
  // A fixed seed makes a failure repeatable with the same standard library; the distributions may
  // give other values under another one.
  std::mt19937_64 random(20260615);
  std::uniform_int_distribution<std::size_t> pick_account(0, accounts.size() - 1);
  // Includes zero and negative amounts, which post() accepts as they are.
  std::uniform_int_distribution<Money> pick_amount(-1'000, 5'000'000);
  std::uniform_int_distribution<int> pick_line_count(1, 6);
  // Day 540 after 1 July 2025 is 23 December 2026, about half a year past the end of the fixture's
  // periods.
  std::uniform_int_distribution<int> pick_day(0, 540);  // into months the roll-forward opens
  std::bernoulli_distribution on_debit_side(0.5);
  std::bernoulli_distribution reverse_one(0.1);

  std::vector<std::int64_t> posted;
  for (int i = 0; i < 300; ++i) {
    std::vector<JournalLineEntry> lines;
    // Running debits minus credits of the lines drawn so far.
    Money imbalance = 0;
    for (int n = pick_line_count(random); n > 0; --n) {
      const Money amount = pick_amount(random);
      const bool debit = on_debit_side(random);
      lines.push_back({.account_id = accounts[pick_account(random)], .debit = debit ? amount : 0,
                       .credit = debit ? 0 : amount});
      imbalance += debit ? amount : -amount;
    }
    // Closes the entry with whatever balances it. Debits of 300 and credits of 100 leave 200, so a
    // credit of 200 makes both sides 300. With the sides swapped it is -200, and the negative
    // credit brings both to 100.
    lines.push_back({.account_id = accounts[pick_account(random)], .credit = imbalance});
    const Date date{std::chrono::sys_days{2025y / July / 1} + std::chrono::days{pick_day(random)}};
    posted.push_back(post(db(), lines, sale(date, i)).id);
    // The index is in range from the first entry on, as 1 / 2 is 0. Mirrors are not added to
    // `posted`, so no mirror is itself reversed, but one entry may be reversed several times.
    if (reverse_one(random)) reverse(db(), posted[posted.size() / 2], "property", std::nullopt);
  }

  // Both queries must return account, day, debit, credit and count in this order. The map sorts by
  // account and day, so row order does not matter.
  const auto trial_balance = [&](const std::string& sql) {
    TrialBalance balance;
    auto row = db().query(sql);
    while (row.next()) balance[{row.int64(0), row.text(1)}] = {row.int64(2), row.int64(3), row.int64(4)};
    return balance;
  };
  const auto from_lines = trial_balance(
      "SELECT l.account_id, e.entry_date, sum(l.debit), sum(l.credit), count(*) FROM journal_lines l "
      "JOIN journal_entries e ON e.id = l.entry_id WHERE e.business_id = 1 GROUP BY l.account_id, e.entry_date");
  const auto from_roll_up = trial_balance(
      "SELECT account_id, day, debit, credit, line_count FROM ledger_daily_balances WHERE business_id = 1");
  // Map equality works both ways: a roll-up row without lines fails just as lines without a
  // roll-up row do.
  EXPECT_EQ(from_roll_up, from_lines);
  EXPECT_EQ(db().scalar_int64("SELECT sum(debit) - sum(credit) FROM ledger_daily_balances"), 0);
  // Makes sure the random draw really produced reversals, since without them the checks above
  // would not cover reverse().
  EXPECT_GT(count("journal_entries WHERE is_reversal = 1"), 0);
}

}  // namespace
}  // namespace tavrio::accounting
