// The customer and receivables reports: the debtors ageing's buckets and rows, the credit-limit and dormant
// customer lists at their edges, and the one-customer reports' refusals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/core/ports/aging.hpp"
#include "app/modules/crm/reports.hpp"
#include "tests/modules/sales/summary_fixture.hpp"
#include "tests/support/report_rows.hpp"

namespace tavrio::crm {
namespace {

using nlohmann::ordered_json;
using sales::kToday;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Counts back from the fixture's fixed day, 2026-06-15: days_ago(40) is 2026-05-06. A negative
// count gives a day still to come, so days_ago(-5) is 2026-06-20.
std::string days_ago(int count) { return format_date(Date{std::chrono::sys_days{kToday} - std::chrono::days{count}}); }

class CustomerReportsTest : public sales::SummaryFixture {
 protected:
  // Adds an invoice on which nothing has been paid, so its total and balance are the same. No
  // customer makes it a walk-in sale, and without a due date its age runs from the sale date.
  std::int64_t owing(std::optional<std::int64_t> customer, Money balance, std::optional<std::string> due_date,
                     const std::string& sale_date = "2026-06-15") {
    return invoice({.sale_date = sale_date,
                    .total = balance,
                    .customer_id = customer,
                    .balance_due = balance,
                    .due_date = std::move(due_date)});
  }
};

TEST_F(CustomerReportsTest, DebtorsAreAgedFromTheirDueDateIntoSixBuckets) {
  const auto customer = add_customer("Okello Builders");
  // Both edges of each closed bucket are here: day 30 still belongs to 1_30 and day 31 opens
  // 31_60. An invoice due today or later is current.
  const std::vector<std::pair<int, std::string>> cases = {
      {-5, "current"}, {0, "current"}, {1, "1_30"},    {30, "1_30"},    {31, "31_60"},    {60, "31_60"},
      {61, "61_90"},   {90, "61_90"},  {91, "91_120"}, {120, "91_120"}, {121, "over_120"}};
  // Each balance is a different power of two, so a bucket's sum shows exactly which invoices fell
  // into it: 91_120 must hold 256 + 512, which are cases 8 and 9.
  for (std::size_t n = 0; n < cases.size(); ++n) {
    (void)owing(customer, Money{1} << n, days_ago(cases[n].first));
  }
  const auto aging = debtors_aging(db(), sales::kShop, kToday);
  ASSERT_EQ(aging.rows.size(), cases.size());
  for (std::size_t n = 0; n < cases.size(); ++n) {
    // The cases run from the least to the most overdue, so with eleven of them case 0 is checked
    // against row 10 and case 10 against row 0.
    const auto& row = aging.rows[cases.size() - 1 - n];  // oldest first
    EXPECT_EQ(row.bucket, cases[n].second) << cases[n].first << " days";
    // An invoice not yet due shows 0 days overdue, not a negative number.
    EXPECT_EQ(row.days_overdue, std::max(cases[n].first, 0)) << cases[n].first << " days";
    EXPECT_EQ(row.party_name, "Okello Builders");
  }
  EXPECT_THAT(
      aging.buckets,
      ElementsAre(std::pair<std::string, Money>{"current", 1 + 2}, std::pair<std::string, Money>{"1_30", 4 + 8},
                  std::pair<std::string, Money>{"31_60", 16 + 32}, std::pair<std::string, Money>{"61_90", 64 + 128},
                  std::pair<std::string, Money>{"91_120", 256 + 512}, std::pair<std::string, Money>{"over_120", 1024}));
  // The eleven powers from 1 to 1024 add up to 2047, so no invoice is lost or counted twice.
  EXPECT_EQ(aging.total_outstanding, 2047);
}

TEST_F(CustomerReportsTest, DebtorsListOnlyOpenInvoicesNamedByCustomerOrWalkIn) {
  // This customer has no business name, so the report has to fall back to the contact person.
  db().execute("INSERT INTO customers (business_id, contact_person) VALUES (1, 'Sarah Namuli')");
  // The id has to be read before the next insert replaces it.
  const auto contact_only = db().last_insert_rowid();
  (void)owing(std::nullopt, 700, std::nullopt, days_ago(40));  // no due date: ages from the sale date
  (void)owing(contact_only, 300, days_ago(2));
  (void)invoice({.total = 500, .balance_due = 0});  // paid
  (void)invoice({.total = 900, .voided_at = "2026-06-15 10:00:00", .balance_due = 900});
  (void)invoice({.total = 800, .branch_id = std::nullopt, .business_id = sales::kOtherShop, .balance_due = 800});
  (void)invoice({.total = 100, .branch_id = sales::kSecondBranch, .balance_due = 100, .due_date = days_ago(1)});

  // Three of the six invoices remain, 700 + 300 + 100 = 1100. The paid, the voided and the other
  // shop's invoices drop out, while the second branch's stays because the report covers the whole
  // business.
  const auto report = debtors_aging_report(db(), sales::kShop, kToday);
  EXPECT_EQ(report.at("as_of"), "2026-06-15");
  EXPECT_THAT(
      testing::row_texts(report.at("rows"), {"customer_name", "due_date", "days_overdue", "balance_due", "bucket"}),
      ElementsAre("Walk-in 2026-05-06 40 700 31_60", "Sarah Namuli 2026-06-13 2 300 1_30",
                  "Walk-in 2026-06-14 1 100 1_30"));
  // Comparing the dumped text also fixes the order of the buckets and requires the empty ones to
  // appear with 0. The 400 is 300 + 100.
  EXPECT_EQ(report.at("buckets").dump(), R"({"current":0,"1_30":400,"31_60":700,"61_90":0,"91_120":0,"over_120":0})");
  EXPECT_EQ(report.at("total_outstanding"), 1100);
  EXPECT_EQ(report.at("row_limit"), 5000);
  EXPECT_THAT(debtors_aging(db(), sales::kOtherShop, kToday).rows, ::testing::SizeIs(1));

  // With nothing owed to suppliers the six buckets are still present, so a reader of the report
  // need not handle missing ones.
  const auto creditors = creditors_aging_report(db(), sales::kShop, kToday);
  EXPECT_THAT(creditors.at("rows"), IsEmpty());
  EXPECT_EQ(creditors.at("buckets").size(), 6U);
  EXPECT_FALSE(creditors.contains("row_limit"));
}

TEST_F(CustomerReportsTest, DebtorsListTheOldestFiveThousandAndCountThemAll) {
  // The remainder i % 400 spreads 6,000 invoices evenly, 15 on each of 400 days, with ages from 0
  // to 399. They have no due date, so they age from the sale date.
  db().execute(R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000)
    INSERT INTO sales_invoices (business_id, invoice_number, sale_date, total, balance_due)
    SELECT 1, printf('INV-%04d', i), date('2026-06-15', '-' || (i % 400) || ' days'), 10, 10 FROM n)sql");
  const auto aging = debtors_aging(db(), sales::kShop, kToday);
  EXPECT_EQ(aging.rows.size(), 5000U);
  // The total is 6,000 × 10, so it covers the 1,000 invoices that the row limit leaves out as
  // well.
  EXPECT_EQ(aging.total_outstanding, 60'000);
  // The limit must cut the youngest invoices, so the one 399 days old has to survive and come
  // first.
  EXPECT_EQ(aging.rows.front().days_overdue, 399);
  EXPECT_GE(aging.rows.back().days_overdue, 0);
}

TEST_F(CustomerReportsTest, CreditLimitExceptionsAreBalancesStrictlyAboveALimit) {
  // A limit of 0 means that no limit is set, so owing 9,999 is no exception here.
  const auto no_limit = add_customer("No limit", 0);
  const auto at_limit = add_customer("At limit", 1'000);
  const auto one_over = add_customer("One over", 1'000);
  const auto far_over = add_customer("Far over", 500);
  const auto inactive = add_customer("Inactive", 100);
  // This customer is 4,900 over the limit and is left out only for being inactive.
  db().execute("UPDATE customers SET is_active = 0 WHERE id = ?", inactive);
  const auto elsewhere = add_customer("Elsewhere", 100, sales::kOtherShop);
  (void)owing(no_limit, 9'999, std::nullopt);
  (void)owing(at_limit, 1'000, std::nullopt);
  (void)owing(one_over, 600, std::nullopt);
  (void)owing(one_over, 401, std::nullopt);
  // Marks the 401 invoice just added as paid while its balance stays. It still counts, 600 + 401 =
  // 1001, so the report goes by balance_due and not by the status. The statement must directly
  // follow that insert, since it finds the row by the last inserted id.
  db().execute("UPDATE sales_invoices SET payment_status = 'paid' WHERE id = last_insert_rowid()");
  (void)owing(far_over, 5'000, std::nullopt);
  (void)invoice({.total = 9'000, .voided_at = "2026-06-15 10:00:00", .customer_id = one_over, .balance_due = 9'000});
  (void)owing(inactive, 5'000, std::nullopt);
  (void)invoice({.total = 5'000,
                 .branch_id = std::nullopt,
                 .business_id = sales::kOtherShop,
                 .customer_id = elsewhere,
                 .balance_due = 5'000});
  // At limit owes exactly 1,000 and is not listed, while One over is listed for a single shilling
  // more. The voided 9,000 would have raised its balance to 10,001.
  EXPECT_THAT(testing::row_texts(credit_limit_exceptions(db(), sales::kShop),
                                 {"customer_name", "credit_limit", "current_balance", "over_by"}),
              ElementsAre("Far over 500 5000 4500", "One over 1000 1001 1"));
}

// The latest purchase that was not voided decides. The customer with sales 200 and 90 days ago is
// therefore at 90 days, and one without any valid purchase is not dormant but absent.
TEST_F(CustomerReportsTest, ACustomerIsDormantOnlyPastTheDays) {
  const auto exactly = add_customer("Exactly ninety");
  const auto one_more = add_customer("Ninety-one");
  const auto recent = add_customer("Recent");
  const auto voided_only = add_customer("Voided only");
  (void)add_customer("Never bought");
  (void)invoice({.sale_date = days_ago(200), .total = 1, .customer_id = exactly});
  (void)invoice({.sale_date = days_ago(90), .total = 1, .customer_id = exactly});
  (void)invoice({.sale_date = days_ago(91), .total = 1, .customer_id = one_more});
  (void)invoice({.sale_date = days_ago(3), .total = 1, .customer_id = recent});
  (void)invoice(
      {.sale_date = days_ago(300), .total = 1, .voided_at = "2026-01-01 10:00:00", .customer_id = voided_only});
  // Deactivated on purpose, since unlike the credit-limit list this one keeps inactive customers.
  db().execute("UPDATE customers SET is_active = 0 WHERE id = ?", one_more);
  EXPECT_THAT(testing::row_texts(dormant_customers(db(), sales::kShop),
                                 {"customer_name", "purchase_count", "last_purchase_date", "days_since_last_purchase"}),
              ElementsAre("Ninety-one 1 2026-03-16 91"))
      << "an inactive customer is listed too";
  // With a limit of 2 days, the purchase 3 days ago counts as well. The longest silence comes
  // first: 91, 90, then 3 days.
  EXPECT_THAT(testing::row_texts(dormant_customers(db(), sales::kShop, 2), {"customer_name"}),
              ElementsAre("Ninety-one", "Exactly ninety", "Recent"));
  EXPECT_THAT(dormant_customers(db(), sales::kOtherShop), IsEmpty());
}

TEST_F(CustomerReportsTest, TheOneCustomerReportsRefuseAnotherBusinesssCustomer) {
  // Only a phone is stored, so the statement has nothing else to name the customer by.
  db().execute("INSERT INTO customers (business_id, phone) VALUES (1, '+256772000111')");
  const auto by_phone = db().last_insert_rowid();
  const auto elsewhere = add_customer("Elsewhere", 0, sales::kOtherShop);
  const auto first = owing(by_phone, 2'000, std::nullopt, "2026-06-02");
  // Two lines of 1,000 make up the 2,000 total and give the history its line_count of 2.
  item(first, "Nails", "1.000", 1'000);
  item(first, "Glue", "1.000", 1'000);
  (void)invoice({.sale_date = "2026-05-20", .total = 700, .customer_id = by_phone});
  (void)invoice({.sale_date = "2026-06-10", .total = 50, .voided_at = "2026-06-11 10:00:00", .customer_id = by_phone});
  payment("cash", 300, "2026-06-03 09:00:00");
  // The payment was added without a customer. No WHERE is needed, as it is the only payment in
  // this test.
  db().execute("UPDATE payments SET customer_id = ?", by_phone);

  // No dates are passed, so the statement runs from the first of the month to today. That leaves
  // out the invoice of 20 May, and the one of 10 June is missing because it was voided.
  const auto statement = customer_statement_report(db(), sales::kShop, by_phone);
  EXPECT_EQ(statement.at("customer_name"), "+256772000111");
  EXPECT_EQ(statement.at("date_from"), "2026-06-01") << "the first of this month";
  EXPECT_EQ(statement.at("date_to"), "2026-06-15");
  EXPECT_THAT(testing::row_texts(statement.at("invoices"), {"sale_date", "total"}), ElementsAre("2026-06-02 2000"));
  EXPECT_THAT(testing::row_texts(statement.at("payments"), {"amount", "payment_method"}), ElementsAre("300 cash"));
  // The payment of 300 does not lower this figure: it is the balance_due still held by the invoice
  // of 2 June.
  EXPECT_EQ(statement.at("current_balance"), 2'000);

  // The history has no date window, so the May invoice appears too, newest first, and an invoice
  // without items counts 0 lines.
  EXPECT_THAT(
      testing::row_texts(customer_purchase_history(db(), sales::kShop, by_phone), {"sale_date", "total", "line_count"}),
      ElementsAre("2026-06-02 2000 2", "2026-05-20 700 0"));

  // A customer of another shop and an id that does not exist get the same sentence, so the answer
  // does not reveal that the first one exists.
  for (const auto id : {elsewhere, std::int64_t{9'999}}) {
    const auto expected = "unknown customer_id: " + std::to_string(id);
    EXPECT_EQ(testing::refusal_sentence<ValueError>([&] { (void)customer_statement_report(db(), sales::kShop, id); }),
              expected);
    EXPECT_EQ(testing::refusal_sentence<ValueError>([&] { (void)customer_purchase_history(db(), sales::kShop, id); }),
              expected);
  }
  EXPECT_THROW((void)customer_statement_report(db(), sales::kShop, std::nullopt), ValueError);
}

// The order of the keys is checked too, so adding or moving a report in the catalogue means
// changing this list.
TEST(CustomerReportCatalogue, OffersTheSixReportsOfTheCrmModule) {
  std::vector<std::string> keys;
  for (const auto& report : MODULE_REPORTS) {
    keys.push_back(report.key);
    EXPECT_EQ(report.module, "crm");
    EXPECT_EQ(report.required_permission, "reports.view");
  }
  EXPECT_THAT(keys, ElementsAre("customer_statement", "debtors_aging", "creditors_aging", "customer_purchase_history",
                                "dormant_customers", "credit_limit_exceptions"));
}

}  // namespace
}  // namespace tavrio::crm
