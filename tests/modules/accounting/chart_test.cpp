// Seeding a business's ledger: the default chart and its role settings rows, the VAT rate, the first financial
// year's periods, the backfill of missing default accounts, and seeding that may run any number of times.

#include "app/modules/accounting/chart.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "tests/modules/accounting/ledger_fixture.hpp"

namespace tavrio::accounting {
namespace {

using std::chrono::December;
using std::chrono::July;
using std::chrono::June;
using std::chrono::March;
using std::chrono::May;
using std::chrono::November;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Exercises the seeding functions against a real database and reads the rows back with SQL. The
// fixture's own shop, kShop, already has a full ledger and serves the backfill and VAT checks.
// Tests that need an empty start create a business with new_business, and seeded_rows then sums up
// its state as four counts, which are 38, 34, 1 and 12 after a full seeding.
class AccountingSeed : public LedgerFixture {
 protected:
  // Inserts only the business row, so the new business has no accounts, settings, rates or periods
  // yet. The default year starts in July.
  std::int64_t new_business(int financial_year_start_month = 7) {
    db().execute("INSERT INTO businesses (business_name, financial_year_start_month) VALUES ('New shop', ?)",
                 financial_year_start_month);
    // Read straight after the insert, since a later insert on the connection would change it.
    return db().last_insert_rowid();
  }

  // The query takes the business id as its single parameter, and its first column is returned as
  // text in row order. Callers that look at the first value therefore need an ORDER BY.
  std::vector<std::string> column(const std::string& sql, std::int64_t business_id) {
    std::vector<std::string> values;
    auto row = db().query(sql, business_id);
    while (row.next()) values.push_back(row.text(0));
    return values;
  }

