// The ledger's integrity checks over a real database: each finds exactly what it is there for, with the offence
// fields people read, and passes on a consistent ledger.

#include "app/modules/accounting/integrity.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <variant>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/modules/accounting/balances.hpp"
#include "tests/modules/accounting/ledger_fixture.hpp"

namespace tavrio::accounting {
namespace {

using integrity::NamedAmounts;
using std::chrono::June;
using std::chrono::May;

// An offence's fields as name=value texts, in order.
std::vector<std::string> fields_of(const integrity::Offence& offence) {
  // Flattening each offence to plain texts lets a test compare names, values and field order with
  // a single ElementsAre.
  std::vector<std::string> fields;
  for (const auto& field : offence) {
    std::string value;
    // The variant holds one alternative at a time, so at most one of these branches fills value. A
    // type that none of them handles would come out as an empty text after the equals sign.
    if (const auto* number = std::get_if<std::int64_t>(&field.value)) value = std::to_string(*number);
    if (const auto* text = std::get_if<std::string>(&field.value)) value = *text;
    if (const auto* amounts = std::get_if<NamedAmounts>(&field.value)) {
      // Each pair ends with a blank, the last one too, so an expected text for amounts has to end
      // in a space, as in "inventory:7000 finished_goods_inventory:0 ".
      for (const auto& [name, amount] : *amounts) value += name + ":" + std::to_string(amount) + " ";
    }
    // A null field is spelled None rather than left empty, so it can't be mistaken for an empty
    // text.
    if (std::holds_alternative<std::monostate>(field.value)) value = "None";
    fields.push_back(field.name + "=" + value);
  }
  return fields;
}

// The tests write and check through the fixture's one session, inside its open transaction, so the
// checks see rows that are never committed here.
class LedgerChecks : public LedgerFixture {
 protected:
  // Posts a balanced entry of two lines, cash against sales revenue, so one call gives both
  // accounts a roll-up row for that day. The returned entry carries the id that a test needs to
  // alter its lines afterwards.
  JournalEntry cash_sale(Money amount, Date date) {
    const std::vector<JournalLineEntry> lines{{.account_id = account(SystemAccount::CASH), .debit = amount},
                                              {.account_id = account(SystemAccount::SALES_REVENUE), .credit = amount}};
    return post(db(), lines, sale(date));
  }
};

TEST_F(LedgerChecks, AConsistentLedgerPassesEveryCheck) {
  // The first pass runs on a chart without a single entry: having nothing to compare must count as
  // passing, with no error text.
  for (const auto& result : {check_trial_balance(db(), kShop), check_ledger_daily_balances_match_lines(db(), kShop),
                             check_inventory_booked_value_matches_movements(db(), kShop),
                             check_stock_valuation_matches_gl(db(), kShop)}) {
    EXPECT_TRUE(result.passed) << result.key;
    EXPECT_EQ(result.error, std::nullopt) << result.key;
  }
  cash_sale(1'000, 2026y / May / 2);
  // The two checks count different things: one sale is one entry for the trial balance, but two
  // accounts, cash and sales revenue, for the roll-up check.
  EXPECT_EQ(check_trial_balance(db(), kShop).checked_count, 1);
  EXPECT_EQ(check_ledger_daily_balances_match_lines(db(), kShop).checked_count, 2) << "the accounts with lines";
  EXPECT_TRUE(check_trial_balance(db(), kShop).passed);
  EXPECT_TRUE(check_ledger_daily_balances_match_lines(db(), kShop).passed);
}

TEST_F(LedgerChecks, ALineOffByOneShillingIsOneTrialBalanceOffence) {
  cash_sale(1'000, 2026y / May / 2);
  const auto entry = cash_sale(500, 2026y / May / 3);
  // Changes the stored line directly, as posting takes balanced entries. The condition on debit
  // leaves the credit line alone, so the entry holds 501 against 500 and the difference is 1.
  db().execute("UPDATE journal_lines SET debit = debit + 1 WHERE entry_id = ? AND debit > 0", entry.id);
  const auto result = check_trial_balance(db(), kShop);
  EXPECT_FALSE(result.passed);
  // Both entries are examined, yet just the altered one is listed.
  EXPECT_EQ(result.checked_count, 2);
  ASSERT_EQ(result.offenses.size(), 1U);
  EXPECT_THAT(fields_of(result.offenses[0]),
              ::testing::ElementsAre("entry_id=" + std::to_string(entry.id), "entry_number=None",
                                     "entry_date=2026-05-03", "debit_total=501", "credit_total=500", "difference=1"));
}

TEST_F(LedgerChecks, AnAlteredRollUpRowIsListedWithBothFiguresUntilTheRebuild) {
  cash_sale(1'000, 2026y / May / 2);
  cash_sale(250, 2026y / June / 1);
  const auto cash = account(SystemAccount::CASH);
  // Lowers the 2 May figure from 1,000 to 900 and leaves the June row alone. The roll-up then adds
  // up to 900 + 250 = 1,150, while the lines still give 1,000 + 250 = 1,250.
  db().execute("UPDATE ledger_daily_balances SET debit = 900 WHERE account_id = ? AND day = '2026-05-02'", cash);

  const auto result = check_ledger_daily_balances_match_lines(db(), kShop);
  EXPECT_FALSE(result.passed);
  ASSERT_EQ(result.offenses.size(), 1U);
  EXPECT_THAT(fields_of(result.offenses[0]),
              ::testing::ElementsAre("account_id=" + std::to_string(cash), "from_rollup=1150", "from_lines=1250",
                                     "fix=Settings > Data integrity > Rebuild ledger balances"));
  EXPECT_TRUE(check_trial_balance(db(), kShop).passed) << "every entry still balances";

  // Four rows are written: cash and sales revenue, each on 2 May and on 1 June.
  EXPECT_EQ(rebuild_ledger_daily_balances(db(), kShop), 4);
  EXPECT_TRUE(check_ledger_daily_balances_match_lines(db(), kShop).passed);
}

TEST_F(LedgerChecks, TheRollUpCheckListsTheFirstFiftyAccountsThatDiffer) {
  // The seeded chart has 38 accounts, fewer than the fifty that the check lists, so 22 more bring
  // it to 60 and the limit can be seen.
  for (int extra = 0; extra < 22; ++extra) {
    db().execute("INSERT INTO chart_of_accounts (business_id, account_code, account_name, account_type) "
                 "VALUES (1, ?, 'Extra', 'expense')",
                 fmt::format("9{:03}", extra));
  }
  std::vector<std::int64_t> ids;
  // The ids are read in ascending order because the check is expected to list its accounts in that
  // order.
  auto accounts = db().query("SELECT id FROM chart_of_accounts WHERE business_id = 1 ORDER BY id");
  while (accounts.next()) ids.push_back(accounts.int64(0));
  // A change in the size of the seeded chart stops the test here, before ids[49] is read.
  ASSERT_EQ(ids.size(), 60U);
  for (const auto id : ids) {
    // No entry is posted, so a roll-up debit of 1 makes each of the 60 accounts differ from its
    // lines.
    db().execute("INSERT INTO ledger_daily_balances (business_id, account_id, day, debit) VALUES (1, ?, '2026-05-01', 1)",
                 id);
  }
  const auto result = check_ledger_daily_balances_match_lines(db(), kShop);
  ASSERT_EQ(result.offenses.size(), 50U);
  EXPECT_EQ(fields_of(result.offenses.front())[0], "account_id=" + std::to_string(ids.front()));
  EXPECT_EQ(fields_of(result.offenses.back())[0], "account_id=" + std::to_string(ids[49]));
}

TEST_F(LedgerChecks, StockIsComparedWithTheInventoryAccountsAndValuedAtNothingWithoutStock) {
  // An entry to Inventory while there is no stock at all.
  const std::vector<JournalLineEntry> stocked{{.account_id = account(SystemAccount::INVENTORY), .debit = 7'000},
                                              {.account_id = account(SystemAccount::CASH), .credit = 7'000}};
  // The ledger now says 7,000 of stock while no product exists, so the difference, stock less
  // ledger, is 0 - 7,000 = -7,000.
  post(db(), stocked, sale(2026y / May / 2));
  auto result = check_stock_valuation_matches_gl(db(), kShop);
  ASSERT_EQ(result.offenses.size(), 1U);
  EXPECT_THAT(fields_of(result.offenses[0]),
              ::testing::ElementsAre("stock_valuation_total=0", "inventory_gl_balance=7000",
                                     "accounts_compared=inventory:7000 finished_goods_inventory:0 ",
                                     "difference=-7000"));
  EXPECT_TRUE(check_inventory_booked_value_matches_movements(db(), kShop).passed);
  EXPECT_EQ(check_inventory_booked_value_matches_movements(db(), kShop).checked_count, 0);

  // Product 1 agrees: 10 at 500 is the 5,000 booked. Product 2 does not: 3 at 500 is 1,500 against
  // 2,000 booked. Product 3 belongs to the other business and is also wrong, 99 against 1, so it
  // would show up if the businesses were mixed.
  db().execute_script(R"sql(
    INSERT INTO products (id, business_id, product_name) VALUES (1, 1, 'Cement 50kg'), (2, 1, 'Roofing nails'),
                                                                (3, 2, 'Hair oil');
    INSERT INTO branches (id, business_id, branch_code, branch_name, is_head_office) VALUES (2, 2, 'HQ', 'Salon', 1);
    INSERT INTO inventory (business_id, branch_id, product_id, booked_value) VALUES (1, 1, 1, 5000), (1, 1, 2, 2000),
                                                                                     (2, 2, 3, 99);
    INSERT INTO stock_movements (product_id, branch_id, movement_type, quantity_change, balance_after, unit_cost)
      VALUES (1, 1, 'purchase', 10, 10, 500), (2, 1, 'purchase', 3, 3, 500), (3, 2, 'purchase', 1, 1, 1);
  )sql");
  // The booked values add up to 7,000, which would match the ledger. The expected 6,500 is 5,000 +
  // 1,500, so the valuation must follow the movements.
  result = check_stock_valuation_matches_gl(db(), kShop);
  EXPECT_EQ(fields_of(result.offenses[0])[0], "stock_valuation_total=6500") << "the other business's stock not counted";

  const auto booked = check_inventory_booked_value_matches_movements(db(), kShop);
  EXPECT_EQ(booked.checked_count, 2);
  ASSERT_EQ(booked.offenses.size(), 1U);
  EXPECT_THAT(fields_of(booked.offenses[0]),
              ::testing::ElementsAre("product_id=2", "branch_id=1", "booked_value=2000", "from_movements=1500",
                                     "fix=Settings > Data integrity > Rebuild stock values"));
}

TEST_F(LedgerChecks, GoodsOnTheRoadBetweenBranchesStayInTheStockValue) {
  const std::vector<JournalLineEntry> bought{{.account_id = account(SystemAccount::INVENTORY), .debit = 7'000},
                                             {.account_id = account(SystemAccount::CASH), .credit = 7'000}};
  post(db(), bought, sale(2026y / May / 2));
  // Of 14 bought at 500, 6 have left branch 1 and no movement brings them into branch 5. Counting
  // just the 8 on hand would give 4,000 and a false difference of -3,000; the transfer still in
  // transit accounts for the rest.
  db().execute_script(R"sql(
    INSERT INTO products (id, business_id, product_name) VALUES (1, 1, 'Cement 50kg');
    INSERT INTO branches (id, business_id, branch_code, branch_name, is_head_office) VALUES (5, 1, 'B2', 'Second', 0);
    INSERT INTO stock_transfers (id, business_id, from_branch_id, to_branch_id, status) VALUES (9, 1, 1, 5, 'in_transit');
    INSERT INTO stock_transfer_items (transfer_id, product_id, quantity_sent) VALUES (9, 1, 6);
    INSERT INTO stock_movements (product_id, branch_id, movement_type, quantity_change, balance_after, unit_cost,
                                 reference_module, reference_id)
      VALUES (1, 1, 'purchase', 14, 14, 500, NULL, NULL), (1, 1, 'transfer_out', -6, 8, 500, 'inventory', 9);
  )sql");
  EXPECT_TRUE(check_stock_valuation_matches_gl(db(), kShop).passed) << "4,000 on hand and 3,000 on the road";
}

TEST_F(LedgerChecks, TheStockValuationCheckIsSkippedWithoutAnInventoryAccount) {
  // Removes the setting that ties the inventory role to an account, while the account itself stays
  // in the chart.
  db().execute("DELETE FROM settings WHERE key = 'accounting.system_account.inventory'");
  const auto result = check_stock_valuation_matches_gl(db(), kShop);
  // A skipped check still reports passed, so the zero count and the error text are what tell it
  // from a real pass.
  EXPECT_TRUE(result.passed);
  EXPECT_EQ(result.checked_count, 0);
  EXPECT_THAT(result.error.value_or(""), ::testing::StartsWith("skipped — system account 'inventory' is not configured"));
}

}  // namespace
}  // namespace tavrio::accounting
