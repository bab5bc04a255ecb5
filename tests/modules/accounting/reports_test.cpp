// The accounting reports on a real ledger: the account statement's window over its newest lines, the general
// ledger's range, the trial balance, the balance sheet, the cash flow, the VAT summary and the expense breakdown.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "app/modules/accounting/reports.hpp"
#include "app/modules/accounting/year_end.hpp"
#include "tests/modules/accounting/ledger_fixture.hpp"

namespace tavrio::accounting {
namespace {

using namespace std::chrono_literals;
using std::chrono::April;
using std::chrono::August;
using std::chrono::July;
using std::chrono::June;
using std::chrono::March;
using std::chrono::May;
using ::testing::ElementsAre;
using ::testing::Field;

constexpr Date kFirstOfMay = 2026y / May / 1;

Date day_of_may(int day) { return kFirstOfMay.year() / May / std::chrono::day{static_cast<unsigned>(day)}; }

class AccountingReports : public LedgerFixture {
 protected:
  // One entry on the day with `count` lines on cash, each of `amount` (a debit when positive, else a credit), and
  // the line that balances them on sales.
  void post_cash_lines(Date day, int count, Money amount) {
    const auto cash = account(SystemAccount::CASH);
    std::vector<JournalLineEntry> lines;
    Money total = 0;
    for (int i = 0; i < count; ++i) {
      lines.push_back(amount > 0 ? JournalLineEntry{.account_id = cash, .debit = amount}
                                 : JournalLineEntry{.account_id = cash, .credit = -amount});
      total += amount;
    }
    // One line on sales offsets the sum, so cash receives exactly count lines, which the tests of
    // the line limit rely on. Fifty lines of 10 give one sales credit of 500; fifty of -10 give
    // one debit of 500.
    if (total != 0) {
      const auto sales = account(SystemAccount::SALES_REVENUE);
      lines.push_back(total > 0 ? JournalLineEntry{.account_id = sales, .credit = total}
                                : JournalLineEntry{.account_id = sales, .debit = -total});
    }
    (void)post(db(), lines, sale(day, ++source_id_));
  }

  void post_pair(Date day, std::int64_t debit_account, std::int64_t credit_account, Money amount) {
    const std::vector<JournalLineEntry> lines{{.account_id = debit_account, .debit = amount},
                                              {.account_id = credit_account, .credit = amount}};
    (void)post(db(), lines, sale(day, ++source_id_));
  }

