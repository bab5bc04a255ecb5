// Closing months and years over a real database: the close checklist on the ledger and on the neighbour tables a
// test creates with the columns the checklist reads, the close with and without an override reason and its audit
// row, reopening, opening a month by hand, and the year-end close into retained earnings.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/modules/accounting/balances.hpp"
#include "app/modules/accounting/entries.hpp"
#include "app/modules/accounting/fiscal_periods.hpp"
#include "app/modules/accounting/period_close.hpp"
#include "app/modules/accounting/year_end.hpp"
#include "tests/modules/accounting/ledger_fixture.hpp"

namespace tavrio::accounting {
namespace {

using std::chrono::August;
using std::chrono::February;
using std::chrono::July;
using std::chrono::June;
using std::chrono::March;
using std::chrono::September;
using ::testing::ElementsAre;

// An item as the checklist reports it: key, passed, count.
struct ItemOutcome {
  // For a failed item, count is how much is outstanding: {"till_closed", false, 1} means one sales
  // day without an end-of-day count.
  std::string key;
  bool passed;
  std::int64_t count;
  // Compares all three fields, so a test that expects the right failure with the wrong count still
  // fails.
  friend bool operator==(const ItemOutcome&, const ItemOutcome&) = default;
  // Lets a failed comparison print "bank_matched failed 1" instead of raw bytes.
  friend std::ostream& operator<<(std::ostream& out, const ItemOutcome& item) {
    return out << item.key << (item.passed ? " passed " : " failed ") << item.count;
  }
};

// Gives the tests short ways to read periods, checklists and audit rows. The checklist helpers
// work on kShop; the SQL literals write that shop as business 1 and use business 2 for rows that
// must not count.
class PeriodClose : public LedgerFixture {
 protected:
  // The period must exist: value() throws on an empty result, so a misspelt name stops the test
  // here. The business is part of the lookup because two shops can each have a "2026-03".
  std::int64_t period_id(const std::string& name, std::int64_t business_id = kShop) {
    return db()
        .scalar_int64("SELECT id FROM fiscal_periods WHERE business_id = ? AND period_name = ?", business_id, name)
        .value();
  }

  FiscalPeriod period(const std::string& name) { return load_fiscal_period(db(), kShop, period_id(name)).value(); }

  std::string status_of(const std::string& name) {
    return db().scalar_text("SELECT status FROM fiscal_periods WHERE id = ?", period_id(name)).value();
  }

  // Keeps the checklist's own order, so comparing with all_passing_but() checks the order of the
  // items as well as their results. The detail text is left out and is tested separately.
  std::vector<ItemOutcome> outcomes(const std::string& name) {
    std::vector<ItemOutcome> found;
    for (const auto& item : build_checklist(db(), kShop, period(name)).items) {
      found.push_back({item.key, item.passed, item.count});
    }
    return found;
  }

  // The checklist of a month where nothing is wrong, with `changed` in place of its item of the same key.
  static std::vector<ItemOutcome> all_passing_but(const std::vector<ItemOutcome>& changed = {}) {
    // The keys stand in the order the checklist must report, with till_closed last; tests that
    // read items.back() rely on that.
    std::vector<ItemOutcome> items;
    for (const auto* key : {"trial_balance", "ledger_rollup", "stock_values", "stock_vs_gl", "bank_matched",
                            "payroll_settled", "stocktakes_approved", "supplier_disputes", "till_closed"}) {
      items.push_back({key, true, 0});
      // The order of `changed` does not matter, since each entry is placed by its key. An entry
      // whose key is not in the list is ignored, leaving the expectation at nine passing items.
      for (const auto& item : changed) {
        if (item.key == key) items.back() = item;
      }
    }
    return items;
  }

