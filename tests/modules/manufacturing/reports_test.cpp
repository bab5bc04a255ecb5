// The manufacturing reports over stored orders, consumption, output and work centres, and their declarations.
#include "app/modules/manufacturing/reports.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "tests/modules/manufacturing/manufacturing_fixture.hpp"

namespace tavrio {
namespace {

using nlohmann::ordered_json;
using ::testing::ElementsAre;

// Stores its rows with plain SQL and not through the services, so a test can set up any mix of
// status, quantity and cost, such as a completed order planned for 0.
class ManufacturingReports : public testing::ManufacturingFixture {
 protected:
  void SetUp() override {
    ManufacturingFixture::SetUp();
    product_ = add_product("Bread");
    component_ = add_product("Flour");
  }
  // The quantities are texts with three decimals, the form in which the services store them. The
  // order is for Bread, and without a start date, centre or hours those columns stay null.
  std::int64_t order(const std::string& number, const std::string& status, const std::string& planned,
                     const std::string& produced, Money total_cost = 0,
                     std::optional<std::string> start_date = std::nullopt,
                     std::optional<std::int64_t> centre = std::nullopt,
                     std::optional<std::string> hours = std::nullopt,
                     std::optional<std::int64_t> business = std::nullopt) {
    db_->execute("INSERT INTO production_orders (business_id, branch_id, order_number, product_id, quantity_planned, "
                 "quantity_produced, status, total_cost, start_date, work_centre_id, labour_hours) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 business.value_or(business_id_), head_office_id_, number, product_, planned, produced, status,
                 total_cost, start_date, centre, hours);
    return db_->last_insert_rowid();
  }
  // Uses the same component each time, so one order can have several rows for it, each reported on
  // its own.
  void consumption(std::int64_t order_id, const std::string& planned, const std::string& used) {
    db_->execute("INSERT INTO production_consumption (production_order_id, product_id, quantity_planned, "
                 "quantity_used) VALUES (?, ?, ?, ?)",
                 order_id, component_, planned, used);
  }
  std::int64_t centre(const std::string& name, Money cost_per_hour) {
    db_->execute("INSERT INTO work_centres (business_id, name, cost_per_hour) VALUES (?, ?, ?)", business_id_, name,
                 cost_per_hour);
    return db_->last_insert_rowid();
  }
  // One column of a report as JSON text. Strings keep their quotes and numbers do not, so
  // "\"80.0\"" and "333" also check the type of the value. at() throws if the report lacks the
  // key.
  static std::vector<std::string> column(const ordered_json& rows, const std::string& key) {
    std::vector<std::string> values;
    for (const auto& row : rows) values.push_back(row.at(key).is_null() ? "null" : row.at(key).dump());
    return values;
  }