  // What a business holds of its starting ledger: accounts, settings rows, tax rates, periods.
  std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t> seeded_rows(std::int64_t business_id) {
    // A table name cannot be bound as a parameter, so it is joined into the SQL. Only the four
    // literals below are passed in.
    const auto of = [&](const char* table) {
      // The fallback of -1 can never equal an expected count, so a missing result fails the
      // comparison.
      return db().scalar_int64(std::string("SELECT count(*) FROM ") + table + " WHERE business_id = ?", business_id)
          .value_or(-1);
    };
    return {of("chart_of_accounts"), of("settings"), of("tax_rates"), of("fiscal_periods")};
  }
};

TEST_F(AccountingSeed, TheDefaultChartGivesEveryRoleItsAccountAndOnlyRoleAccountsAreSystemAccounts) {
  const auto business = new_business();
  const auto accounts = seed_default_chart_of_accounts(db(), business);

  ASSERT_EQ(accounts.size(), 38U);
  auto row = db().query(
      "SELECT account_code, account_name, account_type, is_system_account, account_subtype, parent_account_id, "
      "description, opening_balance, is_active FROM chart_of_accounts WHERE business_id = ? ORDER BY id",
      business);
  // Rows in id order are walked in step with the constant table, so the accounts have to be
  // inserted in the table's order.
  for (const auto& expected : DEFAULT_CHART_OF_ACCOUNTS) {
    ASSERT_TRUE(row.next());
    // The system flag has to be set exactly when the table gives the account a role.
    EXPECT_EQ(std::tuple(row.text(0), row.text(1), row.text(2), row.boolean(3)),
              std::tuple(std::string(expected.code), std::string(expected.name), std::string(expected.type),
                         expected.role.has_value()));
    EXPECT_TRUE(row.is_null(4) && row.is_null(5) && row.is_null(6)) << expected.code;
    EXPECT_EQ(row.int64(7), 0);
    EXPECT_TRUE(row.boolean(8));
    if (expected.role) {
      // The role is resolved through the database and must lead to the same id that the seeding
      // returned for the code.
      EXPECT_EQ(resolve_system_account(db(), business, *expected.role), accounts.find(expected.code)->second.id)
          << expected.code;
    }
  }
  // These four are the accounts without a role, which leaves 38 - 4 = 34 with one.
  EXPECT_THAT(column("SELECT account_code FROM chart_of_accounts WHERE business_id = ? AND is_system_account = 0 "
                     "ORDER BY account_code",
                     business),
              ElementsAre("5100", "5200", "5300", "5400"));
}

TEST_F(AccountingSeed, EachRoleSettingsRowNamesItsAccountAsAnInteger) {
  const auto business = new_business();
  const auto accounts = seed_default_chart_of_accounts(db(), business);

  // One settings row for each of the 34 accounts with a role.
  EXPECT_EQ(std::get<1>(seeded_rows(business)), 34);
  auto row = db().query(
      "SELECT value, value_type, module, description FROM settings WHERE business_id = ? AND key = ?", business,
      "accounting.system_account.rounding_difference");
  ASSERT_TRUE(row.next());
  EXPECT_EQ(row.text(0), std::to_string(accounts.find("5950")->second.id));
  EXPECT_EQ(row.text(1), "int");
  EXPECT_EQ(row.text(2), "accounting");
  EXPECT_EQ(row.text(3), "System account: rounding_difference");
}

TEST_F(AccountingSeed, ASecondChartSeedFailsOnTheAccountCodeBeforeWritingAnySettingsRow) {
  const auto business = new_business();
  seed_default_chart_of_accounts(db(), business);
  // With the settings rows gone, any row the second seeding wrote before failing would show up in
  // the count below.
  db().execute("DELETE FROM settings WHERE business_id = ?", business);

  try {
    seed_default_chart_of_accounts(db(), business);
    FAIL() << "seeded a chart twice";
  } catch (const std::exception& e) {
    EXPECT_TRUE(db::is_constraint_violation(e)) << e.what();
  }
  // Still 38 accounts and no settings rows: the repeated account code stopped the seeding before
  // it reached the settings.
  EXPECT_EQ(seeded_rows(business), std::tuple(38, 0, 0, 0));
}

TEST_F(AccountingSeed, TheVatRateIsTheDefaultVatRowBookedToVatPayable) {
  auto row = db().query(
      "SELECT t.tax_name, t.rate, t.tax_type, t.is_default, a.account_code FROM tax_rates t "
      "JOIN chart_of_accounts a ON a.id = t.gl_account_id WHERE t.business_id = ?",
      kShop);
  ASSERT_TRUE(row.next());
  EXPECT_EQ(std::tuple(row.text(0), row.text(1), row.text(2), row.boolean(3), row.text(4)),
            std::tuple(std::string("VAT"), std::string("18.00"), std::string("vat"), true, std::string("2100")));
  // A second rate would make the default ambiguous, so exactly one row is expected.
  EXPECT_FALSE(row.next());

  // Without an account the rate is still created, just not linked to the ledger. The returned rate
  // prints as 18, while the column read above holds 18.00.
  const auto without_account = seed_default_vat_rate(db(), new_business(), std::nullopt);
  EXPECT_EQ(without_account.gl_account_id, std::nullopt);
  EXPECT_EQ(without_account.rate.to_string(), "18");
}

TEST_F(AccountingSeed, TheFirstPeriodsAreTheTwelveMonthsOfTheFinancialYearHoldingToday) {
  struct Case {
    int start_month;
    Date today;
    const char* first;
    const char* last;
  };
  // The year begins in the latest start month that is not after today. With a July start, 30 June
  // 2026 still belongs to the year from 2025-07, and one day later the year from 2026-07 begins. A
  // start month of 0 gives the same result as January.
  for (const auto& c : {Case{7, 2026y / June / 30, "2025-07", "2026-06"},
                        Case{7, 2026y / July / 1, "2026-07", "2027-06"},
                        Case{12, 2026y / November / 30, "2025-12", "2026-11"},
                        Case{12, 2026y / December / 1, "2026-12", "2027-11"},
                        Case{1, 2028y / March / 3, "2028-01", "2028-12"},
                        Case{0, 2026y / May / 5, "2026-01", "2026-12"}}) {
    // Each case gets its own business, so periods from earlier cases cannot be mistaken for its
    // own.
    const auto business = new_business(c.start_month);
    const auto periods = seed_default_fiscal_period(db(), business, c.today);

    ASSERT_EQ(periods.size(), 12U);
    EXPECT_EQ(periods.front().period_name, c.first) << c.start_month << " " << format_date(c.today);
    EXPECT_EQ(periods.back().period_name, c.last) << c.start_month << " " << format_date(c.today);
    for (const auto& period : periods) {
      EXPECT_EQ(period.status, "open");
      EXPECT_EQ(format_date(period.start_date.value()), period.period_name + "-01");
      const auto start = period.start_date.value();
      // The expected end is the calendar's last day of that month, which covers months of
      // different lengths.
      EXPECT_EQ(period.end_date, Date{start.year() / start.month() / std::chrono::last});
    }
    EXPECT_EQ(column("SELECT period_name FROM fiscal_periods WHERE business_id = ? ORDER BY id", business).front(),
              c.first);
  }
  // Among these cases only the one for 2028 creates this period, and 2028 is a leap year.
  EXPECT_EQ(db().scalar_text("SELECT end_date FROM fiscal_periods WHERE period_name = '2028-02'"), "2028-02-29");
}

TEST_F(AccountingSeed, TheBackfillAddsOnlyTheMissingDefaultAccountsAndKeepsExistingRoleRows) {
  // The fixture's shop already has all its default accounts, so there is nothing to add.
  EXPECT_THAT(ensure_system_accounts(db(), kShop), IsEmpty());
  EXPECT_EQ(std::get<0>(seeded_rows(kShop)), 38);

  const auto key = system_account_setting_key(SystemAccount::ROUNDING_DIFFERENCE);
  // First situation: both the account and its role row are gone. The backfill has to create both,
  // and the role must resolve to the new account's id.
  db().execute("DELETE FROM chart_of_accounts WHERE business_id = ? AND account_code = '5950'", kShop);
  db().execute("DELETE FROM settings WHERE business_id = ? AND key = ?", kShop, key);
  EXPECT_THAT(ensure_system_accounts(db(), kShop), ElementsAre(SystemAccount::ROUNDING_DIFFERENCE));
  EXPECT_EQ(resolve_system_account(db(), kShop, SystemAccount::ROUNDING_DIFFERENCE),
            db().scalar_int64("SELECT id FROM chart_of_accounts WHERE business_id = ? AND account_code = '5950' "
                              "AND account_name = 'Rounding Differences' AND is_system_account = 1",
                              kShop));

  // Second situation: the account is gone but its role row points to 4711. The account is created
  // again and reported, yet the role keeps resolving to 4711, so a choice already stored is not
  // overwritten.
  db().execute("DELETE FROM chart_of_accounts WHERE business_id = ? AND account_code = '5950'", kShop);
  db().execute("UPDATE settings SET value = '4711' WHERE business_id = ? AND key = ?", kShop, key);
  EXPECT_THAT(ensure_system_accounts(db(), kShop), ElementsAre(SystemAccount::ROUNDING_DIFFERENCE));
  EXPECT_EQ(resolve_system_account(db(), kShop, SystemAccount::ROUNDING_DIFFERENCE), 4711);

  // Third situation: only the role row is gone. The backfill goes by missing accounts, so it adds
  // nothing while the cash account exists, and resolving the role still throws.
  db().execute("DELETE FROM settings WHERE business_id = ? AND key = ?", kShop,
               system_account_setting_key(SystemAccount::CASH));
  EXPECT_THAT(ensure_system_accounts(db(), kShop), IsEmpty());
  EXPECT_THROW((void)resolve_system_account(db(), kShop, SystemAccount::CASH), SystemAccountNotConfigured);
}

TEST_F(AccountingSeed, SeedingAgainChangesNothing) {
  const auto business = new_business();
  seed_accounting(db(), business, 2026y / June / 15);
  EXPECT_EQ(seeded_rows(business), std::tuple(38, 34, 1, 12));
  const auto first_accounts = column("SELECT id FROM chart_of_accounts WHERE business_id = ? ORDER BY id", business);

  // This date lies in a later financial year, which would start at 2027-07. The business already
  // has periods, so no further twelve are added.
  seed_accounting(db(), business, 2027y / July / 15);
  seed_accounting(db(), business, 2026y / June / 15);

  EXPECT_EQ(seeded_rows(business), std::tuple(38, 34, 1, 12));
  // Equal ids show that the accounts were left in place, not deleted and inserted again, which
  // would break references to them.
  EXPECT_EQ(column("SELECT id FROM chart_of_accounts WHERE business_id = ? ORDER BY id", business), first_accounts);
  // The periods still come from the first call: with a July start, 15 June 2026 falls in the year
  // from 2025-07.
  EXPECT_EQ(column("SELECT period_name FROM fiscal_periods WHERE business_id = ? ORDER BY id", business).front(),
            "2025-07");
}

TEST_F(AccountingSeed, SeedingFillsInOnlyWhatABusinessLacks) {
  // Switched on after the wizard seeded the chart alone: the rate and the periods are added.
  const auto chart_only = new_business();
  seed_default_chart_of_accounts(db(), chart_only);
  // Seeding the chart twice fails on the account code, so seed_accounting has to notice the
  // existing chart and skip it while still adding the rate and the periods.
  seed_accounting(db(), chart_only, 2026y / June / 15);
  EXPECT_EQ(seeded_rows(chart_only), std::tuple(38, 34, 1, 12));

  // A business with a VAT rate and periods of its own keeps them and gains only the chart.
  const auto own_books = new_business();
  db().execute("INSERT INTO tax_rates (business_id, tax_name, rate, tax_type) VALUES (?, 'VAT', '16.00', 'vat')",
               own_books);
  // A single period, even one years before the seeding date, is enough to keep the twelve default
  // periods from being added.
  add_open_period(db(), own_books, 2024y / March);
  seed_accounting(db(), own_books, 2026y / June / 15);
  // The chart and its role rows are new here, while the one rate and the one period are the
  // business's own.
  EXPECT_EQ(seeded_rows(own_books), std::tuple(38, 34, 1, 1));
  EXPECT_EQ(db().scalar_text("SELECT rate FROM tax_rates WHERE business_id = ?", own_books), "16.00");
}

}  // namespace
}  // namespace tavrio::accounting