  // 1,000 on cash in April, then on each of 1 to 25 May one entry of 100 cash lines of the day's number of
  // thousands (so every day moves cash by a different amount).
  void post_2500_may_lines() {
    // Cash ends with 2,501 lines, 2,500 of them in May. Because the days move it by unequal
    // amounts, a window that is off by a day shows in the balances.
    post_cash_lines(2026y / April / 15, 1, 1'000);
    for (int day = 1; day <= 25; ++day) post_cash_lines(day_of_may(day), 100, day * 1'000);
  }

  // Both days are included: 1 to 5 gives 100 * 15 * 1,000 = 1,500,000.
  static Money may_movement(int first_day, int last_day) {
    Money total = 0;
    for (int day = first_day; day <= last_day; ++day) total += 100 * day * 1'000;
    return total;
  }

  // Raised before each entry, so that no two sales of a test share an origin.
  std::int64_t source_id_ = 100;
};

TEST_F(AccountingReports, AStatementOfMoreLinesThanItsLimitListsTheNewestAndBringsTheRestForward) {
  post_2500_may_lines();
  // No limit is passed, so the default of 2,000 applies. 2,500 lines match, and the oldest 500,
  // those of 1 to 5 May, are left out of the list.
  const auto statement = account_statement(db(), kShop, account(SystemAccount::CASH),
                                           {.from = kFirstOfMay, .to = day_of_may(31)});
  EXPECT_EQ(statement.opening_balance, 1'000);
  ASSERT_EQ(statement.lines.size(), 2000U);
  EXPECT_EQ(statement.lines_shown, 2000);
  EXPECT_EQ(statement.lines.front().entry_date, day_of_may(6)) << "the newest 2000 lines, oldest first";
  EXPECT_EQ(statement.lines.back().entry_date, day_of_may(25));
  // opening_balance stands before the range, brought_forward before the first listed line. Here
  // the latter is 1,000 + 1,500,000 = 1,501,000, and the first listed line of 6,000 brings the
  // running balance to 1,507,000.
  EXPECT_EQ(statement.brought_forward, 1'000 + may_movement(1, 5)) << "the 500 unlisted lines";
  EXPECT_TRUE(statement.truncated);
  EXPECT_EQ(statement.lines.front().running_balance, statement.brought_forward + 6'000);
  EXPECT_EQ(statement.closing_balance, 1'000 + may_movement(1, 25));
}

TEST_F(AccountingReports, AStatementIsTruncatedExactlyWhenMoreLinesMatchThanAreListed) {
  post_2500_may_lines();
  const auto cash = account(SystemAccount::CASH);
  // 6 to 25 May is 20 days of 100 lines, exactly the default limit. No matching line is left out,
  // so the flag stays off and the amount brought forward equals the opening balance.
  const auto exactly_the_limit = account_statement(db(), kShop, cash, {.from = day_of_may(6)});
  EXPECT_EQ(exactly_the_limit.lines.size(), 2000U);
  EXPECT_FALSE(exactly_the_limit.truncated);
  EXPECT_EQ(exactly_the_limit.opening_balance, 1'000 + may_movement(1, 5)) << "from the roll-up";
  EXPECT_EQ(exactly_the_limit.brought_forward, exactly_the_limit.opening_balance);

  const auto one_line = account_statement(db(), kShop, cash, {}, 0);
  ASSERT_EQ(one_line.lines.size(), 1U) << "a limit below 1 lists one line";
  EXPECT_TRUE(one_line.truncated);
  EXPECT_EQ(account_statement(db(), kShop, cash, {}, -5).lines.size(), 1U);
}

TEST_F(AccountingReports, UnlistedLinesThatNetToNothingStillMarkTheStatementTruncated) {
  for (int day = 1; day <= 5; ++day) {
    // Each of these days moves cash by +500 and -500, so the 500 oldest lines add up to nothing,
    // and the next 2,000 fill the limit. The opening and brought-forward balances are then both 0,
    // so the flag must come from the number of lines, not from comparing balances.
    post_cash_lines(day_of_may(day), 50, 10);
    post_cash_lines(day_of_may(day), 50, -10);
  }
  for (int day = 6; day <= 25; ++day) post_cash_lines(day_of_may(day), 100, 1'000);
  const auto statement = account_statement(db(), kShop, account(SystemAccount::CASH), {.from = kFirstOfMay});
  EXPECT_EQ(statement.lines.size(), 2000U);
  EXPECT_EQ(statement.brought_forward, 0);
  EXPECT_TRUE(statement.truncated);
}

TEST_F(AccountingReports, AStatementWithoutAStartOpensAtNothingAndCountsEveryLineUpToItsEnd) {
  const auto cash = account(SystemAccount::CASH);
  post_cash_lines(2026y / April / 15, 1, 1'000);
  post_cash_lines(day_of_may(3), 2, 500);
  post_cash_lines(day_of_may(20), 1, 7'000);
  const auto statement = account_statement(db(), kShop, cash, {.to = day_of_may(10)});
  // With no start there is nothing to stand before, so the April line is listed and counted from
  // zero instead of going into an opening balance. The 7,000 of 20 May lies past the end, so the
  // balance closes at 1,000 + 2 * 500 = 2,000.
  EXPECT_EQ(statement.opening_balance, 0);
  EXPECT_EQ(statement.brought_forward, 0);
  EXPECT_THAT(statement.lines,
              ElementsAre(Field(&LedgerLine::running_balance, 1'000), Field(&LedgerLine::running_balance, 1'500),
                          Field(&LedgerLine::running_balance, 2'000)));
  EXPECT_FALSE(statement.truncated);
  EXPECT_EQ(statement.closing_balance, 2'000);
}

TEST_F(AccountingReports, AStatementOfAnAccountThatIsNotTheBusinesssIsRefused) {
  const auto others = account(SystemAccount::CASH, kOtherShop);
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)account_statement(db(), kShop, others, {}); }),
            "unknown account_id: " + std::to_string(others));
  // An id nobody has gets the same sentence as another business's account, so the refusal does not
  // reveal that the account exists.
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)account_statement(db(), kShop, 999'999, {}); }),
            "unknown account_id: 999999");
}

TEST_F(AccountingReports, TheGeneralLedgerCoversTheCurrentMonthOnlyWhenBothBoundsAreMissing) {
  const auto cash = account(SystemAccount::CASH);
  const auto sales = account(SystemAccount::SALES_REVENUE);
  post_pair(day_of_may(2), cash, sales, 4'000);
  post_pair(2026y / June / 3, cash, sales, 1'000);
  post_pair(2026y / June / 10, cash, sales, 2'000);

  const auto this_month = general_ledger(db(), kShop, {});  // the clock stands at 15 June 2026
  ASSERT_EQ(this_month.size(), 2U);
  EXPECT_EQ(this_month[0].account_id, cash) << "by account code: cash (1000) before sales (4000)";
  // Balances run from the first line of the range: May's 4,000 is not carried in, so cash reads
  // 1,000 and then 3,000. Sales closes at -3,000 because credits count as negative.
  EXPECT_THAT(this_month[0].lines,
              ElementsAre(Field(&LedgerLine::running_balance, 1'000), Field(&LedgerLine::running_balance, 3'000)));
  EXPECT_EQ(this_month[1].closing_balance, -3'000);

  // With an end alone, the start does not fall back to the first of the month, so May's 4,000
  // joins June's 1,000.
  const auto up_to_june = general_ledger(db(), kShop, {.to = 2026y / June / 5});
  ASSERT_EQ(up_to_june.size(), 2U);
  EXPECT_EQ(up_to_june[0].lines.front().entry_date, day_of_may(2)) << "from the ledger's first entry";
  EXPECT_EQ(up_to_june[0].closing_balance, 5'000);
  EXPECT_EQ(general_ledger(db(), kShop, {.from = 2026y / June / 11}).size(), 0U);
  EXPECT_EQ(general_ledger(db(), kShop, {.to = 2026y / June / 30}, sales).size(), 1U);
}

TEST_F(AccountingReports, TheTrialBalanceCoversTheWholeLedgerWhateverDatesTheScreensPass) {
  post_pair(2025y / July / 2, account(SystemAccount::CASH), account(SystemAccount::SALES_REVENUE), 9'000);
  post_pair(day_of_may(2), account(SystemAccount::COGS), account(SystemAccount::CASH), 9'000);
  const auto report = trial_balance_report(db(), kShop);
  EXPECT_TRUE(report.balanced);
  // Cash is netted before the totals are taken: its 9,000 in and 9,000 out cancel, so the debit
  // total is the 9,000 on COGS, not 18,000.
  EXPECT_EQ(report.total_debit, 9'000);
  ASSERT_EQ(report.rows.size(), 3U) << "cash nets to nothing and keeps its row";
  EXPECT_EQ(report.rows[0].account_id, account(SystemAccount::CASH));
  EXPECT_EQ(report.rows[0].debit + report.rows[0].credit, 0);

  const auto& spec = MODULE_REPORTS.front();
  ASSERT_EQ(spec.key, "trial_balance");
  // No entry falls between these dates, so a report that used them would come out empty. The same
  // figures as above show that they are ignored.
  const auto run = spec.run(db(), kShop, {.date_from = 2026y / June / 1, .date_to = 2026y / June / 15});
  EXPECT_EQ(run.at("total_debit"), 9'000);
  EXPECT_EQ(run.at("rows").size(), 3U);
}

TEST_F(AccountingReports, TheBalanceSheetBalancesAfterAYearEndClose) {
  post_pair(2025y / August / 1, account(SystemAccount::CASH), account(SystemAccount::SALES_REVENUE), 50'000);
  post_pair(2026y / March / 1, account(SystemAccount::COGS), account(SystemAccount::CASH), 20'000);
  // Moves the clock past the year's last day, 30 June 2026, before the close. The sheet asked for
  // without a date also takes its as_of from this clock.
  clock_->set(noon_utc(2026y / July / 15));
  ASSERT_TRUE(close_financial_year(db(), 2025, grace()).has_value());

  const auto sheet = balance_sheet(db(), kShop);
  EXPECT_EQ(sheet.as_of, 2026y / July / 15);
  EXPECT_EQ(sheet.total_assets, 30'000);
  EXPECT_EQ(sheet.retained_earnings, 0) << "the year's result now sits in the retained-earnings account";
  ASSERT_EQ(sheet.equity.size(), 1U);
  EXPECT_EQ(sheet.equity[0].amount, 30'000);
  EXPECT_TRUE(sheet.balanced);

  // On 1 June the closing entry does not count yet, so 50,000 - 20,000 is still worked out as the
  // result and no equity account has a balance. After the close the same 30,000 sits in an equity
  // row and the worked-out figure is 0.
  const auto before_the_close = balance_sheet(db(), kShop, 2026y / June / 1);
  EXPECT_EQ(before_the_close.retained_earnings, 30'000);
  EXPECT_TRUE(before_the_close.equity.empty());
  EXPECT_TRUE(before_the_close.balanced);
}

// The roll-up as a line booked against another business's account would leave it: cash received, the other side
// on an account this business's chart does not hold.
TEST_F(AccountingReports, ABalanceOnAnAccountTheChartDoesNotHoldUnbalancesTheSheet) {
  // Written straight into the roll-up, with no journal entry behind it. The sheet finds the 5,000
  // on cash but has no place for the credit, while the trial balance lists both rows and so still
  // balances.
  db().execute("INSERT INTO ledger_daily_balances (business_id, account_id, day, debit, credit, line_count) "
               "VALUES (?1, ?2, '2026-05-02', 5000, 0, 1), (?1, ?3, '2026-05-02', 0, 5000, 1)",
               kShop, account(SystemAccount::CASH), account(SystemAccount::SALES_REVENUE, kOtherShop));
  const auto sheet = balance_sheet(db(), kShop);
  EXPECT_EQ(sheet.total_assets, 5'000);
  EXPECT_FALSE(sheet.balanced);
  const auto trial = trial_balance_report(db(), kShop);
  ASSERT_EQ(trial.rows.size(), 2U);
  EXPECT_EQ(trial.rows.front().account_name, "Unknown account") << "an account without a code comes first";
  EXPECT_EQ(trial.rows.front().account_code, std::nullopt);
  EXPECT_TRUE(trial.balanced);
}

TEST_F(AccountingReports, TheCashFlowCountsAnAccountServingTwoRolesOnce) {
  const auto cash = account(SystemAccount::CASH);
  // Points the bank role at the cash account, so both roles resolve to one id. Adding up per role
  // would double the figures: opening cash would be 6,000 instead of 3,000.
  db().execute("UPDATE settings SET value = ? WHERE business_id = ? AND key = ?", std::to_string(cash), kShop,
               system_account_setting_key(SystemAccount::BANK));
  post_pair(2026y / April / 30, cash, account(SystemAccount::SALES_REVENUE), 3'000);
  post_pair(day_of_may(4), cash, account(SystemAccount::SALES_REVENUE), 2'000);
  // An entry with an empty source_module is reported under "manual". Its -500 and the sale's 2,000
  // make up the net change of 1,500.
  const std::vector<JournalLineEntry> manual{{.account_id = account(SystemAccount::COGS), .debit = 500},
                                             {.account_id = cash, .credit = 500}};
  (void)post(db(), manual, {.source_module = "", .source_id = 1, .date = day_of_may(9), .description = "By hand"});

  const auto flow = cash_flow_statement(db(), kShop, {.from = kFirstOfMay, .to = day_of_may(31)});
  EXPECT_EQ(flow.opening_cash, 3'000);
  EXPECT_EQ(flow.closing_cash, 4'500);
  EXPECT_EQ(flow.net_change, 1'500);
  EXPECT_THAT(flow.by_module, ElementsAre(Field(&CashFlowByModule::source_module, "manual"),
                                          Field(&CashFlowByModule::source_module, "sales")));
  EXPECT_EQ(flow.by_module[0].net_change + flow.by_module[1].net_change, 1'500);
}

TEST_F(AccountingReports, ABusinessThatIsNotVatRegisteredStillGetsItsVatSummary) {
  db().execute("UPDATE businesses SET vat_registered = 0 WHERE id = ?", kShop);
  // Output is the net movement of its account: 1,800 credited less 300 settled gives 1,500, and
  // taking off the 500 of input leaves 1,000 payable. June's 9,999 stays out until the call
  // without dates, which covers the month the clock stands in.
  post_pair(day_of_may(3), account(SystemAccount::CASH), account(SystemAccount::VAT_PAYABLE), 1'800);
  post_pair(day_of_may(4), account(SystemAccount::VAT_INPUT), account(SystemAccount::CASH), 500);
  post_pair(day_of_may(20), account(SystemAccount::VAT_PAYABLE), account(SystemAccount::CASH), 300);
  post_pair(2026y / June / 2, account(SystemAccount::CASH), account(SystemAccount::VAT_PAYABLE), 9'999);
  const auto summary = vat_return_summary(db(), kShop, {.from = kFirstOfMay, .to = day_of_may(31)});
  EXPECT_EQ(summary.vat_output, 1'500) << "a settlement within the range reduces the output";
  EXPECT_EQ(summary.vat_input, 500);
  EXPECT_EQ(summary.net_payable, 1'000);

  const auto this_month = vat_return_summary(db(), kShop, {});
  EXPECT_EQ(this_month.date_from, 2026y / June / 1);
  EXPECT_EQ(this_month.vat_output, 9'999);
}

TEST_F(AccountingReports, ExpensesWithoutACategoryFallIntoOneUncategorisedRow) {
  const auto rent = account(SystemAccount::SALARY_EXPENSE);
  db().execute_script(
      "INSERT INTO expenses (business_id, expense_date, category_account_id, amount, vat_amount) VALUES "
      "(1, '2026-05-02', NULL, 1000, 180), (1, '2026-05-03', NULL, 2000, 0), (1, '2026-04-01', NULL, 99, 0), "
      "(2, '2026-05-02', NULL, 5000, 0);");
  db().execute("INSERT INTO expenses (business_id, expense_date, category_account_id, amount) VALUES "
               "(1, '2026-05-05', ?, 700)",
               rent);
  const auto rows = expense_breakdown(db(), kShop, {.from = kFirstOfMay});
  ASSERT_EQ(rows.size(), 2U);
  // The test does not rely on the row order, so it picks the row without a category id. Its amount
  // is 1,000 + 2,000; the 99 is dated before the range and the 5,000 belongs to the other
  // business.
  const auto& uncategorised = rows[0].category_account_id ? rows[1] : rows[0];
  EXPECT_EQ(uncategorised.category_name, "Uncategorised");
  EXPECT_EQ(uncategorised.amount, 3'000);
  EXPECT_EQ(uncategorised.vat_amount, 180);
  EXPECT_EQ(uncategorised.count, 2);
  EXPECT_EQ(expense_breakdown(db(), kShop, {}).size(), 2U);
  // April's 99 now comes in, giving 3,099. The index is worked out from the first call's rows, so
  // both calls have to list the two rows in the same order.
  EXPECT_EQ(expense_breakdown(db(), kShop, {}).at(rows[0].category_account_id ? 1 : 0).amount, 3'099)
      << "without dates, every expense";
}

TEST_F(AccountingReports, TheStatementRunFromTheScreensAsksForAnAccount) {
  const auto statement = std::ranges::find(MODULE_REPORTS, "account_statement", &ReportSpec::key);
  ASSERT_NE(statement, MODULE_REPORTS.end());
  // Run without parameters, the report has to ask for an account in words meant for the screen,
  // not complain of an unknown account_id.
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)statement->run(db(), kShop, {}); }),
            "Choose an account to see its statement.");
}

}  // namespace
}  // namespace tavrio::accounting
