// The purchasing reports: exact quantity × cost sums cut to shillings, business-local windows, supplier
// performance's measures, the price-variance cap, outstanding orders and the match exceptions; and the creditors
// ageing over open supplier invoices.
#include "app/modules/purchasing/reports.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/ports/aging.hpp"
#include "app/core/reports/reports.hpp"
#include "tests/modules/purchasing/billing_fixture.hpp"

namespace tavrio {
namespace {

using nlohmann::ordered_json;
using ::testing::IsEmpty;
namespace chrono = std::chrono;

// Builds the date without checking it: an impossible one such as 31 June compiles and is not
// reported here.
chrono::year_month_day day(int y, unsigned m, unsigned d) {
  return chrono::year{y} / chrono::month{m} / chrono::day{d};
}

// Two ways of preparing data are used. Reports that just read are fed rows written directly, which
// allows any date, status or cost. Where quantities received or billed must agree across tables,
// the tests go through the order, receive and bill helpers.
class PurchasingReports : public testing::BillingFixture {
 protected:
  // A receipt written straight into the tables (reports only read them): lines as (product, accepted, rejected,
  // unit cost, order line).
  struct Row {
    std::int64_t product;
    std::string accepted;
    std::string rejected = "0.000";
    Money unit_cost = 1'000;
    // Left empty, the line belongs to no order line, so there is no ordered price to compare it
    // with.
    std::optional<std::int64_t> po_item = std::nullopt;
  };
  // Writes the receipt and its lines and nothing else: no stock, no postings, and the order's
  // received quantities stay as they were. The time is stored in UTC. Every receipt gets the same
  // number, so tests tell them apart by supplier, date or value.
  std::int64_t receipt(std::optional<std::int64_t> po, const std::string& received_at, const std::vector<Row>& rows,
                       std::optional<std::int64_t> supplier = std::nullopt) {
    db_->execute("INSERT INTO goods_received_notes (business_id, branch_id, grn_number, po_id, supplier_id, "
                 "received_at) VALUES (?, ?, 'GRN-T', ?, ?, ?)",
                 business_id_, head_office_id_, po, supplier.value_or(supplier_), received_at);
    // Must be read before the lines are inserted, because each insert replaces the last row id.
    const auto grn = db_->last_insert_rowid();
    for (const auto& row : rows) {
      db_->execute("INSERT INTO goods_received_items (grn_id, po_item_id, product_id, quantity_received, "
                   "quantity_rejected, unit_cost, landed_unit_cost) VALUES (?, ?, ?, ?, ?, ?, ?)",
                   grn, row.po_item, row.product, row.accepted, row.rejected, row.unit_cost, row.unit_cost);
    }
    return grn;
  }
  // Sets the status directly, so an order can be "received" without having passed through approval
  // or a receipt.
  std::int64_t order_row(const std::string& status, std::optional<std::string> order_date,
                         std::optional<std::string> expected) {
    db_->execute("INSERT INTO purchase_orders (business_id, branch_id, po_number, supplier_id, order_date, "
                 "expected_date, status) VALUES (?, ?, 'PO-T', ?, ?, ?, ?)",
                 business_id_, head_office_id_, supplier_, order_date, expected, status);
    return db_->last_insert_rowid();
  }
  // The line is for cement whatever the test is about. The received quantity is given by hand and
  // is not tied to receipt rows.
  std::int64_t order_line(std::int64_t po, const std::string& ordered, const std::string& received, Money cost) {
    db_->execute("INSERT INTO purchase_order_items (po_id, product_id, quantity_ordered, quantity_received, unit_cost) "
                 "VALUES (?, ?, ?, ?, ?)",
                 po, cement_, ordered, received, cost);
    return db_->last_insert_rowid();
  }
  // Runs a report through the module's catalogue, so that its registration under the key is tested
  // along with its query.
  ordered_json run(const std::string& key, ReportParameters parameters = {}) {
    for (const auto& report : purchasing::MODULE_REPORTS) {
      if (report.key == key) return report.run(*db_, business_id_, parameters);
    }
    // ADD_FAILURE does not stop the test, so a null value is returned. A null counts as empty in
    // this library, and without the failure a wrong key could pass an IsEmpty check.
    ADD_FAILURE() << "no report " << key;
    return nullptr;
  }
};

TEST_F(PurchasingReports, TheCatalogueHoldsTheSixReportsAndEachIsEmptyWithoutReceipts) {
  std::vector<std::string> keys;
  for (const auto& report : purchasing::MODULE_REPORTS) {
    keys.push_back(report.key);
    EXPECT_EQ(report.module, "purchasing");
    EXPECT_EQ(report.required_permission, "reports.view");
  }
  // The order of the catalogue is checked too, so adding or moving a report means changing this
  // list.
  EXPECT_THAT(keys, ::testing::ElementsAre("purchases_by_supplier", "purchase_price_variance", "supplier_performance",
                                           "outstanding_pos", "goods_received_log", "three_way_match_exceptions"));
  (void)order({{cement_, "10", 1'000}});  // pending approval: not outstanding
  for (const auto& key : keys) EXPECT_THAT(run(key), IsEmpty()) << key;
}

// 2.5 × 333 = 832.5 is cut to 832, not rounded up, and 1.001 × 1,000 gives 1,001 without losing
// the thousandth.
TEST_F(PurchasingReports, QuantityTimesCostIsSummedExactlyThenCut) {
  (void)receipt(std::nullopt, "2026-07-10 09:00:00", {{cement_, "2.500", "0.000", 333}});
  const auto elsewhere = add_supplier("Kampala Cement");
  (void)receipt(std::nullopt, "2026-07-11 09:00:00", {{nails_, "1.001", "0.000", 1'000}}, elsewhere);
  const auto bought = run("purchases_by_supplier");
  ASSERT_EQ(bought.size(), 2U);
  EXPECT_EQ(bought[0]["supplier_name"], "Kampala Cement");
  EXPECT_EQ(bought[0]["amount"], 1'001);
  EXPECT_EQ(bought[1]["amount"], 832);
  EXPECT_EQ(bought[1]["grn_count"], 1);
  const auto log = run("goods_received_log");
  ASSERT_EQ(log.size(), 2U);
  // The receipt of 10 July comes second in the log, after that of 11 July.
  EXPECT_EQ(log[1]["value"], 832);
  EXPECT_EQ(log[1]["has_po"], false);
  EXPECT_EQ(log[1]["po_number"], "");
}

TEST_F(PurchasingReports, WindowsAreBusinessLocalDays) {
  // 01:30 in Kampala on 1 August.
  (void)receipt(std::nullopt, "2026-07-31 22:30:00", {{cement_, "1.000"}});
  // Counts the receipts in a window with both ends given.
  const auto counted = [&](chrono::year_month_day from, chrono::year_month_day to) {
    return run("goods_received_log", {.date_from = from, .date_to = to}).size();
  };
  // 22:30 UTC plus three hours falls on 1 August, which is also the window's first day, so the
  // start date is included.
  EXPECT_EQ(counted(day(2026, 8, 1), day(2026, 8, 31)), 1U);
  // The stored text reads 31 July, so comparing it with the window directly would count the
  // receipt in the wrong month.
  EXPECT_EQ(counted(day(2026, 7, 1), day(2026, 7, 31)), 0U);
  // A window may be open at one end, and the given end still follows local days.
  EXPECT_EQ(run("purchases_by_supplier", {.date_from = day(2026, 8, 1)}).size(), 1U);
  EXPECT_THAT(run("purchases_by_supplier", {.date_to = day(2026, 7, 31)}), IsEmpty());
}

TEST_F(PurchasingReports, SupplierPerformanceMeasuresEachSupplierOverTheLastYearByDefault) {
  // Today is 15 July 2026; an order of 1 July expected on 10 July.
  const auto dated = order_row("received", "2026-07-01", "2026-07-10");
  const auto undated = order_row("received", "2026-07-05", std::nullopt);
  (void)receipt(dated, "2026-07-10 08:00:00", {{cement_, "90.000", "10.000", 100}});       // on the day: on time
  (void)receipt(dated, "2026-07-11 08:00:00", {{cement_, "0.000", "0.000", 100}});         // a day late
  (void)receipt(undated, "2026-07-12 08:00:00", {{cement_, "0.000", "0.000", 100}});       // counts, not dated
  (void)receipt(dated, "2025-07-14 08:00:00", {{cement_, "500.000", "0.000", 100}});       // 366 days ago
  const auto direct_only = add_supplier("Direct Supplies");
  (void)receipt(std::nullopt, "2026-07-12 08:00:00", {{nails_, "0.000", "0.000", 100}}, direct_only);
  const auto rows = run("supplier_performance");
  ASSERT_EQ(rows.size(), 2U);
  const auto& mukwano = rows[0];
  EXPECT_EQ(mukwano["supplier_name"], "Mukwano Traders");
  // The receipt of July 2025 lies outside the default window. The one without an expected date
  // counts here but not in dated_count, so on time is 1 of 2.
  EXPECT_EQ(mukwano["grn_count"], 3);
  EXPECT_EQ(mukwano["dated_count"], 2);
  EXPECT_EQ(mukwano["on_time_count"], 1);
  EXPECT_EQ(mukwano["on_time_percent"], 50.0);
  // The mean is 26 / 3 = 8.67, given to one decimal. The order without an expected date still
  // takes part, since only its order date is needed.
  EXPECT_EQ(mukwano["avg_days_to_receive"], 8.7);  // 9, 10 and 7 days
  EXPECT_EQ(mukwano["quantity_received"], 90.0);
  // 10 rejected out of 90 + 10 delivered. The rejected goods are left out of the value: 90 × 100 =
  // 9,000.
  EXPECT_EQ(mukwano["rejection_percent"], 10.0);
  EXPECT_EQ(mukwano["value_received"], 9'000);
  const auto& direct = rows[1];
  // A supplier with direct receipts alone is still listed, but its receipts are not counted
  // because there is no order to measure them against.
  EXPECT_EQ(direct["grn_count"], 0);
  // Null says there was nothing to measure, where 0 would read as always late. The rejection rate
  // below is 0.0 even though nothing was delivered to divide by.
  EXPECT_EQ(direct["on_time_percent"], nullptr);
  EXPECT_EQ(direct["avg_days_to_receive"], nullptr);
  EXPECT_EQ(direct["rejection_percent"], 0.0);
  // An earlier start brings the old receipt in: 500 × 100 = 50,000 on top of 9,000.
  EXPECT_EQ(run("supplier_performance", {.date_from = day(2025, 7, 1)})[0]["value_received"], 59'000);
}

TEST_F(PurchasingReports, PriceVarianceListsOnlyLinesThatDifferLargestFirstUpToTheCap) {
  const auto po = order_row("partial", "2026-07-01", std::nullopt);
  const auto at_1000 = order_line(po, "10.000", "0.000", 1'000);
  // An ordered price of 0 tests the percentage, which would otherwise divide by zero.
  const auto at_0 = order_line(po, "10.000", "0.000", 0);
  (void)receipt(po, "2026-07-10 08:00:00",
                {{cement_, "1.000", "0.000", 1'000, at_1000},
                 {cement_, "1.000", "0.000", 1'100, at_1000},
                 {cement_, "1.000", "0.000", 50, at_0}});
  (void)receipt(std::nullopt, "2026-07-10 08:00:00", {{cement_, "1.000", "0.000", 7'000}});
  const auto rows = run("purchase_price_variance");
  // Of four received lines two remain: the one at the ordered price does not differ, and the one
  // without an order has no price to differ from.
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0]["received_cost"], 1'100);
  EXPECT_EQ(rows[0]["variance"], 100);
  EXPECT_EQ(rows[0]["variance_pct"], 10.0);
  EXPECT_EQ(rows[1]["ordered_cost"], 0);
  // The line costs 50 more than ordered, but no percentage of 0 exists, so 0 is shown.
  EXPECT_EQ(rows[1]["variance_pct"], 0);

  std::vector<Row> many;
  // Costs run from 2,000 to 6,999 against 1,000 ordered, so these lines differ by 1,000 to 5,999
  // and all rank above the two earlier ones.
  for (int i = 0; i < 5'000; ++i) many.push_back({cement_, "1.000", "0.000", 2'000 + i, at_1000});
  (void)receipt(po, "2026-07-11 08:00:00", many);
  const auto capped = run("purchase_price_variance");
  // 5,002 lines now differ, so the limit really cuts. Sorting has to come before the cut, or the
  // largest variances could be lost.
  ASSERT_EQ(capped.size(), static_cast<std::size_t>(purchasing::PPV_ROW_LIMIT));
  EXPECT_EQ(capped.front()["variance"], 5'999);
  EXPECT_EQ(capped.back()["variance"], 1'000);  // the 5,001st (100) and 5,002nd (50) are left out
}

TEST_F(PurchasingReports, OutstandingOrdersAreValuedOnWhatIsStillToCome) {
  const auto partial = approved_order({{cement_, "10", 1'000}, {nails_, "2", 300}});
  (void)receive_at(partial.id, {{0, "4"}, {1, "3"}});
  (void)order({{cement_, "5", 1'000}});
  const auto rows = run("outstanding_pos");
  // The second order is still awaiting approval and is not listed.
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0]["po_id"], partial.id);
  EXPECT_EQ(rows[0]["status"], "partial");
  // 6 cement at 1,000 are still to come. The nails are one over, 3 of 2, and count as 0 instead of
  // taking 300 off.
  EXPECT_EQ(rows[0]["outstanding_value"], 6'000);
  EXPECT_EQ(rows[0]["supplier_name"], "Mukwano Traders");
}

// The first order agrees in ordered, received and billed quantity and price, so it does not
// appear. The second has been received in full but not billed.
TEST_F(PurchasingReports, MatchExceptionsListOnlyTheFlaggedLinesOfOrdersThatDisagree) {
  const auto matched = approved_order({{cement_, "10", 1'000}});
  (void)bill(receive_at(matched.id, {{0, "10"}}).id, {{cement_, "10", 1'000}}, 0);
  const auto unbilled = approved_order({{cement_, "10", 1'000}, {nails_, "2.5", 10}});
  (void)receive_at(unbilled.id, {{0, "10"}, {1, "2.5"}});
  const auto rows = run("three_way_match_exceptions");
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0]["po_id"], unbilled.id);
  EXPECT_EQ(rows[0]["po_number"], unbilled.po_number.value());
  ASSERT_EQ(rows[0]["discrepancy_lines"].size(), 2U);
  // Quantities are text without trailing zeros, so 2.5 is not shown as 2.500. An ordered_json
  // object compares its keys in sequence, so their order is part of this check.
  EXPECT_EQ(rows[0]["discrepancy_lines"][1],
            (ordered_json{{"product_id", nails_},
                          {"quantity_ordered", "2.5"},
                          {"quantity_received", "2.5"},
                          {"quantity_billed", "0"},
                          {"quantity_discrepancy", true},
                          {"value_discrepancy", true}}));
}

TEST_F(PurchasingReports, TheCreditorsAgeingAgesEveryOpenSupplierInvoiceByItsDueDate) {
  const auto grn = ten_cement_received();
  const auto as_of = day(2026, 7, 15);
  struct Case {
    // Age counts from the due date. Without one the invoice date is used, and with neither the
    // invoice counts as 0 days overdue.
    std::optional<std::string> due;
    std::optional<std::string> invoiced;
    std::int64_t days;
    std::string bucket;
  };
  // The dates sit on the edges of the buckets: the due day itself is current and the next day is
  // 1_30, while 120 days is still 91_120 and 121 is over_120.
  const std::vector<Case> cases = {
      {"2026-07-15", "2026-07-01", 0, "current"},     {"2026-07-14", std::nullopt, 1, "1_30"},
      {"2026-03-17", std::nullopt, 120, "91_120"},    {"2026-03-16", std::nullopt, 121, "over_120"},
      {std::nullopt, "2026-06-15", 30, "1_30"},       {std::nullopt, std::nullopt, 0, "current"},
  };
  // Each case gets its own balance, 100 to 105, so a bucket total shows which invoices went into
  // it.
  Money balance = 100;
  for (const auto& c : cases) {
    const auto billed = bill(grn.id, {{cement_, "0.1", 1'000}}, 0);
    db_->execute("UPDATE supplier_invoices SET due_date = ?, invoice_date = ?, balance_due = ? WHERE id = ?", c.due,
                 c.invoiced, balance++, billed.id);
  }
  const auto disputed = bill(grn.id, {{cement_, "100", 1}}, 0);
  // This bill for 100 cement is aged like the others. Its 7 shillings fall due on the reporting
  // day and land in the current bucket.
  db_->execute("UPDATE supplier_invoices SET due_date = '2026-07-15', balance_due = 7 WHERE id = ?", disputed.id);
  (void)bill(grn.id, {{cement_, "0.1", 1'000}}, 0);  // paid off below
  // The highest id is the bill made just before, so this has to follow it directly. With nothing
  // left to pay, that invoice must drop out.
  db_->execute("UPDATE supplier_invoices SET balance_due = 0 WHERE id = (SELECT MAX(id) FROM supplier_invoices)");

  const auto aging = creditors_aging(*db_, business_id_, as_of);
  ASSERT_EQ(aging.rows.size(), cases.size() + 1);
  // The most overdue invoice comes first.
  EXPECT_EQ(aging.rows.front().days_overdue, 121);
  EXPECT_EQ(aging.rows.front().party_name, "Mukwano Traders");
  for (const auto& row : aging.rows) {
    // Two cases share 0 days, but both expect "current", so it does not matter which is found. The
    // extra bill matches them as well.
    const auto found = std::ranges::find_if(cases, [&](const Case& c) { return c.days == row.days_overdue; });
    // Stops here if no case fits, because the next line reads through the iterator.
    ASSERT_NE(found, cases.end());
    EXPECT_EQ(row.bucket, found->bucket) << row.days_overdue;
  }
  // Empty buckets are listed with 0, so a reader of the report can count on six entries in a fixed
  // order.
  const std::vector<std::pair<std::string, Money>> buckets = {
      {"current", 100 + 105 + 7}, {"1_30", 101 + 104}, {"31_60", 0}, {"61_90", 0}, {"91_120", 102}, {"over_120", 103}};
  EXPECT_EQ(aging.buckets, buckets);
  EXPECT_EQ(aging.total_outstanding, 100 + 101 + 102 + 103 + 104 + 105 + 7);
  // Ageing is kept per business: the same invoices must not show up for another one.
  EXPECT_THAT(creditors_aging(*db_, other_business_id_, as_of).rows, IsEmpty());
}

}  // namespace
}  // namespace tavrio
