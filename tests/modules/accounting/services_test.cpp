// The accounting services over a real database: what each money-out service posts and what it refuses, the
// system accounts' locked type, manual entries and prior-period adjustments, the trial balances and their
// rebuild, statement lines, and the profit and loss.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/base/errors.hpp"
#include "app/modules/accounting/accounts.hpp"
#include "app/modules/accounting/balances.hpp"
#include "app/modules/accounting/banking.hpp"
#include "app/modules/accounting/entries.hpp"
#include "app/modules/accounting/expenses.hpp"
#include "tests/modules/accounting/ledger_fixture.hpp"

namespace tavrio::accounting {
namespace {

using std::chrono::April;
using std::chrono::June;
using std::chrono::March;
using std::chrono::May;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A line as stored: account, debit, credit, description.
struct PostedLine {
  std::int64_t account_id;
  Money debit;
  Money credit;
  std::string description;
  // Compares whole lines, so a test can state an entry as a list and have account, sides and
  // description checked together.
  friend bool operator==(const PostedLine&, const PostedLine&) = default;
};

class AccountingServices : public LedgerFixture {
 protected:
  // The lines of the entry with this origin, in line order.
  std::vector<PostedLine> posted(const std::string& source_type, std::int64_t source_id) {
    // An origin without an entry gives an empty list, not an error. ifnull makes a null
    // description read as empty text, so it can be compared like the others.
    std::vector<PostedLine> lines;
    auto row = db().query(
        "SELECT jl.account_id, jl.debit, jl.credit, ifnull(jl.description, '') FROM journal_lines jl "
        "JOIN journal_entries je ON je.id = jl.entry_id WHERE je.source_type = ? AND je.source_id = ? "
        "ORDER BY jl.line_order",
        source_type, source_id);
    while (row.next()) lines.push_back({row.int64(0), row.int64(1), row.int64(2), row.text(3)});
    return lines;
  }

  std::optional<std::string> entry_date_of(const std::string& source_type, std::int64_t source_id) {
    return db().scalar_text("SELECT entry_date FROM journal_entries WHERE source_type = ? AND source_id = ?",
                            source_type, source_id);
  }

  // Found by its code in the first business's chart, not through a system role; value() throws if
  // the seeded chart has no 5100.
  [[nodiscard]] std::int64_t rent() {
    return db()
        .scalar_int64("SELECT id FROM chart_of_accounts WHERE business_id = 1 AND account_code = '5100'")
        .value();
  }

  // amount excludes the VAT. The paying account is credited with both together: 118,000 for
  // 100,000 and 18,000.
  ExpenseFields rent_paid(Money amount, Money vat, std::string method) {
    return {.expense_date = 2026y / May / 4,
            .category_account_id = rent(),
            .amount = amount,
            .vat_amount = vat,
            .payment_method = std::move(method),
            .branch_id = kBranch};
  }

