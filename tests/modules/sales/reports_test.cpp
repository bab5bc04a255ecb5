// The sales reports: their windows over business-local days, the roll-up breakdowns agreeing with the invoice lines,
// and each report's own rule.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/modules/sales/reports.hpp"
#include "app/modules/sales/rollups.hpp"
#include "tests/modules/sales/summary_fixture.hpp"
#include "tests/support/report_rows.hpp"

namespace tavrio::sales {
namespace {

using nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// Fills a test shop with invoices, payments and returns, runs each sales report over a window of
// dates and compares chosen columns, joined into one text per row by row_texts. The product,
// category and margin reports rest on roll-ups, so a test that writes invoice rows by hand must
// call apply_invoice or rebuild before reading them. Dates mean days on the shop's own clock,
// while times are stored in UTC, three hours behind Kampala. The random test closes the circle by
// asking the same questions of the invoice lines in plain SQL. The helper here gives a day of June
// 2026, the month most of the tests use.
constexpr Date day(int d) {
  return std::chrono::year{2026} / std::chrono::June / std::chrono::day{static_cast<unsigned>(d)};
}

class SalesReportsTest : public SummaryFixture {
 protected:
  // An invoice of one line on a day, with the roll-ups kept as a sale keeps them.
  std::int64_t sold(const std::string& sale_date, const std::string& name, Money amount,
                    std::int64_t branch = accounting::kBranch) {
    // The invoice and its line are written as bare rows, so the roll-ups know nothing of them
    // until apply_invoice adds the invoice with +1. The line must be there before that, and the
    // invoice is read back in the form apply_invoice takes.
    const auto id = invoice({.sale_date = sale_date, .total = amount, .branch_id = branch});
    item(id, name, "1.000", amount);
    apply_invoice(db(), find_invoice(db(), kShop, id).value(), +1);
    return id;
  }
};

TEST_F(SalesReportsTest, WithoutDatesCoverAllHistoryAndWithOnlyAStartRunFromThatDay) {
  (void)sold("2024-01-05", "Nails", 1'000);
  (void)sold("2026-06-10", "Nails", 2'000);
  (void)sold("2026-06-12", "Nails", 4'000);
  // Neither date is set, so the sale of 2024 counts too: 1,000 + 2,000 + 4,000 = 7,000.
  const ReportParameters everything{};
  // Both ends of a window are included, so the sale of the 10th is in this window and the next:
  // 2,000 + 4,000 = 6,000 from that day on, and 1,000 + 2,000 = 3,000 up to it.
  const ReportParameters from_tenth{.date_from = day(10)};
  const ReportParameters up_to_tenth{.date_to = day(10)};
  EXPECT_THAT(testing::row_texts(sales_by_product(db(), kShop, everything), {"product_name", "quantity", "amount"}),
              ElementsAre("Nails 3.000 7000"));
  EXPECT_THAT(testing::row_texts(sales_by_product(db(), kShop, from_tenth), {"amount"}), ElementsAre("6000"));
  EXPECT_THAT(testing::row_texts(sales_by_product(db(), kShop, up_to_tenth), {"amount"}), ElementsAre("3000"));
  EXPECT_THAT(testing::row_texts(sales_by_user(db(), kShop, everything), {"user_name", "amount", "count"}),
              ElementsAre("Grace Kato 7000 3"));
  EXPECT_THAT(testing::row_texts(sales_by_user(db(), kShop, from_tenth), {"amount", "count"}), ElementsAre("6000 2"));
  EXPECT_THAT(testing::row_texts(sales_by_branch(db(), kShop, up_to_tenth), {"branch_name", "amount"}),
              ElementsAre("Head office 3000"));
  EXPECT_THAT(sales_by_product(db(), kOtherShop, everything), IsEmpty()) << "another business has sold nothing";
}

TEST_F(SalesReportsTest, PaymentsVoidsAndReturnsCountByBusinessDays) {
  // The window 10 to 12 June in Kampala: from 21:00 UTC on the 9th to 21:00 UTC on the 12th.
  payment("cash", 1, "2026-06-09 20:30:00");           // 23:30 on the 9th: before the window
  // The cash amounts are powers of ten, so the total tells which payments were counted: 10 + 100 =
  // 110 means the second and third only.
  payment("cash", 10, "2026-06-09 22:00:00");          // 01:00 on the 10th
  // Stored with fractions of a second where the others have none; both forms have to compare
  // correctly with the window's ends.
  payment("cash", 100, "2026-06-12 20:30:00.000000");  // 23:30 on the 12th
  payment("cash", 1'000, "2026-06-12 21:30:00");       // 00:30 on the 13th: after it
  payment("momo", 5, "2026-06-11 08:00:00");
  payment("card", 7, "2026-06-11 08:00:00", 0, accounting::kBranch, /*voided=*/true);
  const ReportParameters window{.date_from = day(10), .date_to = day(12)};
  // The voided card payment gives no row at all, not a row of zero.
  EXPECT_THAT(testing::row_texts(sales_by_payment_method(db(), kShop, window), {"method", "label", "amount", "count"}),
              UnorderedElementsAre("cash Cash 110 2", "momo MTN MoMo 5 1"));

  (void)invoice({.total = 300, .voided_at = "2026-06-09 22:00:00"});
  (void)invoice({.total = 400, .voided_at = "2026-06-12 21:30:00"});
  // A void is placed by the time it was voided. The 300 falls at 01:00 on the 10th and counts; the
  // 400 falls at 00:30 on the 13th and does not.
  EXPECT_THAT(testing::row_texts(voided_sales(db(), kShop, window), {"total"}), ElementsAre("300"));

  // A return with no refund method and one with an empty method share the row "unspecified": 50 +
  // 60 = 110 from two returns.
  sales_return(50, std::nullopt, "2026-06-10 09:00:00");
  sales_return(60, std::string(), "2026-06-10 09:00:00");
  // One second before midnight in Kampala is still the 12th. The next return, at 21:00:00 UTC, is
  // the first moment of the 13th and is left out.
  sales_return(70, "cash", "2026-06-12 20:59:59");
  sales_return(80, "cash", "2026-06-12 21:00:00");
  EXPECT_THAT(testing::row_texts(returns_summary(db(), kShop, window), {"refund_method", "amount", "count"}),
              UnorderedElementsAre("unspecified 110 2", "cash 70 1"));
}

TEST_F(SalesReportsTest, HoursAreTheBusinessClocksAndVoidsNewestFirst) {
  (void)invoice({.total = 100, .created_at = "2026-06-15 06:15:00.123456"});  // 09:15 in Kampala
  (void)invoice({.total = 200, .created_at = "2026-06-15 06:59:59"});         // 09:59
  (void)invoice({.total = 400, .created_at = "2026-06-14 21:00:00"});         // 00:00 on the 15th
  (void)invoice({.total = 800, .created_at = "2026-06-15 20:45:00"});         // 23:45
  (void)invoice({.total = 1'600, .voided_at = "2026-06-15 07:00:00", .created_at = "2026-06-15 06:15:00"});
  // Hour 9 holds 100 + 200 = 300 from two sales; the voided 1,600 was made in the same hour and is
  // not counted. Hours without a sale have no row.
  EXPECT_THAT(testing::row_texts(hourly_sales_distribution(db(), kShop, {}), {"hour", "amount", "count"}),
              ElementsAre("0 400 1", "9 300 2", "23 800 1"));

  (void)invoice({.total = 3'200, .voided_at = "2026-06-15 08:00:00"});
  // The void of 08:00 comes before that of 07:00. Neither names who voided it, which reads as
  // null.
  EXPECT_THAT(testing::row_texts(voided_sales(db(), kShop, {}), {"total", "voided_by"}),
              ElementsAre("3200 null", "1600 null"));
}

TEST_F(SalesReportsTest, ProductsSoldUnderTwoNamesAndTheirMargins) {
  // The total of 8 is the sum of the three lines added below: 3, 0 and 5.
  const auto first = invoice({.total = 8});
  // Both lines lack a product, so the name kept on the line is what tells them apart in the margin
  // report.
  db().execute("INSERT INTO sales_invoice_items (invoice_id, product_id, product_name_snapshot, quantity, line_total, "
               "unit_cost_snapshot) VALUES (?, NULL, 'Bolt', '1.000', 3, 2), (?, NULL, 'Bolt M8', '2.000', 0, 1)",
               first, first);
  // A product whose category is not one of the business's.
  const auto hinge = add_product({.name = "Hinge", .category = add_category("Theirs", std::nullopt, kOtherShop)});
  // No unit cost is given, so the hinge counts as costing nothing and its whole revenue is margin.
  db().execute("INSERT INTO sales_invoice_items (invoice_id, product_id, product_name_snapshot, quantity, line_total) "
               "VALUES (?, ?, 'Hinge', '1.000', 5)",
               first, hinge);
  (void)rebuild(db(), kShop);
  // Bolt earns 3 - 2 = 1, a third of its revenue. Bolt M8 costs 2 x 1 = 2 and earns nothing, and
  // its percentage is 0.0 because there is no revenue to divide by.
  EXPECT_THAT(testing::row_texts(profit_margin_by_product(db(), kShop, {}),
                                 {"product_name", "revenue", "cost", "margin", "margin_pct"}),
              ElementsAre("Hinge 5 0 5 100.0", "Bolt 3 2 1 33.3", "Bolt M8 0 2 -2 0.0"));
  // The quantities add up to 1 + 2 + 1 = 4 and the amounts to 3 + 0 + 5 = 8.
  EXPECT_THAT(testing::row_texts(sales_by_category(db(), kShop, {}), {"category_name", "quantity", "amount"}),
              ElementsAre("Uncategorised 4.000 8"))
      << "lines without a product and a category not found share one row";

  // Each row is margin, revenue and expected percentage. Zero revenue gives 0.0 even with a margin
  // of 5, and a loss keeps its sign. 1 of 16 is 6.25 and goes down to 6.2, while 3 of 16 is 18.75
  // and goes up to 18.8.
  const std::vector<std::tuple<Money, Money, double>> cases = {
      {1, 3, 33.3},   {0, 0, 0.0},   {5, 0, 0.0},  {2, 3, 66.7},
      {-1, 3, -33.3}, {3, 3, 100.0}, {1, 16, 6.2}, {3, 16, 18.8}};  // the last two are halves, to the even neighbour
  for (const auto& [margin, revenue, expected] : cases) {
    EXPECT_DOUBLE_EQ(margin_percent(margin, revenue), expected) << margin << " of " << revenue;
  }
}

TEST_F(SalesReportsTest, TheOverrideLogListsTheWindowsOverridesOfVoidedInvoicesToo) {
  // A second user, so that the log has to find the right name for each override.
  db().execute("INSERT INTO users (id, business_id, first_name, last_name, username, password_hash) "
               "VALUES (2, 1, 'Peter', 'Okello', 'peter', 'x')");
  // 6,000 overrides in May, then 10 in the window.
  db().execute(R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000)
    INSERT INTO sales_invoices (business_id, branch_id, invoice_number, sale_date, total)
    SELECT 1, 1, printf('OLD-%04d', i), '2026-05-01', 100 FROM n)sql");
  // Gives one overridden line to every invoice in the table, so it has to run before the ten
  // invoices of the window are added.
  db().execute("INSERT INTO sales_invoice_items (invoice_id, product_name_snapshot, unit_price, original_price, "
               "override_by, override_reason) SELECT id, 'Old', 90, 100, 2, 'old' FROM sales_invoices");
  for (int n = 0; n < 10; ++n) {
    // The ten invoices fall on the 10th to the 14th, two on each day, and the first of them is
    // voided.
    const auto id = invoice({.sale_date = "2026-06-1" + std::to_string(n % 5),
                             .total = 120,
                             .voided_at = n == 0 ? std::optional<std::string>("2026-06-15 10:00:00") : std::nullopt});
    // Invoice 1 is priced at 120, above the list price of 100, and the rest at 80. Even ones are
    // overridden by user 1 and odd ones by user 2.
    db().execute("INSERT INTO sales_invoice_items (invoice_id, product_name_snapshot, unit_price, original_price, "
                 "override_by, override_reason) VALUES (?, 'Drill', ?, 100, ?, 'regular')",
                 id, n == 1 ? 120 : 80, n % 2 == 0 ? 1 : 2);
  }
  const auto log = price_override_log(db(), kShop, {.date_from = day(10), .date_to = day(15)});
  // Ten rows, so the voided invoice's override is listed and none of May's are. The check stops
  // the test here, as front() needs a row.
  ASSERT_EQ(log.size(), 10U);
  const auto rows = testing::row_texts(
      log, {"product_name", "original_price", "override_price", "difference", "override_by"});
  // The difference is the new price less the list price, 120 - 100 = 20, so a discount comes out
  // negative.
  EXPECT_THAT(rows, ::testing::Contains("Drill 100 120 20 Peter Okello")) << "above the list price";
  EXPECT_THAT(rows, ::testing::Contains("Drill 100 80 -20 Grace Kato")) << "a discount";
  // The 14th has two invoices, the fifth and the tenth added. After the 6,000 of May the tenth is
  // number 6010, so on the same day the later invoice leads.
  EXPECT_EQ(log.front().at("invoice_number"), "INV-6010") << "the newest sale date first";
  // Without dates there are 6,010 overrides to list, and the log stops at 5,000.
  EXPECT_EQ(price_override_log(db(), kShop, {}).size(), 5000U);
}

TEST_F(SalesReportsTest, ABranchGivesOnlyThatBranchsRow) {
  (void)sold("2026-06-15", "Nails", 1'000);
  (void)sold("2026-06-15", "Nails", 5'000, kSecondBranch);
  (void)invoice({.total = 9, .branch_id = std::nullopt});
  // The largest amount comes first. An invoice with no branch is not dropped but gets a row named
  // Unknown.
  EXPECT_THAT(testing::row_texts(sales_by_branch(db(), kShop, {}), {"branch_name", "amount", "count"}),
              ElementsAre("Kampala 5000 1", "Head office 1000 1", "Unknown 9 1"));
  // Asking for one branch leaves out the other branch and also the invoice that has none.
  EXPECT_THAT(
      testing::row_texts(sales_by_branch(db(), kShop, {.branch_id = kSecondBranch}), {"branch_id", "branch_name"}),
      ElementsAre("2 Kampala"));
  EXPECT_THAT(testing::row_texts(sales_by_product(db(), kShop, {.branch_id = accounting::kBranch}), {"amount"}),
              ElementsAre("1000"));
}

// The same random sales read through the roll-ups and straight from the lines.
TEST_F(SalesReportsTest, RollUpReportsEqualTheLinesOverRandomSales) {
  // A fixed seed, so a failing run can be repeated with the same sales.
  std::mt19937 random(20261227);
  // Both ends can be drawn: pick(0, 4) gives one of five values.
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  const auto tools = add_category("Tools");
  std::vector<std::int64_t> products;
  // Products 0, 2 and 4 are in Tools and the other two have no category. A cost may be above the
  // price, so losses turn up as well.
  for (int i = 0; i < 5; ++i) {
    products.push_back(add_product({.name = "P" + std::to_string(i),
                                    .price = pick(1, 5'000),
                                    .cost = pick(0, 4'000),
                                    .category = i % 2 == 0 ? std::optional(tools) : std::nullopt}));
  }
  for (int sale = 0; sale < 40; ++sale) {
    // Halfway through, the first product is renamed. Lines keep the name they were sold under, so
    // it can appear in the reports as two rows, P0 and P0 new.
    if (sale == 20) db().execute("UPDATE products SET product_name = product_name || ' new' WHERE id = ?", products[0]);
    SaleInput input{.branch_id = pick(0, 1) == 0 ? accounting::kBranch : kSecondBranch, .sale_date = day(pick(8, 15))};
    for (int n = pick(1, 3); n > 0; --n) {
      // Quantities run from 1.25 to 9.25, so cost times quantity often has a fraction and the
      // rounding is put to the test. The same product may be drawn twice for one cart.
      input.cart.push_back(line(products[static_cast<std::size_t>(pick(0, 4))], std::to_string(pick(1, 9)) + ".25"));
    }
    const auto invoice = sell(input);
    // About one sale in five is voided. The row is marked directly, so the roll-ups must be told
    // as well: -1 takes out what the sale put in, and without it they would still count the voided
    // sale.
    if (pick(0, 4) == 0) {
      db().execute("UPDATE sales_invoices SET voided_at = '2026-06-15 13:00:00' WHERE id = ?", invoice.id);
      apply_invoice(db(), invoice, -1);
    }
  }

  // The other side of the comparison, reading the lines without the roll-ups. The left joins keep
  // lines whose product has no category, and a null third value means all branches.
  const std::string lines =
      "FROM sales_invoice_items l JOIN sales_invoices i ON i.id = l.invoice_id LEFT JOIN products p ON "
      "p.id = l.product_id LEFT JOIN categories c ON c.id = p.category_id WHERE i.business_id = 1 AND i.voided_at IS "
      "NULL AND i.sale_date BETWEEN ?1 AND ?2 AND (?3 IS NULL OR i.branch_id = ?3) ";
  // Both dates of the window are read without a check, so each window passed must have them; only
  // the branch may be left out. The select has to build one text column in the form row_texts
  // gives, with spaces between the values.
  const auto from_lines = [&](const std::string& select, const std::string& group, const ReportParameters& window) {
    std::vector<std::string> texts;
    auto row = db().query("SELECT " + select + " " + lines + "GROUP BY " + group, format_date(*window.date_from),
                          format_date(*window.date_to), window.branch_id);
    while (row.next()) texts.push_back(row.text(0));
    return texts;
  };
  // The whole span of the sales, a part of it over both branches, and a part for the second branch
  // alone.
  for (const ReportParameters& window : {ReportParameters{.date_from = day(8), .date_to = day(15)},
                                         ReportParameters{.date_from = day(10), .date_to = day(12)},
                                         ReportParameters{.date_from = day(9), .date_to = day(14), .branch_id = 2}}) {
    // Compared without regard to order, as the plain query sets none. The quantity is printed with
    // three decimals to match the report's text.
    EXPECT_THAT(testing::row_texts(sales_by_product(db(), kShop, window), {"product_name", "quantity", "amount"}),
                UnorderedElementsAreArray(from_lines(
                    "l.product_name_snapshot || ' ' || printf('%.3f', SUM(CAST(l.quantity AS REAL))) || ' ' || "
                    "SUM(l.line_total)",
                    "l.product_name_snapshot", window)));
    // Lines without a category group under null and so form the single row Uncategorised.
    EXPECT_THAT(
        testing::row_texts(sales_by_category(db(), kShop, window), {"category_name", "amount"}),
        UnorderedElementsAreArray(from_lines("COALESCE(c.category_name, 'Uncategorised') || ' ' || SUM(l.line_total)",
                                             "c.category_name", window)));
    // The cost is rounded on each line before it is added up. Two lines of 1.25 at a cost of 2 are
    // 2.5 each and round to 3, making 6, where rounding the sum would give 5.
    EXPECT_THAT(testing::row_texts(profit_margin_by_product(db(), kShop, window), {"product_name", "revenue", "cost"}),
                UnorderedElementsAreArray(
                    from_lines("l.product_name_snapshot || ' ' || SUM(l.line_total) || ' ' || "
                               "SUM(CAST(round(CAST(l.quantity AS REAL) * l.unit_cost_snapshot + 0) AS INTEGER))",
                               "l.product_name_snapshot", window)));
  }
}

TEST(SalesReportCatalogue, OffersTheElevenReportsOfTheSalesModule) {
  std::vector<std::string> keys;
  for (const auto& report : MODULE_REPORTS) {
    keys.push_back(report.key);
    EXPECT_EQ(report.module, "sales");
    EXPECT_EQ(report.required_permission, "reports.view");
  }
  // The order is checked too, so a report that is added, removed or moved in the list has to be
  // changed here as well.
  EXPECT_THAT(keys, ElementsAre("daily_sales_summary", "sales_by_product", "sales_by_category", "sales_by_user",
                                "sales_by_payment_method", "sales_by_branch", "profit_margin_by_product",
                                "hourly_sales_distribution", "voided_sales", "returns_summary", "price_override_log"));
}

}  // namespace
}  // namespace tavrio::sales
