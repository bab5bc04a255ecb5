// The daily sales roll-ups: kept in step by every sale and void, rebuilt and reconciled from the lines, and the
// breakdowns the sales reports read from them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/modules/sales/integrity.hpp"
#include "app/modules/sales/rollups.hpp"
#include "tests/modules/sales/sale_fixture.hpp"

namespace tavrio::sales {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Drives the roll-up code against the fixture's database and compares both roll-up tables with
// exact text rows, so a change in any selected column fails a test. Lines come in through sell,
// through apply_invoice on an invoice inserted by hand, or straight through apply_items. The same
// data is then checked from two more sides: reconcile lists differences as sentences, and rebuild
// makes the rows again from the stored lines. A void must both mark the invoice and apply its
// lines with sign -1, or the roll-ups and their source part ways.
class SalesRollups : public SaleFixture {
 protected:
  // Every row of a roll-up table as text, in key order; `where` narrows them.
  std::vector<std::string> rows(const std::string& table, const std::string& where = "1") {
    // The product totals carry no day, so a constant takes its place in the text and in the sort,
    // where it orders nothing.
    const std::string day = table == "sales_daily_totals" ? "day" : "'all'";
    std::vector<std::string> texts;
    // In SQLite joining with NULL gives NULL, so ifnull keeps a row without a product readable. A
    // text such as "1 b1 2026-06-15 #1 1 Nails: 2.000 200 120 x1" runs: business, branch, day,
    // product key, product id, name, quantity, net, cost, line count.
    auto query = db().query("SELECT business_id || ' b' || branch_id || ' ' || " + day +
                            " || ' #' || product_key || ' ' || ifnull(product_id, '-') || ' ' || "
                            "product_name_snapshot || ': ' || quantity || ' ' || net_amount || ' ' || cost_amount || "
                            "' x' || line_count FROM " +
                            table + " WHERE " + where + " ORDER BY business_id, branch_id, " + day +
                            ", product_key, product_name_snapshot");
    while (query.next()) texts.push_back(query.text(0));
    return texts;
  }

  // Voids the invoice the way the void does it: marked, then taken out of the roll-ups.
  void void_invoice(const SalesInvoice& invoice) {
    // Reconcile leaves voided invoices out of its source figures; without the mark it would still
    // count lines that the next step has taken from the roll-ups.
    db().execute("UPDATE sales_invoices SET voided_at = '2026-06-15 13:00:00.000000' WHERE id = ?", invoice.id);
    apply_invoice(db(), invoice, -1);
  }

