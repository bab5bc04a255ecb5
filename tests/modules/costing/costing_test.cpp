// The cost calculator: the arithmetic of mark-up and margin, the component rules, what a calculation stores, when it
// asks for the quotation's approval, and the records it refuses, over HTTP as the calculator page posts them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/modules/costing/costings.hpp"
#include "app/modules/costing/routes.hpp"
#include "tests/modules/procurement/procurement_fixture.hpp"

namespace tavrio {
namespace {

using ::testing::HasSubstr;
using testing::HttpResult;

TEST(CostingArithmetic, MarkUpRoundsOnceAndMarginIsExact) {
  struct Case {
    Money cost;
    const char* markup;
    Money price;
    const char* margin;
  };
  // 333 at 10 % is 366.3, stored as 366, and its margin is 33 / 366. 5 at 50 % is 7.5 and rounds
  // away from zero to 8, as -7.5 does to -8. A price of 0 gives a margin of 0, where the division
  // would have no result.
  const std::vector<Case> cases = {
      {1'000, "25", 1'250, "20"}, {333, "10", 366, "9.016393"}, {5, "50", 8, "37.5"},
      {1'000, "-100", 0, "0"},    {0, "30", 0, "0"},            {-5, "50", -8, "37.5"},
  };
  for (const auto& c : cases) {
    const auto price = costing::apply_markup(c.cost, Decimal::parse(c.markup).value());
    EXPECT_EQ(price, c.price) << c.cost << " at " << c.markup;
    // The margin is worked out from the rounded price: 3 / 8 is 37.5 %, while the unrounded 7.5
    // would give 33.3 %.
    EXPECT_EQ(costing::margin_from_price(c.cost, price).to_string(), c.margin) << c.cost << " at " << c.markup;
  }
}

TEST(CostingArithmetic, ComponentsMustBeAnObjectOfWholeShillingsInTheirOrder) {
  // The pairs must keep the order in which they were written, because "other" and "other_costs"
  // end up in one column and the later one wins.
  const auto parsed = costing::parse_components_json(R"({"other": 100, "other_costs": 250, "vat": 18})");
  ASSERT_EQ(parsed.size(), 3U);
  EXPECT_EQ(parsed[0].first, "other");
  EXPECT_EQ(parsed[1].second, 250);
  // Only whole-number literals pass. 1e3 equals 1000, but the exponent makes it a floating-point
  // number in JSON, so it is refused with the rest.
  for (const auto* refused : {R"({"supplier_cost": 10.5})", R"({"supplier_cost": "10"})", R"({"vat": true})",
                              R"({"vat": 1e3})", R"({"vat": null})"}) {
    EXPECT_THROW((void)costing::parse_components_json(refused), ValueError) << refused;
  }
  // Text that does not parse gets the same sentence as valid JSON of the wrong kind.
  for (const auto* not_object : {"[]", "7", "not json"}) {
    try {
      (void)costing::parse_components_json(not_object);
      // Reached only when nothing was thrown. The try block is there because EXPECT_THROW would
      // check the type but not the wording.
      ADD_FAILURE() << not_object;
    } catch (const ValueError& refusal) {
      EXPECT_STREQ(refusal.what(), "cost components must be a JSON object");
    }
  }
}

// Posts to the calculator as the owner and reads the stored rows back. Each business has a job,
// and the shop has one quotation with an item and one without, so that mismatched records can be
// posted.
class CostingScreenTest : public testing::ProcurementFixture {
 protected:
  void SetUp() override {
    ProcurementFixture::SetUp();
    enable_modules({"costing", "jobs", "quotations"});
    grant_every_code(owner_role_id_);
    job_ = write("INSERT INTO jobs (business_id, job_number) VALUES (?, 'JOB-0001')", business_id_);
    their_job_ = write("INSERT INTO jobs (business_id, job_number) VALUES (?, 'JOB-THEIRS')", other_business_id_);
    // The total is far from any price calculated below, so an approval amount taken from it would
    // stand out.
    quotation_ = write("INSERT INTO quotations (business_id, quotation_number, date, total) VALUES (?, 'QUO-1', "
                       "'2026-01-01', 5000000)",
                       business_id_);
    item_ = write("INSERT INTO quotation_items (quotation_id, description, quantity) VALUES (?, 'Roof', '1.0000')",
                  quotation_);
    other_quotation_ = write("INSERT INTO quotations (business_id, quotation_number, date) VALUES (?, 'QUO-2', "
                             "'2026-01-01')",
                             business_id_);
    commit();
  }

  // Posts one calculation, by default for the shop's own job. extra may replace the job or add
  // fields, but the components and the mark-up come from the arguments. The session is dropped
  // afterwards, so the next read does not go on with one opened before the request.
  HttpResult calculate(const std::string& components, const std::string& markup,
                       std::map<std::string, std::string> extra = {}) {
    // The right side of an assignment is evaluated first since C++17, so contains runs before the
    // left side creates the key. The other way round, the job would always be found and be empty.
    extra["job_id"] = extra.contains("job_id") ? extra["job_id"] : std::to_string(job_);
    extra["components_json"] = components;
    extra["markup_percent"] = markup;
    auto answer = owner_client().submit_form("/costing/calculate", std::move(extra));
    db_.reset();
    return answer;
  }

  // A missing row or a null reads as -1, which no count can be; text() gives an empty string
  // instead.
  std::int64_t scalar(const std::string& sql) { return db().scalar_int64(sql).value_or(-1); }
  std::string text(const std::string& sql) { return db().scalar_text(sql).value_or(""); }

  // Stores a minimum margin with the approval threshold at zero, and commits it for the requests
  // that follow.
  void floor_of(const std::string& minimum) {
    (void)write("INSERT INTO margin_policies (business_id, minimum_margin_percent, requires_approval_below) "
                "VALUES (?, ?, '0.00')",
                business_id_, minimum);
    commit();
  }

  std::int64_t job_ = 0, their_job_ = 0, quotation_ = 0, item_ = 0, other_quotation_ = 0;
};

TEST_F(CostingScreenTest, ACalculationIsStoredWithItsPriceAndMargin) {
  // The landed cost is 600 + 108 + 292 = 1000, VAT included. At 25 % the price is 1250 and the
  // margin 250 / 1250 = 20 %.
  const auto shown = calculate(R"({"supplier_cost": 600, "vat": 108, "transport": 292})", "25");
  ASSERT_EQ(shown.status, 200);
  EXPECT_THAT(shown.body, HasSubstr("UGX 1,250"));
  EXPECT_THAT(shown.body, HasSubstr("20.00 %"));
  // Joining with a null makes the whole text null in SQLite, hence the IFNULL around the one
  // column expected to be empty.
  EXPECT_EQ(text("SELECT landed_cost || ' ' || markup_percent || ' ' || selling_price || ' ' || margin_percent || "
                 "' ' || vat || ' ' || IFNULL(created_by, 'none') FROM job_costings"),
            "1000 25.00 1250 20.00 108 none");
  db_.reset();

  ASSERT_EQ(calculate("{}", "0").status, 200);
  EXPECT_EQ(text("SELECT landed_cost || ' ' || selling_price || ' ' || margin_percent FROM job_costings ORDER BY id "
                 "DESC LIMIT 1"),
            "0 0 0.00");
  db_.reset();
  ASSERT_EQ(calculate(R"({"other": 100, "other_costs": 250})", "0").status, 200);
  EXPECT_EQ(scalar("SELECT other_costs FROM job_costings ORDER BY id DESC LIMIT 1"), 250);
  db_.reset();
  // The same two names in the other order now leave 100. The landed cost is 100 - 100 = 0, so the
  // overwritten 250 is not counted, and a negative component is accepted.
  ASSERT_EQ(calculate(R"({"other_costs": 250, "other": 100, "labour": -100})", "0").status, 200);
  EXPECT_EQ(scalar("SELECT other_costs FROM job_costings ORDER BY id DESC LIMIT 1"), 100);
  EXPECT_EQ(scalar("SELECT landed_cost FROM job_costings ORDER BY id DESC LIMIT 1"), 0);
}

TEST_F(CostingScreenTest, RefusalsStoreNothing) {
  struct Case {
    std::string components;
    std::map<std::string, std::string> extra;
    int status;
  };
  // Bad components give 400, a record that is absent, another business's or not part of the given
  // quotation gives 404, and a field that is not a number gives 422.
  const std::vector<Case> cases = {
      {R"({"supplier_cost": 10.5})", {}, 400},
      {R"({"freight": 10})", {}, 400},
      {"[1]", {}, 400},
      {"{}", {{"job_id", std::to_string(their_job_)}}, 404},
      {"{}", {{"quotation_item_id", std::to_string(item_)}, {"quotation_id", std::to_string(other_quotation_)}}, 404},
      {"{}", {{"quotation_item_id", "999"}}, 404},
      {"{}", {{"category_id", "999"}}, 404},
      {"{}", {{"job_id", "many"}}, 422},
  };
  for (const auto& c : cases) EXPECT_EQ(calculate(c.components, "10", c.extra).status, c.status) << c.components;
  EXPECT_EQ(calculate("{}", "ten").status, 422);
  // Checked once after all the refusals, so a row stored by any of them fails here.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM job_costings"), 0);
}

TEST_F(CostingScreenTest, BelowPolicyItAsksForTheQuotationsApprovalOnlyWithAQuotation) {
  // A mark-up of 25 % yields a margin of 20 %, below this floor of 30 %.
  floor_of("30.00");
  (void)add_approver_for("quotation");
  commit();
  // Without a quotation the page still reports that approval is needed, but there is nothing to
  // raise a request on.
  const auto alone = calculate(R"({"supplier_cost": 1000})", "25");
  EXPECT_THAT(alone.body, HasSubstr("needs_approval"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM approval_requests"), 0);
  db_.reset();

  const auto quotation = std::to_string(quotation_);
  EXPECT_EQ(calculate(R"({"supplier_cost": 1000})", "25", {{"quotation_id", quotation}}).status, 200);
  // The amount is the calculated price, 1000 at 25 %, and not the quotation's total.
  EXPECT_EQ(text("SELECT status || ' ' || amount FROM approval_requests"), "pending 1250");
  db_.reset();
  // A new price of 2500 replaces the pending request: the old one is cancelled, so one stays open.
  EXPECT_EQ(calculate(R"({"supplier_cost": 2000})", "25", {{"quotation_id", quotation}}).status, 200);
  // The inner query sorts by id so that the statuses are joined in the order the requests were
  // made.
  EXPECT_EQ(text("SELECT group_concat(status || ' ' || amount, ', ') FROM (SELECT * FROM approval_requests ORDER BY "
                 "id)"),
            "cancelled 1250, pending 2500");
  db_.reset();
  EXPECT_EQ(calculate(R"({"supplier_cost": 1000})", "100", {{"quotation_id", quotation}}).status, 200);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM approval_requests"), 2);  // 50 % is within policy: nothing asked
}

TEST_F(CostingScreenTest, TheCalculatorListsOnlyTheBusinesssRecords) {
  const auto page = owner_client().get("/costing");
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("JOB-0001"));
  EXPECT_THAT(page.body, HasSubstr("QUO-1: Roof"));
  EXPECT_THAT(page.body, ::testing::Not(HasSubstr("JOB-THEIRS")));
  // Viewing is enough to open the calculator but not to post a calculation.
  auto viewer = signed_in(add_user("viewer", "Joy", "Akello", add_role("Viewer", {"costing.view"})));
  EXPECT_EQ(viewer->get("/costing").status, 200);
  EXPECT_EQ(viewer->submit_form("/costing/calculate", {{"job_id", std::to_string(job_)}}).status, 403);
}

}  // namespace
}  // namespace tavrio