  // Builds the lines without posting them, so the same pair serves sales, manual entries and
  // adjustments.
  std::vector<JournalLineEntry> cash_sale(Money amount) {
    return {{.account_id = account(SystemAccount::CASH), .debit = amount},
            {.account_id = account(SystemAccount::SALES_REVENUE), .credit = amount}};
  }
};

TEST_F(AccountingServices, ExpensesPostTheirLinesAndRefuseBeforeWritingAnything) {
  const auto momo = account(SystemAccount::MOBILE_MONEY);
  const auto vat_input = account(SystemAccount::VAT_INPUT);
  struct Case {
    const char* name;
    ExpenseFields fields;
    std::vector<PostedLine> lines;  // none for a refusal
    std::string refusal;
  };
  // VAT gets a line of its own only when there is some, and momo and airtel are both paid from the
  // mobile money account. A refused case gives its sentence and leaves the lines empty.
  const std::vector<Case> cases{
      {"with VAT by mobile money",
       rent_paid(100'000, 18'000, "momo"),
       {{rent(), 100'000, 0, "Expense"}, {vat_input, 18'000, 0, "VAT input"}, {momo, 0, 118'000, "Paid"}},
       ""},
      {"without VAT", rent_paid(50'000, 0, "airtel"), {{rent(), 50'000, 0, "Expense"}, {momo, 0, 50'000, "Paid"}}, ""},
      {"negative VAT", rent_paid(50'000, -1, "cash"), {}, "VAT can't be negative."},
      {"no amount", rent_paid(0, 0, "cash"), {}, "expense amount must be greater than zero"},
      {"a method without an account",
       rent_paid(50'000, 0, "cheque"),
       {},
       "no GL account mapping for payment method 'cheque'"},
  };
  for (const auto& c : cases) {
    const auto expenses_before = count("expenses");
    // An empty refusal marks a case that must post; it is checked through the stored entry and
    // skips the refusal checks below.
    if (c.refusal.empty()) {
      const auto expense = record_expense(db(), c.fields, grace());
      EXPECT_EQ(posted("expense", expense.id), c.lines) << c.name;
      EXPECT_EQ(entry_date_of("expense", expense.id), "2026-05-04") << c.name;
      EXPECT_EQ(db().scalar_text("SELECT description FROM journal_entries WHERE source_type = 'expense' AND "
                                 "source_id = ?",
                                 expense.id),
                "Expense " + expense.expense_number.value())
          << c.name;
      continue;
    }
    // Adds up the next numbers of all sequences before the attempt. Had a refused expense drawn
    // its number first, the sum would have grown and the numbering would show a gap.
    const auto numbers_before = db().scalar_int64("SELECT ifnull(sum(next_number), 0) FROM document_sequences");
    EXPECT_EQ(refusal_sentence<ValueError>([&] { record_expense(db(), c.fields, grace()); }), c.refusal) << c.name;
    EXPECT_EQ(count("expenses"), expenses_before) << c.name;
    EXPECT_EQ(db().scalar_int64("SELECT ifnull(sum(next_number), 0) FROM document_sequences"), numbers_before)
        << c.name << ": no number is used";
  }
}

TEST_F(AccountingServices, DrawingsPostFromThePayingAccountOnTheBusinessDayTheyWereTaken) {
  // 22:30 UTC on 31 March is 01:30 on 1 April in Kampala.
  const UtcTime late_evening = std::chrono::sys_days{2026y / March / 31} + 22h + 30min;
  const auto drawing = record_drawing(db(), kShop,
                                      {.branch_id = kBranch,
                                       .amount = 40'000,
                                       .reason = "  school fees ",
                                       .payment_method = "momo",
                                       .drawn_at = late_evening},
                                      grace());
  EXPECT_EQ(drawing.reason, "school fees");
  // The entry takes the business's local date, 1 April, while drawn_at keeps the UTC time of 31
  // March. Dating the entry by UTC would put the drawing in the month before.
  EXPECT_EQ(entry_date_of("cash_drawing", drawing.id), "2026-04-01");
  EXPECT_EQ(db().scalar_text("SELECT drawn_at FROM cash_drawings WHERE id = ?", drawing.id),
            "2026-03-31 22:30:00.000000");
  const std::string described = "Owner's drawing: school fees";
  EXPECT_THAT(posted("cash_drawing", drawing.id),
              ElementsAre(PostedLine{account(SystemAccount::OWNERS_DRAWINGS), 40'000, 0, described},
                          PostedLine{account(SystemAccount::MOBILE_MONEY), 0, 40'000, described}));

  struct Refused {
    DrawingFields fields;
    std::string sentence;
  };
  // Each case is wrong in one way. A reason of blanks counts as none, and card is not a method
  // drawings accept.
  const std::vector<Refused> refusals{
      {{.amount = 0, .reason = "fees"}, "a drawing must be a positive amount"},
      {{.amount = 100, .reason = "   "}, "a drawing needs a reason"},
      {{.amount = 100, .reason = "fees", .payment_method = "card"},
       "payment method must be one of ['airtel', 'bank', 'cash', 'momo']"},
  };
  for (const auto& refused : refusals) {
    EXPECT_EQ(refusal_sentence<ValueError>([&] { record_drawing(db(), kShop, refused.fields, grace()); }),
              refused.sentence);
  }
  // The one row is the drawing recorded at the start, so the three refusals stored nothing.
  EXPECT_EQ(count("cash_drawings"), 1);
}

TEST_F(AccountingServices, ASystemAccountTakesANewNameButKeepsItsType) {
  const auto cash = account(SystemAccount::CASH);
  // The type is sent along unchanged with the new name, which a system account accepts; a
  // different type is what it refuses.
  const AccountFields renamed{.account_name = " Till cash ", .account_type = "asset"};
  EXPECT_EQ(update_account(db(), cash, renamed, /*is_active=*/true, grace()).account_name, "Till cash");

  // Changes the name, the type and, in the call, the active flag at once. The read after the
  // refusal finds all three as they were, so a refused update is not applied in part.
  AccountFields retyped = renamed;
  retyped.account_name = "Cash as income";
  retyped.account_type = "income";
  EXPECT_EQ(refusal_sentence<SystemAccountProtected>([&] { update_account(db(), cash, retyped, false, grace()); }),
            "'Till cash' is a system account — its type can't be changed");
  EXPECT_EQ(db().scalar_text("SELECT account_name || ' ' || account_type || ' ' || is_active FROM chart_of_accounts "
                             "WHERE id = ?",
                             cash),
            "Till cash asset 1");

  // The call names no business, only the user making the change, and to grace the other shop's
  // account is unknown although its id exists.
  const auto other_shops_cash = account(SystemAccount::CASH, kOtherShop);
  EXPECT_EQ(refusal_sentence<ValueError>([&] { update_account(db(), other_shops_cash, renamed, true, grace()); }),
            "unknown account_id: " + std::to_string(other_shops_cash));
}

TEST_F(AccountingServices, ANewAccountIsAnOrdinaryOneWithItsCodeAndNameTrimmed) {
  const AccountFields fuel{.account_name = "  Generator fuel ", .account_type = "expense", .description = ""};
  const auto created = create_account(db(), kShop, " 5990 ", fuel, grace());
  // One text covers six columns. The empty description is stored as null, and without ifnull that
  // null would turn the whole joined text into null. The 0 is is_system_account and the 1 is
  // created_by.
  EXPECT_EQ(db().scalar_text("SELECT account_code || '|' || account_name || '|' || account_type || '|' || "
                             "is_system_account || '|' || created_by || '|' || ifnull(description, 'none') "
                             "FROM chart_of_accounts WHERE id = ?",
                             created.id),
            "5990|Generator fuel|expense|0|1|none");

  // A code or name of blanks is empty once trimmed, and either one alone is enough for the
  // refusal.
  for (const auto& [code, name] : {std::pair{" ", "Fuel"}, std::pair{"5991", "  "}}) {
    const AccountFields fields{.account_name = name, .account_type = "expense"};
    EXPECT_EQ(refusal_sentence<ValueError>([&] { create_account(db(), kShop, code, fields, grace()); }),
              "account_code and account_name are required")
        << "code '" << code << "', name '" << name << "'";
  }
  // Takes whatever error the repeated code raises, as its kind is not part of the check. The first
  // code was stored trimmed, so "5990" meets it.
  EXPECT_ANY_THROW(create_account(db(), kShop, "5990", fuel, grace())) << "a code the business already uses";
  EXPECT_NO_THROW(create_account(db(), kOtherShop, "5990", fuel, grace())) << "another business's codes are its own";
}

TEST_F(AccountingServices, ManualEntriesAndAdjustmentsPostOnlyTheUsersOwnAccounts) {
  const auto entry = post_manual_entry(db(), cash_sale(500), 2026y / June / 1, "Float", kBranch, grace());
  EXPECT_EQ(entry.source_module, "accounting");
  EXPECT_EQ(entry.source_type, "manual_entry");
  EXPECT_EQ(entry.source_id, 0);

  const auto other_shops_cash = account(SystemAccount::CASH, kOtherShop);
  // The lines balance at 5 and 5, so the refusal can come only from the other shop's account.
  const std::vector<JournalLineEntry> foreign{{.account_id = other_shops_cash, .debit = 5},
                                              {.account_id = account(SystemAccount::SALES_REVENUE), .credit = 5}};
  const auto entries = count("journal_entries");
  EXPECT_EQ(refusal_sentence<ValueError>([&] { post_manual_entry(db(), foreign, 2026y / June / 1, "", {}, grace()); }),
            "unknown account_id(s) in journal entry: [" + std::to_string(other_shops_cash) + "]");
  // The entry to correct is a valid one, so the blank reason is the one thing wrong. The count
  // below shows that neither refusal added a journal entry.
  EXPECT_EQ(
      refusal_sentence<ValueError>([&] { post_prior_period_adjustment(db(), cash_sale(5), entry.id, "  ", grace()); }),
      "a prior period adjustment needs a reason");
  EXPECT_EQ(count("journal_entries"), entries);

  // Undated, it is dated the business's today (the fixture's clock: 15 June 2026) where the corrected entry was.
  const auto adjustment = post_prior_period_adjustment(db(), cash_sale(20), entry.id, " miscounted ", grace());
  // The adjustment is a new entry that points at the one it corrects through adjusts_entry_id. The
  // call names no branch, so the branch comes from that entry.
  EXPECT_EQ(adjustment.entry_date, 2026y / June / 15);
  EXPECT_EQ(adjustment.branch_id, kBranch);
  EXPECT_TRUE(adjustment.is_adjustment);
  EXPECT_EQ(adjustment.adjusts_entry_id, entry.id);
  EXPECT_EQ(adjustment.description, "Prior period adjustment to #" + std::to_string(entry.id) + ": miscounted");

  const auto report = adjustments_report(db(), kShop);
  ASSERT_EQ(report.size(), 1U);
  EXPECT_EQ(report[0].amount, 20);
  EXPECT_EQ(report[0].reason, "miscounted");
  EXPECT_EQ(report[0].original_date, 2026y / June / 1);
  EXPECT_EQ(report[0].original_description, "Float");
  // The date is a lower bound: the adjustment of 15 June falls out when the report starts on the
  // 16th.
  EXPECT_THAT(adjustments_report(db(), kShop, 2026y / June / 16), IsEmpty());
}

TEST_F(AccountingServices, TheTrialBalancesAgreeUntilTheRollUpIsAlteredAndTheRebuildRestoresIt) {
  EXPECT_EQ(rebuild_ledger_daily_balances(db(), kShop), 0) << "no lines, no rows";
  post(db(), cash_sale(1'000), sale(2026y / May / 2));
  post(db(), cash_sale(250), sale(2026y / May / 3));
  post(db(), cash_sale(75), sale(2026y / June / 1));
  // Debits count as positive and credits as negative: 1,000 + 250 + 75 = 1,325 on cash and -1,325
  // on sales, so the total is 0.
  const Balances expected{{account(SystemAccount::CASH), 1'325}, {account(SystemAccount::SALES_REVENUE), -1'325}};
  // trial_balance reads the roll-up, trial_balance_from_lines the journal lines. They agree while
  // the two are in step; the changes made below move the first away from the second.
  EXPECT_EQ(trial_balance(db(), kShop), expected);
  EXPECT_EQ(trial_balance_from_lines(db(), kShop), expected);
  EXPECT_EQ(trial_balance_total(db(), kShop), 0);
  EXPECT_EQ(account_balance(db(), kShop, account(SystemAccount::CASH)), 1'325);
  EXPECT_EQ(account_balance(db(), kShop, account(SystemAccount::BANK)), 0);
  // 1 June is after the cut-off, so its 75 is left out: 1,000 + 250 = 1,250.
  EXPECT_EQ(trial_balance_as_of(db(), kShop, 2026y / May / 31).at(account(SystemAccount::CASH)), 1'250);

  // Damages the roll-up in two ways, wrong figures on one day and missing rows on another, while
  // the journal lines stay intact.
  db().execute("UPDATE ledger_daily_balances SET debit = debit + 9 WHERE day = '2026-05-02'");
  db().execute("DELETE FROM ledger_daily_balances WHERE day = '2026-06-01'");
  EXPECT_NE(trial_balance(db(), kShop), expected);
  // Three days with a row each for cash and sales make 6. The rows are built from the lines, so
  // the deleted day returns and line_count is worked out again as well.
  EXPECT_EQ(rebuild_ledger_daily_balances(db(), kShop), 6);
  EXPECT_EQ(trial_balance(db(), kShop), expected);
  EXPECT_EQ(
      db().scalar_int64("SELECT line_count FROM ledger_daily_balances WHERE day = '2026-05-02' AND account_id = ?",
                        account(SystemAccount::CASH)),
      1);
}

TEST_F(AccountingServices, StatementLinesAreMatchedOnlyWithinTheBusiness) {
  // The name is trimmed, an empty bank name becomes null, and with no currency given the account
  // gets UGX.
  const auto bank = create_bank_account(
      db(), kShop, {.account_name = " Stanbic ", .bank_name = "", .gl_account_id = account(SystemAccount::BANK)},
      grace());
  EXPECT_EQ(bank.account_name, "Stanbic");
  EXPECT_EQ(bank.currency, "UGX");
  EXPECT_EQ(bank.bank_name, std::nullopt);
  EXPECT_EQ(refusal_sentence<ValueError>([&] {
              create_bank_account(db(), kShop,
                                  {.account_name = "x", .gl_account_id = account(SystemAccount::BANK, kOtherShop)},
                                  grace());
            }),
            "unknown account_id: " + std::to_string(account(SystemAccount::BANK, kOtherShop)));

  // A negative side is refused even when the other side is positive, and so is a line whose two
  // sides are both zero.
  for (const auto& [line, sentence] : std::vector<std::pair<StatementLine, std::string>>{
           {{.debit = -5, .credit = 10}, "Statement amounts can't be negative."},
           {{.debit = 0, .credit = 0}, "a bank transaction needs a debit or a credit amount"}}) {
    EXPECT_EQ(refusal_sentence<ValueError>([&] { add_bank_transaction(db(), bank.id, line); }), sentence);
  }
  const auto line = add_bank_transaction(db(), bank.id, {.date = 2026y / May / 2, .credit = 1'000});
  const auto entry = post(db(), cash_sale(1'000), sale(2026y / May / 2));
  const auto matched = match_bank_transaction(db(), line.id, entry.id, grace());
  EXPECT_TRUE(matched.is_reconciled);
  EXPECT_EQ(matched.reconciled_at, "2026-06-15 12:00:00.000000");
  EXPECT_EQ(refusal_sentence<ValueError>([&] { match_bank_transaction(db(), line.id, 9'999, grace()); }),
            "unknown journal_entry_id: 9999");

  // Musa belongs to the other business, so to him the line does not exist and he gets the sentence
  // for an unknown id.
  db().execute("INSERT INTO users (id, business_id, first_name, last_name, username, password_hash) "
               "VALUES (2, 2, 'Musa', 'Wasswa', 'musa', 'x')");
  const auto musa = load_user(db(), 2).value();
  EXPECT_EQ(refusal_sentence<ValueError>([&] { unmatch_bank_transaction(db(), line.id, musa); }),
            "unknown transaction_id: " + std::to_string(line.id));
  const auto unmatched = unmatch_bank_transaction(db(), line.id, grace());
  EXPECT_FALSE(unmatched.is_reconciled);
  // The table holds this one line, since the two refused ones were not stored. Unmatching must
  // clear the entry, the time and the flag together.
  EXPECT_EQ(db().scalar_int64("SELECT count(*) FROM bank_transactions WHERE journal_entry_id IS NULL AND "
                              "reconciled_at IS NULL AND is_reconciled = 0"),
            1);
}

TEST_F(AccountingServices, ProfitAndLossTakesIncomeAndExpenseOfTheSpan) {
  post(db(), cash_sale(300'000), sale(2026y / May / 2));
  post(db(), cash_sale(1), sale(2026y / April / 30));  // outside the span
  (void)record_expense(db(), rent_paid(120'000, 0, "cash"), grace());
  // Both ends of the span count. The sale of 1 on 30 April would make the income 300,001 if it
  // slipped in. Cash is neither income nor expense, so its lines do not appear, and the profit is
  // 300,000 - 120,000 = 180,000.
  const auto result = profit_and_loss(db(), kShop, 2026y / May / 1, 2026y / May / 31);
  ASSERT_EQ(result.income_lines.size(), 1U);
  EXPECT_EQ(result.income_lines[0].name, "Sales Revenue");
  EXPECT_EQ(result.income_lines[0].amount, 300'000);
  ASSERT_EQ(result.expense_lines.size(), 1U);
  EXPECT_EQ(result.expense_lines[0].name, "Rent");
  EXPECT_EQ(result.total_expense, 120'000);
  EXPECT_EQ(result.net_profit, 180'000);
}

}  // namespace
}  // namespace tavrio::accounting