  std::int64_t product_ = 0;
  std::int64_t component_ = 0;
};

// MFG-1 made 8 of 10 planned, a yield of 80.0, and scrapped 2, which gives 20.0. MFG-2 has nothing
// planned or made, so both percentages are null instead of a division by zero. MFG-3 is still in
// progress and is left out.
TEST_F(ManufacturingReports, YieldAndScrapArePercentagesOfWhatWasPlannedAndMade) {
  const auto ten = order("MFG-1", "completed", "10.000", "8.000", 1'000);
  db_->execute("INSERT INTO production_output (production_order_id, product_id, quantity, scrap_quantity) "
               "VALUES (?, ?, '8.000', '2.000')",
               ten, product_);
  (void)order("MFG-2", "completed", "0.000", "0.000");
  (void)order("MFG-3", "in_progress", "5.000", "0.000");
  const auto rows = manufacturing::yield_analysis_report(*db_, business_id_, std::nullopt);
  EXPECT_THAT(column(rows, "order_number"), ElementsAre("\"MFG-1\"", "\"MFG-2\""));
  EXPECT_THAT(column(rows, "yield_percent"), ElementsAre("\"80.0\"", "null"));
  EXPECT_THAT(column(rows, "scrap_percent"), ElementsAre("\"20.0\"", "null"));
  // Trailing zeros are dropped from quantities, and an order without an output row counts as 0
  // scrapped.
  EXPECT_THAT(column(rows, "quantity_scrapped"), ElementsAre("\"2\"", "\"0\""));
  EXPECT_EQ(manufacturing::yield_analysis_report(*db_, business_id_, ten).size(), 1U);
}

// Variance is used minus planned, listed from the largest down. 5 against 4 is 1, or 25.0%; 3
// against a plan of 0 has no percentage; 7.875 against 8 is -0.125, or -1.5625%, shown as -1.6.
TEST_F(ManufacturingReports, VarianceLeavesOutExactUseUnlessOneOrderIsAsked) {
  const auto first = order("MFG-1", "in_progress", "1.000", "0.000");
  consumption(first, "4.000", "5.000");
  consumption(first, "0.000", "3.000");
  consumption(first, "2.000", "2.000");
  consumption(first, "8.000", "7.875");
  const auto all = manufacturing::material_consumption_variance_report(*db_, business_id_, std::nullopt);
  EXPECT_THAT(column(all, "variance"), ElementsAre("\"3\"", "\"1\"", "\"-0.125\""));
  EXPECT_THAT(column(all, "variance_percent"), ElementsAre("null", "\"25.0\"", "\"-1.6\""));
  // Asked for one order, the report also returns the row whose use was exactly as planned.
  EXPECT_EQ(manufacturing::material_consumption_variance_report(*db_, business_id_, first).size(), 4U);
  // ordered_json keeps keys in the order they were added, so this fixes the first column of the
  // report.
  EXPECT_EQ(all.front().begin().key(), "order_number");
}

TEST_F(ManufacturingReports, CostPerUnitRoundsHalfUpAndUtilisationSumsEachOrdersRoundedLabour) {
  (void)order("MFG-1", "completed", "3.000", "3.000", 1'000);
  (void)order("MFG-2", "completed", "2.000", "2.000", 1'001);
  (void)order("MFG-3", "completed", "0.000", "0.000", 50);
  // 1,000 ÷ 3 is 333.33 and gives 333; 1,001 ÷ 2 is 500.5 and gives 501. With nothing produced the
  // unit cost is 0, even though the order has a cost of 50.
  EXPECT_THAT(column(manufacturing::production_cost_per_unit_report(*db_, business_id_, std::nullopt), "unit_cost"),
              ElementsAre("333", "501", "0"));

  // The odd rate makes the order of rounding visible. 1.5 hours cost 1,501.5 and 2.5 hours cost
  // 2,502.5, rounded to 1,502 and 2,503, which add up to 4,005. Rounding after adding the hours
  // would give 4 × 1,001 = 4,004.
  const auto press = centre("Press", 1'001);
  const auto oven = centre("Oven", 10);
  (void)order("MFG-4", "completed", "1.000", "1.000", 0, "2026-03-02", press, "1.500");
  (void)order("MFG-5", "in_progress", "1.000", "0.000", 0, "2026-03-20", press, "2.500");
  (void)order("MFG-6", "draft", "1.000", "0.000", 0, std::nullopt, oven, "9.000");
  // Without dates the draft's hours count too, so Oven shows 9 hours at 10, or 90.
  const auto all = manufacturing::work_centre_utilisation_report(*db_, business_id_, {});
  EXPECT_THAT(column(all, "work_centre_name"), ElementsAre("\"Oven\"", "\"Press\""));
  EXPECT_THAT(column(all, "hours_logged"), ElementsAre("\"9\"", "\"4\""));
  EXPECT_THAT(column(all, "labour_cost"), ElementsAre("90", "4005"));
  // MFG-4 alone starts within these days, so Press shows its 1,502, and Oven, with no order in
  // range, has no row.
  const auto march = manufacturing::work_centre_utilisation_report(
      *db_, business_id_,
      {.date_from = std::chrono::year(2026) / 3 / 1, .date_to = std::chrono::year(2026) / 3 / 10});
  EXPECT_THAT(column(march, "labour_cost"), ElementsAre("1502")) << "a draft has no start date to fall in range";

  // The status filter drops MFG-5 and MFG-6, and the later orders come first.
  const auto summary = manufacturing::production_summary_report(*db_, business_id_, std::string("completed"), {});
  EXPECT_THAT(column(summary, "order_number"), ElementsAre("\"MFG-4\"", "\"MFG-3\"", "\"MFG-2\"", "\"MFG-1\""));
}

TEST_F(ManufacturingReports, TheCostAnalysisSharesOneCacheAndFailsWholeOnARefusal) {
  // 2 units at 1,000 with 10% wastage cost 2,200, which over an output of 4 is 550 a unit.
  const auto flour = add_product("Wheat flour", 1'000);
  (void)bom(product_, {{flour, "2", "10"}}, "4");
  const auto theirs = add_product("Their bread", 0, std::nullopt, other_business_id_);
  // A bill of the other business, which must not add a row to the first one's report.
  db_->execute("INSERT INTO bills_of_materials (business_id, product_id, version) VALUES (?, ?, '1')",
               other_business_id_, theirs);
  const auto rows = manufacturing::bom_cost_analysis_report(*db_, business_id_, std::nullopt);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0]["cost_per_unit"], 550);
  EXPECT_EQ(rows[0]["output_quantity"], "4");

  const auto cake = add_product("Cake");
  const auto icing = add_product("Icing");
  (void)bom(cake, {{icing, "1"}});
  // Stored by SQL to close a loop: cake is made from icing, and icing from cake.
  db_->execute("INSERT INTO bills_of_materials (business_id, product_id, version) VALUES (?, ?, '1')", business_id_,
               icing);
  // The row id is read before this insert runs, so it is still that of the icing bill.
  db_->execute("INSERT INTO bom_items (bom_id, component_product_id, quantity) VALUES (?, ?, '1.000')",
               db_->last_insert_rowid(), cake);
  // Bread's bill can still be costed, but one bill that cannot makes the whole report throw
  // instead of returning part of it.
  EXPECT_THROW((void)manufacturing::bom_cost_analysis_report(*db_, business_id_, std::nullopt), ValueError);
  // Limited to Bread, the report does not touch the loop and succeeds.
  EXPECT_EQ(manufacturing::bom_cost_analysis_report(*db_, business_id_, product_).size(), 1U);
}

// The list is checked in its declared order, so adding, removing or moving a report means changing
// this test. Each one is also run without parameters on a business with no orders, and must still
// give an array.
TEST_F(ManufacturingReports, SixReportsAreDeclaredForTheModuleBehindItsViewPermission) {
  std::vector<std::string> keys;
  for (const auto& spec : manufacturing::MODULE_REPORTS) {
    keys.push_back(spec.key);
    EXPECT_EQ(spec.module, "manufacturing");
    EXPECT_EQ(spec.required_permission, "manufacturing.view");
    EXPECT_TRUE(spec.run(*db_, business_id_, {}).is_array()) << spec.key;
  }
  EXPECT_THAT(keys, ElementsAre("production_summary", "bom_cost_analysis", "material_consumption_variance",
                                "production_cost_per_unit", "yield_analysis", "work_centre_utilisation"));
}

}  // namespace
}  // namespace tavrio