  // The bank account is created with the first line, so a test may add several lines without
  // inserting account 1 twice.
  std::int64_t add_bank_line(const std::string& date, std::optional<std::int64_t> journal_entry_id = std::nullopt) {
    if (!db().scalar_int64("SELECT 1 FROM bank_accounts WHERE id = 1")) {
      db().execute("INSERT INTO bank_accounts (id, business_id, account_name, currency, is_active) "
                   "VALUES (1, 1, 'Stanbic', 'UGX', 1)");
    }
    // One argument decides both columns: with an entry id the line is reconciled and linked,
    // without one it is unreconciled and its link is NULL.
    db().execute("INSERT INTO bank_transactions (bank_account_id, transaction_date, credit, is_reconciled, "
                 "journal_entry_id) VALUES (1, ?, 500, ?, ?)",
                 date, journal_entry_id.has_value(), journal_entry_id);
    return db().last_insert_rowid();
  }

  // The changes of the newest audit row of the table.
  nlohmann::json last_audit(const std::string& table, const std::string& action) {
    // With no such row the text "null" is parsed into a JSON null, so a comparison with the
    // expected object fails with a readable message instead of a parse error.
    return nlohmann::json::parse(
        db().scalar_text("SELECT changes FROM audit_log WHERE table_name = ? AND action = ? ORDER BY id DESC LIMIT 1",
                         table, action)
            .value_or("null"));
  }

  // Cash is debited and sales credited with the same amount, so the entry balances and leaves
  // trial_balance passing.
  std::vector<JournalLineEntry> cash_sale(Money amount) {
    return {{.account_id = account(SystemAccount::CASH), .debit = amount},
            {.account_id = account(SystemAccount::SALES_REVENUE), .credit = amount}};
  }