  // Only the business is set; branch, dates and limit keep their defaults, which narrow nothing in
  // these tests.
  BreakdownQuery all_time() const { return {.business_id = kShop}; }
};

TEST_F(SalesRollups, AFirstSaleCreatesItsRowsAndAnotherAddsToThem) {
  const auto nails = add_product({.name = "Nails", .price = 100, .cost = 60});
  (void)sell({.cart = {line(nails, "2")}});
  // 2 × 100 is the net and 2 × 60 the cost, from one line.
  EXPECT_THAT(rows("sales_daily_totals"), ElementsAre("1 b1 2026-06-15 #1 1 Nails: 2.000 200 120 x1"));
  EXPECT_THAT(rows("sales_product_totals"), ElementsAre("1 b1 all #1 1 Nails: 2.000 200 120 x1"));

  (void)sell({.cart = {line(nails, "1.5"), line(nails, "0.25")}, .sale_date = std::chrono::year{2026} / 6 / 14});
  // Both lines of the second sale fall into one row for their day: 1.5 + 0.25 = 1.75, net 150 +
  // 25, cost 90 + 15, two lines. The row of the 15th stays as it was.
  EXPECT_THAT(rows("sales_daily_totals"), ElementsAre("1 b1 2026-06-14 #1 1 Nails: 1.750 175 105 x2",
                                                      "1 b1 2026-06-15 #1 1 Nails: 2.000 200 120 x1"));
  // Without a day in the key both sales meet in one row: 2 + 1.75 = 3.75, net 200 + 175, cost 120
  // + 105, and 1 + 2 lines.
  EXPECT_THAT(rows("sales_product_totals"), ElementsAre("1 b1 all #1 1 Nails: 3.750 375 225 x3"));
}

// Rounding comes before adding. Two lines of 499.5 would make 1,000 when each is rounded, but 999
// when their sum is, so the incremental path and the rebuild must round at the same point.
TEST_F(SalesRollups, RoundEachLinesCostHalfUpOnItsOwn) {
  const auto cable = add_product({.name = "Cable", .price = 500, .cost = 333});
  (void)sell({.cart = {line(cable, "1.5")}});
  EXPECT_EQ(line_cost(dec("1.5"), 333), 500) << "499.5";
  EXPECT_EQ(db().scalar_int64("SELECT cost_amount FROM sales_daily_totals"), 500);
  EXPECT_EQ(rebuild(db(), kShop), 1);
  EXPECT_EQ(db().scalar_int64("SELECT cost_amount FROM sales_daily_totals"), 500) << "the rebuild agrees";
}

TEST_F(SalesRollups, AVoidTakesOutExactlyWhatTheSaleAddedAndKeepsTheRows) {
  const auto nails = add_product({.name = "Nails", .price = 100, .cost = 60});
  const auto invoice = sell({.cart = {line(nails, "2")}});
  void_invoice(invoice);
  // The row stays with zeros instead of being deleted, and its line count of 0 is what tells it
  // from a live one.
  EXPECT_THAT(rows("sales_daily_totals"), ElementsAre("1 b1 2026-06-15 #1 1 Nails: 0.000 0 0 x0"));
  // An emptied row with no live line behind it does not count as a difference.
  EXPECT_THAT(reconcile(db(), kShop), IsEmpty());
}

TEST_F(SalesRollups, CountAnInvoiceWithoutBranchUnderZeroAndALineWithoutProductUnderKeyZero) {
  auto draft = SalesInvoice{.business_id = kShop, .invoice_type = "proforma", .sale_date = kToday};
  // Inserting the invoice and its item leaves the roll-ups alone, unlike sell; apply_invoice below
  // is what counts them.
  const auto invoice = insert_invoice(db(), draft);
  (void)insert_invoice_item(
      db(),
      {.invoice_id = invoice.id, .product_name_snapshot = "Milestone 1", .quantity = dec("1"), .line_total = 500'000});
  apply_invoice(db(), invoice, 1);
  // The missing branch becomes 0 and the missing product key 0, while product_id itself stays null
  // and shows as "-".
  EXPECT_THAT(rows("sales_daily_totals"), ElementsAre("1 b0 2026-06-15 #0 - Milestone 1: 1.000 500000 0 x1"));
  EXPECT_THAT(reconcile(db(), kShop), IsEmpty());
}

TEST_F(SalesRollups, RefuseASignOtherThanOneEitherWay) {
  const std::vector<LineDelta> lines = {{.product_name = "Nails", .quantity = dec("1"), .line_total = 100}};
  EXPECT_EQ(accounting::refusal_sentence<ValueError>(
                [&] { apply_items(db(), {.business_id = kShop, .day = kToday, .lines = lines, .sign = 2}); }),
            "sign must be +1 or -1");
  // The refusal comes before anything is written, so no part of the delta is left behind.
  EXPECT_EQ(count("sales_daily_totals"), 0);
}

TEST_F(SalesRollups, BreakDownByProductNameByCategoryAndByMargin) {
  const auto paint = add_category("Paint");
  const auto emulsion = add_product({.name = "Emulsion", .price = 1'000, .cost = 700, .category = paint});
  const auto brush = add_product({.name = "Brush", .price = 3'000, .cost = 500});
  (void)sell({.cart = {line(emulsion, "2"), line(brush)}, .sale_date = std::chrono::year{2026} / 6 / 1});
  // Renamed between the two sales: the first line keeps the name it was sold under, and the second
  // takes the new one.
  db().execute("UPDATE products SET product_name = 'Emulsion 4L' WHERE id = ?", emulsion);
  (void)sell({.cart = {line(emulsion, "0.5")}, .branch_id = kSecondBranch});

  const auto names = [](const std::vector<ProductSales>& sales) {
    std::vector<std::string> texts;
    for (const auto& s : sales)
      texts.push_back(s.product_name + " " + s.quantity.to_string() + " " + std::to_string(s.amount));
    return texts;
  };
  // One product sold under two names gives two entries, and the largest amount comes first. The
  // half unit sold at the second branch is included.
  EXPECT_THAT(names(by_product(db(), all_time())),
              ElementsAre("Brush 1 3000", "Emulsion 2 2000", "Emulsion 4L 0.5 500"));
  // The first day of the range counts: today's sale stays in and that of 1 June falls out.
  EXPECT_THAT(names(by_product(db(), {.business_id = kShop, .date_from = kToday})), ElementsAre("Emulsion 4L 0.5 500"));
  // The branch leaves Brush and Emulsion, and the limit then keeps the larger of them.
  EXPECT_THAT(names(by_product(db(), {.business_id = kShop, .branch_id = kBranch, .limit = 1})),
              ElementsAre("Brush 1 3000"));
  EXPECT_THAT(names(by_product(db(), {.business_id = kOtherShop})), IsEmpty());

  std::vector<std::string> categories;
  for (const auto& c : by_category(db(), all_time())) {
    categories.push_back((c.category_id ? std::to_string(*c.category_id) : "-") + " " + c.quantity.to_string() + " " +
                         std::to_string(c.amount));
  }
  // Both names of the emulsion meet in its category: 2 + 0.5 units and 2,000 + 500. The brush has
  // no category and is listed under none.
  EXPECT_THAT(categories, ElementsAre("- 1 3000", std::to_string(paint) + " 2.5 2500"));

  std::vector<std::string> margins;
  for (const auto& m : margin_by_product(db(), {.business_id = kShop, .date_to = std::chrono::year{2026} / 6 / 10})) {
    margins.push_back(m.product_name + " " + std::to_string(m.revenue) + "-" + std::to_string(m.cost));
  }
  // The end date shuts out the later half unit, so the emulsion's cost is 2 × 700. The dash in
  // these texts only separates revenue from cost.
  EXPECT_THAT(margins, ElementsAre("Brush 3000-500", "Emulsion 2000-1400"));
}

TEST_F(SalesRollups, RebuildingOneBusinessLeavesTheOthersAlone) {
  const auto nails = add_product({.name = "Nails", .price = 100});
  (void)sell({.cart = {line(nails)}});
  const std::vector<LineDelta> lines = {{.product_name = "Kept", .quantity = dec("1"), .line_total = 9}};
  // Written straight into the roll-ups with no invoice behind it, so a rebuild that strayed into
  // this business would lose the row.
  apply_items(db(), {.business_id = kOtherShop, .day = kToday, .lines = lines});
  // Spoils the first business's own row, so the rebuild has something to put right: 1 must become
  // 100 again.
  db().execute("UPDATE sales_daily_totals SET net_amount = 1 WHERE business_id = ?", kShop);

  EXPECT_EQ(rebuild(db(), kShop), 1);
  EXPECT_THAT(rows("sales_daily_totals"),
              ElementsAre("1 b1 2026-06-15 #1 1 Nails: 1.000 100 0 x1", "2 b0 2026-06-15 #0 - Kept: 1.000 9 0 x1"));
  EXPECT_EQ(rebuild(db()), 1) << "all businesses: the other one has no lines behind its row";
}

TEST_F(SalesRollups, TheIntegrityCheckListsEachDayThatDriftedAndTheRebuildMendsIt) {
  const auto nails = add_product({.name = "Nails", .price = 100, .cost = 60});
  (void)sell({.cart = {line(nails, "3")}});
  EXPECT_TRUE(check_sales_rollups_match_lines(db(), kShop).passed);

  db().execute("UPDATE sales_daily_totals SET net_amount = net_amount + 5");
  // Only the daily table was changed, so it now disagrees on both sides: with the lines for that
  // day, and with the product totals over all time.
  EXPECT_THAT(reconcile(db(), kShop),
              ElementsAre("2026-06-15: source net/cost/lines (300, 180, 1) vs roll-up (305, 180, 1)",
                          "all-time: daily net/cost/lines (305, 180, 1) vs product totals (300, 180, 1)"));
  const auto result = check_sales_rollups_match_lines(db(), kShop);
  EXPECT_FALSE(result.passed);
  // Asserted, since the checks below index into both offenses.
  ASSERT_EQ(result.offenses.size(), 2U);
  EXPECT_EQ(std::get<std::string>(result.offenses[0][0].value), "2026-06-15");
  EXPECT_EQ(std::get<std::string>(result.offenses[1][0].value), "all-time");
  EXPECT_EQ(std::get<std::string>(result.offenses[0][2].value), "Settings > Data integrity > Rebuild sales roll-ups");

  (void)rebuild(db(), kShop);
  EXPECT_TRUE(check_sales_rollups_match_lines(db(), kShop).passed);
}

// Random sales over two branches, some days and two names per product, with random voids: afterwards the
// reconciliation finds nothing and a rebuild gives exactly the rows kept incrementally (less those emptied).
TEST_F(SalesRollups, StayEqualToARebuildThroughRandomSalesAndVoids) {
  // A fixed seed repeats the same run with the same standard library, so a failure can be
  // reproduced.
  std::mt19937 random(20260615);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  std::vector<std::int64_t> products;
  for (int i = 0; i < 4; ++i) {
    products.push_back(add_product({.name = "P" + std::to_string(i), .price = pick(1, 5'000), .cost = pick(0, 4'000)}));
  }
  // Its lines add nothing to net or cost, so a live row can hold zero amounts; only the line count
  // tells it from an emptied one.
  products.push_back(add_product({.name = "Free", .price = 0, .cost = 0}));

  std::vector<SalesInvoice> invoices;
  std::set<std::size_t> voided;
  for (int sale = 0; sale < 30; ++sale) {
    // Halfway through, the names change, so later lines of a product open new rows beside the old
    // ones.
    if (sale == 15) db().execute("UPDATE products SET product_name = product_name || ' new'");
    SaleInput input{.branch_id = pick(0, 1) == 0 ? kBranch : kSecondBranch,
                    .sale_date = std::chrono::year{2026} / 6 / pick(10, 15)};
    for (int n = pick(1, 4); n > 0; --n) {
      // Quantities run from 0.001 to 20.000 in thousandths: a pick of 1 gives 1,000 millionths.
      const auto quantity = Decimal::from_millionths(std::int64_t{pick(1, 20'000)} * 1'000);
      input.cart.push_back({.product_id = products[static_cast<std::size_t>(pick(0, 4))], .quantity = quantity});
    }
    invoices.push_back(sell(input));
    // The invoice was just added, so the index can name it or an earlier one and is in range.
    const auto chosen = static_cast<std::size_t>(pick(0, sale));
    // About one round in four voids, and an invoice goes only once: a second void would take its
    // lines out twice.
    if (pick(0, 3) == 0 && !voided.contains(chosen)) {
      void_invoice(invoices[chosen]);
      voided.insert(chosen);
    }
  }
  EXPECT_THAT(reconcile(db(), kShop), IsEmpty());

  // Emptied rows are filtered out before the rebuild but not after it, so the comparison also
  // fails if the rebuild writes rows for voided lines.
  const auto daily = rows("sales_daily_totals", "line_count <> 0");
  const auto all_time = rows("sales_product_totals", "line_count <> 0");
  (void)rebuild(db(), kShop);
  EXPECT_EQ(rows("sales_daily_totals"), daily);
  EXPECT_EQ(rows("sales_product_totals"), all_time);
}

}  // namespace
}  // namespace tavrio::sales