  // Call it once per test: the user id is fixed at 2, and a second insert would collide with the
  // first.
  User other_shops_owner() {
    db().execute("INSERT INTO users (id, business_id, first_name, last_name, username, password_hash) "
                 "VALUES (2, 2, 'Musa', 'Wasswa', 'musa', 'x')");
    return load_user(db(), 2).value();
  }
};

TEST_F(PeriodClose, AQuietMonthIsReadyAndTablesNotBuiltYetPassWithNothingCounted) {
  EXPECT_EQ(outcomes("2026-03"), all_passing_but());
  const auto checklist = build_checklist(db(), kShop, period("2026-03"));
  EXPECT_TRUE(checklist.ready());
  // With no sales there is no day to miss, so zero out of zero counts as passed.
  EXPECT_EQ(checklist.items.back().detail, "0 of 0 day(s) with sales have an end-of-day count.");
}

// Of the three bank lines only the one of 10 March counts: the April line is outside the month and
// the one of 12 March is tied to an entry. The close is then tried without a reason, with a blank
// one and with a real one.
TEST_F(PeriodClose, AnUnmatchedBankLineBlocksTheCloseUntilAReasonIsRecorded) {
  add_bank_line("2026-03-10");
  add_bank_line("2026-04-01");  // another month
  // Posted before its bank line because the line stores the entry's id.
  const auto entry = post(db(), cash_sale(500), sale(2026y / March / 12));
  add_bank_line("2026-03-12", entry.id);  // matched
  // The day of the sale was never closed at the till: a warning, not a blocker.
  EXPECT_EQ(outcomes("2026-03"), all_passing_but({{"bank_matched", false, 1}, {"till_closed", false, 1}}));

  const auto march = period_id("2026-03");
  // Only the blocker is named. The failed till_closed item is a warning and stays out of the
  // sentence.
  const std::string not_ready =
      "2026-03 is not ready to close: Bank statement lines in the period are matched (1). Fix these, or close with a "
      "recorded override reason.";
  EXPECT_EQ(refusal_sentence<PeriodNotReady>([&] { close_period(db(), march, grace()); }), not_ready);
  // A reason of spaces and tabs is treated as no reason at all.
  EXPECT_EQ(refusal_sentence<PeriodNotReady>([&] { close_period(db(), march, grace(), " \t "); }), not_ready);
  EXPECT_EQ(status_of("2026-03"), "open");
  // A refused close leaves no trace: the period stays open and no audit row is written.
  EXPECT_EQ(count("audit_log WHERE table_name = 'fiscal_periods'"), 0);

  const auto closed = close_period(db(), march, grace(), "  statement comes late ");
  EXPECT_EQ(closed.status, "closed");
  EXPECT_EQ(closed.closed_by, kUser);
  // The exact time can be expected because the fixture's clock stands at noon on 15 June 2026.
  EXPECT_EQ(closed.closed_at, "2026-06-15 12:00:00.000000");
  EXPECT_EQ(status_of("2026-03"), "closed");
  const auto changes = last_audit("fiscal_periods", "update");
  EXPECT_EQ(changes["status"], nlohmann::json::array({"open", "closed"}));
  // The audit row keeps the result of every item, passed ones included, keyed by item name.
  EXPECT_EQ(changes["checklist"].size(), 9U);
  EXPECT_EQ(changes["checklist"]["bank_matched"], false);
  EXPECT_EQ(changes["checklist"]["trial_balance"], true);
  EXPECT_EQ(changes["override_reason"], "statement comes late");
  // till_closed failed too, but a warning needs no override, so only the blocker is listed.
  EXPECT_EQ(changes["overridden_items"], nlohmann::json::array({"bank_matched"}));
}

TEST_F(PeriodClose, WarningsAloneNeedNoReasonAndCountWhatTheirTablesHold) {
  // Each table mixes rows that count with rows that must not. One stocktake counts, as the others
  // are approved, in April or another shop's. Two disputes count, because the one of 20 February
  // is still open at the end of March, while the April one comes later and the fourth invoice is
  // paid.
  db().execute_script(R"sql(
    INSERT INTO till_closes (business_id, close_number, opened_at, closed_at) VALUES
      (1, 'EOD-1', '2026-03-02 08:00:00', '2026-03-02 18:00:00'), (2, 'EOD-2', '2026-03-03 08:00:00',
      '2026-03-03 18:00:00'), (1, 'EOD-3', '2026-04-02 08:00:00', '2026-04-02 18:00:00');
    INSERT INTO stock_takes (business_id, status, created_at) VALUES (1, 'counting', '2026-03-05 09:00:00'),
      (1, 'approved', '2026-03-06 09:00:00'), (1, 'counting', '2026-04-01 09:00:00'),
      (2, 'counting', '2026-03-05 09:00:00');
    INSERT INTO suppliers (id, business_id, company_name) VALUES (1, 1, 'Mukwano Traders');
    INSERT INTO supplier_invoices (business_id, supplier_id, status, invoice_date)
      VALUES (1, 1, 'disputed', '2026-02-20'), (1, 1, 'disputed', '2026-03-20'),
             (1, 1, 'disputed', '2026-04-02'), (1, 1, 'paid', '2026-03-01');
  )sql");
  // Sales fall on 2 and 3 March. Only EOD-1 covers one of them for this shop, since EOD-2 belongs
  // to business 2 and EOD-3 to April, which gives 1 of 2 days and a count of 1.
  post(db(), cash_sale(100), sale(2026y / March / 2));
  post(db(), cash_sale(100), sale(2026y / March / 3));
  // The same lines posted from the accounting module do not make 4 March a day with sales;
  // otherwise the detail would read 1 of 3.
  post(db(), cash_sale(100), {.source_module = "accounting", .source_id = 0, .date = 2026y / March / 4});

  EXPECT_EQ(
      outcomes("2026-03"),
      all_passing_but({{"stocktakes_approved", false, 1}, {"supplier_disputes", false, 2}, {"till_closed", false, 1}}));
  const auto checklist = build_checklist(db(), kShop, period("2026-03"));
  EXPECT_EQ(checklist.items.back().detail, "1 of 2 day(s) with sales have an end-of-day count.");
  EXPECT_EQ(checklist.warnings().size(), 3U);
  // Three failed warnings still leave the month ready, as readiness depends on the blockers alone.
  EXPECT_TRUE(checklist.ready());

  (void)close_period(db(), period_id("2026-03"), grace(), "a reason nobody needed");
  // The reason passed in is dropped, because the audit row records an override only when a blocker
  // was overridden.
  const auto changes = last_audit("fiscal_periods", "update");
  EXPECT_FALSE(changes.contains("override_reason"));
  EXPECT_FALSE(changes.contains("overridden_items"));
}

TEST_F(PeriodClose, PayrollAndStockBlockFromTheirOwnTables) {
  // Payroll counts 2, the draft and the approved run of March; paid and reversed runs are settled,
  // and the others belong to April or to business 2. Product 1 agrees with its movements, 6 - 1 =
  // 5 units at 100 making 500. The booked total of 570 against an empty ledger account is one
  // failure, not one for each product.
  db().execute_script(R"sql(
    INSERT INTO payroll_runs (business_id, period_year, period_month, status) VALUES (1, 2026, 3, 'draft'),
      (1, 2026, 3, 'approved'), (1, 2026, 3, 'paid'), (1, 2026, 3, 'reversed'), (1, 2026, 4, 'draft'),
      (2, 2026, 3, 'draft');
    INSERT INTO products (id, business_id, product_name) VALUES (1, 1, 'Cement 50kg'), (2, 1, 'Roofing nails');
    INSERT INTO inventory (business_id, branch_id, product_id, booked_value) VALUES (1, 1, 1, 500), (1, 1, 2, 70);
    INSERT INTO stock_movements (product_id, branch_id, movement_type, quantity_change, balance_after, unit_cost)
      VALUES (1, 1, 'purchase', 6, 6, 100), (1, 1, 'sale', -1, 5, 100);
  )sql");
  // Product 1 carries its 500, product 2 claims 70 that no movement brought; the ledger's inventory holds nothing.
  EXPECT_EQ(outcomes("2026-03"),
            all_passing_but({{"stock_values", false, 1}, {"stock_vs_gl", false, 1}, {"payroll_settled", false, 2}}));
}

TEST_F(PeriodClose, AMonthIsOpenedByHandOnlyWhereNoPeriodTouchesIt) {
  // This period straddles two months, so February 2027 has to be refused by comparing dates: no
  // period named 2027-02 exists.
  db().execute("INSERT INTO fiscal_periods (business_id, period_name, start_date, end_date, status) "
               "VALUES (1, 'odd', '2027-01-15', '2027-02-14', 'open')");
  (void)create_period(db(), kShop, 2031, 2, grace());
  struct Case {
    int year;
    int month;
    std::string sentence;
  };
  // The cases cover a month on either side of 1 to 12, a year on either side of the accepted
  // range, and three kinds of overlap: a period the fixture supplies, one opened by hand just
  // above, and the straddling one.
  const std::vector<Case> refused{
      {2026, 13, "month must be between 1 and 12"},
      {2026, 0, "month must be between 1 and 12"},
      {1999, 5, "year is out of range"},
      {2101, 1, "year is out of range"},
      {2026, 3, "2026-03 (2026-03-01 to 2026-03-31) already covers part of that month"},
      {2031, 2, "2031-02 (2031-02-01 to 2031-02-28) already covers part of that month"},
      {2027, 2, "odd (2027-01-15 to 2027-02-14) already covers part of that month"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(refusal_sentence<ValueError>([&] { create_period(db(), kShop, c.year, c.month, grace()); }), c.sentence)
        << c.year << "-" << c.month;
  }

  // Opening by hand is not limited to the month after the latest one; any valid month that
  // overlaps no period of the shop will do.
  const auto opened = create_period(db(), kShop, 2025, 6, grace());  // before the first period
  EXPECT_EQ(opened.period_name, "2025-06");
  EXPECT_EQ(opened.start_date, 2025y / June / 1);
  EXPECT_EQ(opened.end_date, 2025y / June / 30);
  EXPECT_EQ(opened.status, "open");
  EXPECT_EQ(db().scalar_int64("SELECT created_by FROM fiscal_periods WHERE id = ?", opened.id), kUser);
  // A creation is logged as a change from null to the new name.
  EXPECT_EQ(last_audit("fiscal_periods", "create"), nlohmann::json({{"period_name", {nullptr, "2025-06"}}}));
  // March 2026 was refused for kShop above, so this succeeds only because overlap is looked for
  // within one business.
  EXPECT_EQ(create_period(db(), kOtherShop, 2026, 3, grace()).business_id, kOtherShop)
      << "another business's months are its own";
}

TEST_F(PeriodClose, ClosingAndReopeningRefuseWhatDoesNotApply) {
  const auto march = period_id("2026-03");
  const auto april = period_id("2026-04");
  (void)close_period(db(), march, grace());
  // A reason overrides failed checklist items, not the state of the period, so it does not help to
  // close a month twice.
  EXPECT_EQ(refusal_sentence<ValueError>([&] { close_period(db(), march, grace(), "again"); }),
            "2026-03 is already closed");
  EXPECT_EQ(refusal_sentence<ValueError>([&] { reopen_period(db(), april, "why not", grace()); }),
            "2026-04 is not closed");
  // The id matches no period and the reason is blank, so the message shows which check runs first.
  EXPECT_EQ(refusal_sentence<ValueError>([&] { reopen_period(db(), 999'999, "  ", grace()); }),
            "reopen_period requires a reason")
      << "the reason is looked at before the period";

  // March is closed and April open, so both calls would suit the state of their period. Only the
  // business of the user can refuse them, and the answer does not reveal that the period exists.
  const auto musa = other_shops_owner();
  const auto sentence = "unknown period_id: " + std::to_string(march);
  EXPECT_EQ(refusal_sentence<ValueError>([&] { reopen_period(db(), march, "mine now", musa); }), sentence);
  EXPECT_EQ(refusal_sentence<ValueError>([&] { close_period(db(), april, musa); }),
            "unknown period_id: " + std::to_string(april));

  const auto reopened = reopen_period(db(), march, " late invoice ", grace());
  EXPECT_EQ(reopened.status, "open");
  // Read from the table, not from the returned period, to show that the closer and the closing
  // time were cleared in storage too.
  EXPECT_EQ(db().scalar_int64("SELECT count(*) FROM fiscal_periods WHERE id = ? AND closed_by IS NULL AND "
                              "closed_at IS NULL AND status = 'open'",
                              march),
            1);
  // Reopening is logged under the action "override", unlike a close, which is an "update". The
  // reason is stored without its outer spaces.
  EXPECT_EQ(last_audit("fiscal_periods", "override"),
            nlohmann::json({{"status", {"closed", "open"}}, {"reason", "late invoice"}}));
}

// Works on dates alone, with no database. The last day is the one before the same month begins a
// year later: a start in March 2027 leads to 1 March 2028, and the day before is 29 February.
TEST(FinancialYearBounds, TheYearRunsFromItsStartMonthToTheDayBeforeItComesRoundAgain) {
  using std::chrono::month;
  using std::chrono::year;
  struct Case {
    unsigned start_month;
    int year;
    Date first;
    Date last;
  };
  const std::vector<Case> cases{
      {1, 2025, 2025y / 1 / 1, 2025y / 12 / 31},  // the calendar year
      {7, 2025, 2025y / 7 / 1, 2026y / 6 / 30},   // named by the year it starts in
      {3, 2027, 2027y / 3 / 1, 2028y / 2 / 29},   // ends on a leap day
      {12, 2024, 2024y / 12 / 1, 2025y / 11 / 30},
  };
  for (const auto& c : cases) {
    const auto bounds = financial_year_bounds(month{c.start_month}, year{c.year});
    EXPECT_EQ(bounds.first, c.first) << "start month " << c.start_month << ", year " << c.year;
    EXPECT_EQ(bounds.last, c.last) << "start month " << c.start_month << ", year " << c.year;
  }
}

// The column accepts 0 and 13, so the fallback has to happen on reading. Without it an impossible
// month would reach the calculation of the year's bounds.
TEST_F(PeriodClose, AMissingOrImpossibleStartMonthCountsAsJanuary) {
  for (const auto& [stored, expected] : {std::pair{7, 7U}, std::pair{0, 1U}, std::pair{13, 1U}}) {
    db().execute("UPDATE businesses SET financial_year_start_month = ? WHERE id = ?", stored, kShop);
    EXPECT_EQ(financial_year_start_month(db(), kShop), std::chrono::month{expected}) << "stored " << stored;
  }
  EXPECT_EQ(financial_year_start_month(db(), 404), std::chrono::January) << "no such business";
}

// Moves the clock from the fixture's 15 June to 15 July 2026. In June the year ending 30 June 2026
// would still be running, and closing it would be refused.
class YearEndClose : public PeriodClose {
 protected:
  void SetUp() override {
    PeriodClose::SetUp();
    clock_->set(noon_utc(2026y / July / 15));  // the year from July 2025 has ended
  }

  // Looked up by code because the row id depends on how the chart was seeded; value() throws if
  // the shop has no account 5100.
  std::int64_t rent() {
    return db()
        .scalar_int64("SELECT id FROM chart_of_accounts WHERE business_id = 1 AND account_code = '5100'")
        .value();
  }

  // The mirror of cash_sale(): the expense is debited and cash credited, so sales less rent is the
  // year's profit.
  void pay_rent(Money amount, Date date) {
    const std::vector<JournalLineEntry> lines{{.account_id = rent(), .debit = amount},
                                              {.account_id = account(SystemAccount::CASH), .credit = amount}};
    post(db(), lines, {.source_module = "accounting", .source_id = 0, .date = date, .description = "Rent"});
  }

  // Each income and expense account's debits less credits over the year's entries, the closing one included.
  std::vector<Money> results_over_the_year() {
    // One figure for each account that has lines in the year, in no set order, so it suits checks
    // that treat all results alike. An account without entries does not appear.
    std::vector<Money> results;
    auto row = db().query(
        "SELECT sum(jl.debit) - sum(jl.credit) FROM journal_lines jl JOIN journal_entries je ON je.id = jl.entry_id "
        "JOIN chart_of_accounts coa ON coa.id = jl.account_id WHERE je.entry_date BETWEEN '2025-07-01' AND "
        "'2026-06-30' AND coa.account_type IN ('income', 'expense') GROUP BY jl.account_id");
    while (row.next()) results.push_back(row.int64(0));
    return results;
  }
};

// Closing must empty the income and expense accounts without changing the year's reported profit,
// and must work once only. The later calls check the refusals against the entry made here.
TEST_F(YearEndClose, ClosesTheYearIntoRetainedEarningsOnceAndLeavesTheProfitAndLossAsItWas) {
  post(db(), cash_sale(100'000), sale(2025y / August / 5));
  // If this sale were included, the closing line for sales would be 100001 instead of 100000.
  post(db(), cash_sale(1), sale(2026y / July / 2));  // the next year
  pay_rent(30'000, 2026y / February / 1);
  const auto before = profit_and_loss(db(), kShop, 2025y / July / 1, 2026y / June / 30);

  const auto entry = close_financial_year(db(), 2025, grace());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->entry_date, 2026y / June / 30);
  EXPECT_EQ(entry->description, "Year-end close 2025-07-01 to 2026-06-30");
  EXPECT_EQ(entry->source_type, "year_end_close");
  EXPECT_EQ(entry->source_id, 2025);
  EXPECT_TRUE(entry->is_closing);
  EXPECT_EQ(entry->branch_id, std::nullopt);
  // The subquery puts the lines in order before they are joined into one text of account, debit,
  // credit and description. Sales are debited by their 100000, rent is credited with its 30000,
  // and the remaining 70000 of profit is credited to retained earnings.
  EXPECT_EQ(db().scalar_text("SELECT group_concat(account_id || ':' || debit || ':' || credit || ':' || description, "
                             "' | ') FROM (SELECT * FROM journal_lines WHERE entry_id = ? ORDER BY line_order)",
                             entry->id),
            fmt::format("{}:100000:0:Year-end close | {}:0:30000:Year-end close | {}:0:70000:Retained earnings 2025",
                        account(SystemAccount::SALES_REVENUE), rent(), account(SystemAccount::RETAINED_EARNINGS)));
  // Counting the closing entry, each account nets to zero: sales has 100000 on both sides and rent
  // 30000.
  EXPECT_THAT(results_over_the_year(), ::testing::Each(0));
  const auto after = profit_and_loss(db(), kShop, 2025y / July / 1, 2026y / June / 30);
  // The profit and loss report must therefore leave the closing entry out, or it would show zero
  // for a closed year.
  EXPECT_EQ(after.net_profit, before.net_profit);
  EXPECT_EQ(after.total_income, 100'000);
  EXPECT_EQ(last_audit("journal_entries", "create"),
            nlohmann::json({{"year_end_close", {nullptr, "2025-07-01..2026-06-30"}}}));

  const auto refuse = [&](int year) {
    return refusal_sentence<ValueError>([&] { close_financial_year(db(), year, grace()); });
  };
  const auto closed_by = std::to_string(entry->id);
  EXPECT_EQ(refuse(2025),
            "the financial year ending 2026-06-30 has already been closed (journal entry " + closed_by + ")");
  EXPECT_EQ(refuse(2026), "The financial year ending 2027-06-30 has not ended yet.");
  EXPECT_EQ(refuse(1999), "year is out of range");
  // The year from July 2024 to June 2025 has no postings, so the result is empty and no entry is
  // made.
  EXPECT_EQ(close_financial_year(db(), 2024, grace()), std::nullopt) << "nothing to close in the year before";

  // With a January start, 2025 means the calendar year, whose second half lies in the year already
  // closed. Comparing end dates alone would miss this, as 2025-12-31 differs from 2026-06-30.
  db().execute("UPDATE businesses SET financial_year_start_month = 1 WHERE id = 1");
  const auto overlap = fmt::format(
      "The financial year ending 2025-12-31 overlaps the financial year already closed by journal entry {}.",
      closed_by);
  EXPECT_EQ(refuse(2025), overlap);
  // None of the refusals, nor the year with nothing to close, added a closing entry.
  EXPECT_EQ(count("journal_entries WHERE is_closing = 1"), 1);
}

TEST_F(YearEndClose, TheRetainedEarningsLineTakesAProfitALossOrNothing) {
  struct Case {
    Money sales;
    Money rent;
    Money retained_debit;
    Money retained_credit;
  };
  // Sales of 50 less rent of 20 credit a profit of 30, and 20 less 50 debit a loss of 30. At 40
  // and 40 the line must still be there, with zero on both sides.
  for (const auto& c : std::vector<Case>{{50, 20, 0, 30}, {20, 50, 30, 0}, {40, 40, 0, 0}}) {
    // Each case closes the same year, so its work is undone at the end; otherwise the second case
    // would be refused because the year is already closed.
    auto attempt = db().savepoint();
    post(db(), cash_sale(c.sales), sale(2025y / August / 5));
    pay_rent(c.rent, 2025y / September / 1);
    const auto entry = close_financial_year(db(), 2025, grace()).value();
    EXPECT_EQ(db().scalar_text("SELECT debit || ' ' || credit FROM journal_lines WHERE entry_id = ? AND account_id = ?",
                               entry.id, account(SystemAccount::RETAINED_EARNINGS)),
              fmt::format("{} {}", c.retained_debit, c.retained_credit))
        << c.sales << " of sales, " << c.rent << " of rent";
    // Comes after the check, which reads lines that the rollback removes.
    attempt.rollback();
  }
}

TEST_F(YearEndClose, AClosedLastMonthRefusesTheClosingEntry) {
  post(db(), cash_sale(100), sale(2025y / August / 5));
  // Set directly in the table, which skips the checklist. The sale of August is already posted;
  // only the closing entry, dated 30 June 2026, falls into the closed month.
  db().execute("UPDATE fiscal_periods SET status = 'closed' WHERE period_name = '2026-06'");
  EXPECT_EQ(refusal_sentence<PeriodClosed>([&] { close_financial_year(db(), 2025, grace()); }),
            "the fiscal period covering 2026-06-30 (2026-06) is closed");
}

}  // namespace
}  // namespace tavrio::accounting
