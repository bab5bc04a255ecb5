// The procurement screens over HTTP: the catalogue, the requisition form and where it lands, RFQs and rates, the
// comparison with its CSV export, price intelligence, awards, the permission guards, the module switch, business
// scoping and the search box.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/config.hpp"
#include "app/core/access/security.hpp"
#include "app/modules/procurement/routes.hpp"
#include "tests/modules/procurement/procurement_fixture.hpp"

namespace tavrio {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::HttpResult;
using testing::ProcurementFixture;

// Mounts the module's router under /procurement and returns the flat route list that the scoping
// and module-switch scans walk through. Routes added to the router join those scans by themselves.
std::vector<web::Route> procurement_routes() {
  return web::Router("/procurement").include(procurement::router()).routes();
}

// Counts matches that don't overlap, because the search resumes after the end of the last one. The
// needle must not be empty: the position would then stay put and the loop would not end.
std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// Sets up one business with 10 cement at head office, an employee there and two suppliers, then
// drives the screens through real form posts. Tests write extra rows directly where needed and
// commit them before the requests that must see them.
class ProcurementScreenTest : public ProcurementFixture {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since the lines below use the branch id and database it
    // provides.
    ProcurementFixture::SetUp();
    cement_ = add_product("Cement");
    stock(cement_, head_office_id_, 10);
    peter_ = add_employee("Peter", std::nullopt, head_office_id_);
    roofings_ = add_supplier("Roofings Ltd");
    hardware_ = add_supplier("Hardware World");
    // Without the commit, the requests made by the tests would not find these rows.
    commit();
  }

  // A missing row becomes -1, which can't be mistaken for a row id or a count of zero.
  std::int64_t scalar(const std::string& sql) { return db().scalar_int64(sql).value_or(-1); }

  // Posts the form as the owner. An employee of 0 stands for Peter, whose branch holds the cement
  // stock.
  HttpResult post_requisition(const std::string& lines_json, std::int64_t employee = 0) {
    return owner_client().submit_form("/procurement/requisitions/new",
                                      {{"employee_id", std::to_string(employee == 0 ? peter_ : employee)},
                                       {"reason", "Roof repair"},
                                       {"lines_json", lines_json}});
  }

  // A requisition with a cement line and a free-text line, answered by an RFQ to both suppliers.
  struct Sent {
    std::int64_t requisition = 0;
    std::int64_t cement_line = 0;
    std::int64_t ladder_line = 0;
    std::int64_t rfq = 0;
  };
  // Posts the requisition and then its RFQ, and collects the ids that the screens need. The checks
  // are EXPECT and not ASSERT because ASSERT returns without a value, which a function returning
  // Sent can't do.
  Sent sent_rfq() {
    const auto created = post_requisition(
        fmt::format(R"([{{"product_id": {}, "description": "Cement", "quantity": 20, "estimated_cost": 30000}},
                        {{"product_id": null, "description": "Ladder", "quantity": 1}}])",
                    cement_));
    EXPECT_EQ(created.status, 303);
    Sent sent;
    // The ids are picked out by MIN and MAX, which works because this is the first requisition in
    // the test and it has two lines: the lower id is cement, the higher is the ladder. Call it
    // before creating other requisitions or items.
    sent.requisition = scalar("SELECT MAX(id) FROM requisitions");
    sent.cement_line = scalar("SELECT MIN(id) FROM requisition_items");
    sent.ladder_line = scalar("SELECT MAX(id) FROM requisition_items");
    // Lets go of the database handle used for the reads before the next request goes out. Later
    // reads go through db() again.
    db_.reset();
    // The body is built by hand because supplier_ids occurs several times, and a map of form
    // fields, as used for rates, holds one value per key. That means the CSRF token from the
    // cookie must be put in by hand too.
    const auto csrf = owner_client().cookie(CSRF_COOKIE_NAME).value_or("");
    // Roofings is sent twice, so tests that count invitations also cover the dropping of
    // duplicates.
    const auto answer = owner_client().request(
        "POST", fmt::format("/procurement/requisitions/{}/rfq", sent.requisition),
        fmt::format("csrf_token={}&supplier_ids={}&supplier_ids={}&supplier_ids={}", csrf, roofings_, hardware_,
                    roofings_),
        "application/x-www-form-urlencoded", {});
    sent.rfq = scalar("SELECT MAX(id) FROM rfqs");
    db_.reset();
    EXPECT_EQ(answer.status, 303);
    EXPECT_EQ(answer.header("Location"), fmt::format("/procurement/rfqs/{}", sent.rfq));
    return sent;
  }

  // Takes the fields by value so that callers can pass a braced list, which is then moved on to
  // the form post.
  HttpResult post_rate(std::int64_t rfq, std::map<std::string, std::string> fields) {
    return owner_client().submit_form(fmt::format("/procurement/rfqs/{}/rates", rfq), std::move(fields));
  }

  std::int64_t cement_ = 0, peter_ = 0, roofings_ = 0, hardware_ = 0;
};

TEST_F(ProcurementScreenTest, TheCatalogueFindsByNameOrCodeWhateverTheCaseAndShowsAtMostAHundred) {
  (void)add_product("Wall paint");
  // With 105 bolts, a search that matches them all goes past the limit of 100 by five.
  for (int i = 0; i < 105; ++i) (void)add_product(fmt::format("Bolt {:03}", i));
  commit();
  const auto found = owner_client().get("/procurement/catalogue?q=PAINT");
  EXPECT_EQ(found.status, 200);
  EXPECT_THAT(found.body, HasSubstr("Wall paint"));
  EXPECT_EQ(occurrences(found.body, "catalogue-product"), 1U);
  // The names read "Bolt 000" and so on, without "sku-", so these hits must come from the product
  // code, again regardless of case. 105 match and 100 are shown.
  EXPECT_EQ(occurrences(owner_client().get("/procurement/catalogue?q=sku-bolt").body, "catalogue-product"), 100U);
  // An empty search filters nothing, but the limit still holds.
  EXPECT_EQ(occurrences(owner_client().get("/procurement/catalogue?q=").body, "catalogue-product"), 100U);
}

TEST_F(ProcurementScreenTest, TheRequisitionFormOffersOnlyTheBusinessesOwnRecords) {
  (void)add_employee("Musa", std::nullopt, std::nullopt, other_business_id_);
  (void)add_product("Their cement", other_business_id_);
  (void)write("INSERT INTO jobs (business_id, job_number) VALUES (?, 'JOB-0007'), (?, 'JOB-THEIRS')", business_id_,
              other_business_id_);
  commit();
  const auto form = owner_client().get("/procurement/requisitions/new");
  EXPECT_EQ(form.status, 200);
  for (const auto* ours : {"Peter Okello", "Cement", "JOB-0007"}) EXPECT_THAT(form.body, HasSubstr(ours));
  // The other business has one record of each kind the form offers: an employee, a product and a
  // job. A missing filter on one of the three lists would show up here by name.
  for (const auto* theirs : {"Musa", "Their cement", "JOB-THEIRS"}) EXPECT_THAT(form.body, Not(HasSubstr(theirs)));
}

TEST_F(ProcurementScreenTest, MyRequestsListsOnlyTheLinkedEmployeesRequisitions) {
  // The owner submits this on Peter's behalf, and no employee is linked to the owner's account
  // yet.
  EXPECT_EQ(post_requisition(R"([{"description": "Ladder", "quantity": 1}])").status, 303);
  const auto mine = owner_client().get("/procurement/requests/mine");
  EXPECT_EQ(mine.status, 200);
  // Having submitted the form isn't enough to make a requisition yours. The list follows the
  // employee's user_id, so it stays empty until the update below links Peter to the owner.
  EXPECT_THAT(mine.body, Not(HasSubstr("requisition-row")));
  EXPECT_THAT(mine.body, HasSubstr("No requisitions."));

  (void)write("UPDATE employees SET user_id = ? WHERE id = ?", owner_id_, peter_);
  commit();
  EXPECT_EQ(occurrences(owner_client().get("/procurement/requests/mine").body, "requisition-row"), 1U);
  // The general list shows the requisition whatever the link, so both screens now have one row.
  EXPECT_EQ(occurrences(owner_client().get("/procurement/requisitions").body, "requisition-row"), 1U);
}

TEST_F(ProcurementScreenTest, ARequisitionLandsWhereItsStockCheckSends) {
  // All 10 in stock are asked for, so the requisition can be filled completely and the user goes
  // to their own requests.
  const auto from_stock = post_requisition(fmt::format(R"([{{"product_id": {}, "quantity": 10}}])", cement_));
  EXPECT_EQ(from_stock.status, 303);
  EXPECT_EQ(from_stock.header("Location"), "/procurement/requests/mine");
  // Nothing in stock can match a free-text line, so the next step is asking suppliers and the
  // redirect leads to the RFQ form.
  const auto free_text = post_requisition(R"([{"product_id": null, "description": "Ladder", "quantity": 1}])");
  EXPECT_EQ(free_text.status, 303);
  const auto id = scalar("SELECT MAX(id) FROM requisitions");
  EXPECT_EQ(free_text.header("Location"), fmt::format("/procurement/requisitions/{}/rfq", id));
  // The comparison is made in SQL and gives 1 when it holds, so the integer helper can check a
  // text column.
  EXPECT_EQ(scalar(fmt::format("SELECT status = 'awaiting_rfq' FROM requisitions WHERE id = {}", id)), 1);
  db_.reset();
  EXPECT_EQ(owner_client().get(fmt::format("/procurement/requisitions/{}/rfq", id)).status, 200);
}

TEST_F(ProcurementScreenTest, BadLinesAreRefusedAndWriteNothingNotEvenANumber) {
  const auto theirs = add_product("Their cement", other_business_id_);
  const auto their_employee = add_employee("Musa", std::nullopt, std::nullopt, other_business_id_);
  commit();
  // The first four are wrong as a whole: an object in place of a list, broken JSON, an entry that
  // isn't an object, and an empty list. The rest are wrong in one field. A cost in quotes is
  // refused even when it reads as a whole number, and a missing quantity gets no default. Another
  // business's product gives 404, as if it didn't exist.
  const std::vector<std::pair<std::string, int>> cases = {
      {R"({"product_id": null, "quantity": 1})", 400},
      {"not json", 400},
      {"[1]", 400},
      {"[]", 400},
      {R"([{"quantity": 1, "estimated_cost": 1500.5}])", 400},
      {R"([{"quantity": 1, "estimated_cost": "1500"}])", 400},
      {R"([{"quantity": 1, "estimated_cost": -5}])", 400},
      {R"([{"quantity": "a lot"}])", 400},
      {R"([{"description": "Ladder"}])", 400},
      {R"([{"product_id": "seven", "quantity": 1}])", 400},
      {fmt::format(R"([{{"product_id": {}, "quantity": 1}}])", theirs), 404},
  };
  for (const auto& [lines, status] : cases) EXPECT_EQ(post_requisition(lines).status, status) << lines;
  // The line itself is fine here, so the 404 comes from the employee, who belongs to the other
  // business.
  EXPECT_EQ(post_requisition(R"([{"quantity": 1}])", their_employee).status, 404);
  // The reason field is left out altogether. A missing form field gives 422, while bad content
  // inside lines_json gives 400.
  EXPECT_EQ(owner_client()
                .submit_form("/procurement/requisitions/new", {{"employee_id", std::to_string(peter_)},
                                                               {"lines_json", R"([{"quantity": 1}])"}})
                .status,
            422);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM requisitions"), 0);
  db_.reset();
  // A cost of 0 is accepted, and the number it gets below is 0001, so none of the refusals above
  // used one up.
  EXPECT_EQ(post_requisition(R"([{"description": "Ladder", "quantity": 1, "estimated_cost": 0}])").status, 303);
  const auto year = static_cast<int>(local_today().year());
  EXPECT_EQ(scalar(fmt::format("SELECT requisition_number = 'REQ-{}-0001' FROM requisitions", year)), 1);
}

TEST_F(ProcurementScreenTest, RatesAreComparedExportedAndAwarded) {
  const auto sent = sent_rfq();
  // Three supplier ids were posted with Roofings among them twice, which leaves two invitations.
  EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM rfq_suppliers WHERE rfq_id = {}", sent.rfq)), 2);
  db_.reset();
  const auto empty_export =
      owner_client().get(fmt::format("/procurement/items/{}/comparison/export", sent.cement_line));
  EXPECT_EQ(empty_export.status, 200);
  // Without rates the export is still a valid file with its header row, not an error.
  EXPECT_EQ(empty_export.body, "rank,supplier_id,basic_rate,vat,transport,delivery_days,payment_terms,evaluated_rate\r\n");
  EXPECT_THAT(empty_export.header("Content-Type"), HasSubstr("text/csv"));
  EXPECT_EQ(empty_export.header("Content-Disposition"), "attachment; filename=rate-comparison.csv");

  const auto cement = std::to_string(cement_);
  // Evaluates to 20 × 1,000 = 20,000. The payment terms begin with an equals sign to test how the
  // export writes text that a spreadsheet would run as a formula.
  EXPECT_EQ(post_rate(sent.rfq, {{"supplier_id", std::to_string(roofings_)}, {"product_id", cement},
                                 {"quantity", "20"}, {"rate", "1000"}, {"delivery_days", "5"},
                                 {"payment_terms", "=SUM(A1)"}})
                .status,
            303);
  // Evaluates to 20 × 900 + 500 transport = 18,500, so it beats Roofings even with transport
  // added. The comma and quotes in the terms exercise CSV quoting, and delivery_days is left out
  // to give a blank cell.
  EXPECT_EQ(post_rate(sent.rfq, {{"supplier_id", std::to_string(hardware_)}, {"product_id", cement},
                                 {"quantity", "20"}, {"rate", "900"}, {"transport", "500"},
                                 {"payment_terms", "Net 30, \"cash\""}})
                .status,
            303);
  // Without a product_id the rate belongs to no catalogue product, so it must stay out of the
  // cement comparison.
  EXPECT_EQ(post_rate(sent.rfq, {{"supplier_id", std::to_string(hardware_)}, {"quantity", "1"}, {"rate", "50000"}})
                .status,
            303);
  // The three accepted rates were inserted one after another, so their ids follow on from the
  // lowest. Adding another post between them would shift these offsets.
  const auto roofings_rate = scalar("SELECT MIN(id) FROM supplier_rates");
  const auto hardware_rate = roofings_rate + 1;
  const auto ladder_rate = roofings_rate + 2;
  db_.reset();
  // A negative rate can be read as a number but breaks a rule, hence 400. The quantity "x" in the
  // next post can't be read as one, hence 422.
  EXPECT_EQ(post_rate(sent.rfq, {{"supplier_id", std::to_string(hardware_)}, {"quantity", "1"}, {"rate", "-1"}}).status,
            400);
  EXPECT_EQ(post_rate(sent.rfq, {{"supplier_id", std::to_string(hardware_)}, {"quantity", "x"}, {"rate", "1"}}).status,
            422);

  const auto page = owner_client().get(fmt::format("/procurement/items/{}/comparison", sent.cement_line));
  EXPECT_EQ(page.status, 200);
  const auto text = testing::html_text(page.body);
  // Compares positions in the page text: the cheaper evaluated rate, 18,500, must be listed above
  // 20,000, although Roofings was entered first.
  EXPECT_LT(text.find("Hardware World"), text.find("Roofings Ltd"));
  // Two ranks for three stored rates, because the ladder rate isn't for cement.
  EXPECT_EQ(occurrences(page.body, "comparison-rank"), 2U);

  const auto exported = owner_client().get(fmt::format("/procurement/items/{}/comparison/export", sent.cement_line));
  // Quotes inside a quoted cell are doubled, the missing delivery days stay blank, and the
  // formula-like terms get a leading apostrophe so that a spreadsheet takes them as text. Lines
  // end in CRLF.
  EXPECT_EQ(exported.body, fmt::format("rank,supplier_id,basic_rate,vat,transport,delivery_days,payment_terms,"
                                       "evaluated_rate\r\n1,{},900,0,500,,\"Net 30, \"\"cash\"\"\",18500\r\n"
                                       "2,{},1000,0,0,5,'=SUM(A1),20000\r\n",
                                       hardware_, roofings_));

  const auto award = owner_client().submit_form(
      fmt::format("/procurement/requisitions/{}/recommend", sent.requisition),
      {{"supplier_rate_id", std::to_string(hardware_rate)}, {"reason", "cheapest"}, {"price_score", "4.5"}});
  EXPECT_EQ(award.status, 303);
  // An award for a product line returns to that line's comparison. The free-text award below has
  // no product to compare by, so it goes to the list of requisitions.
  EXPECT_EQ(award.header("Location"), fmt::format("/procurement/items/{}/comparison", sent.cement_line));
  const auto free_text = owner_client().submit_form(
      fmt::format("/procurement/requisitions/{}/recommend", sent.requisition),
      {{"supplier_rate_id", std::to_string(ladder_rate)}, {"reason", "only one"}});
  EXPECT_EQ(free_text.header("Location"), "/procurement/requisitions");
  EXPECT_EQ(owner_client()
                .submit_form(fmt::format("/procurement/requisitions/{}/recommend", sent.requisition),
                             {{"supplier_rate_id", std::to_string(roofings_rate)}, {"reason", "x"},
                              {"quality_score", "-1"}})
                .status,
            400);
  // Two awards went through and the one with a negative score was refused, so a third row here
  // would mean that the refusal came after the write.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM supplier_selections WHERE approved_at IS NOT NULL"), 2);
}

TEST_F(ProcurementScreenTest, AnInactiveSuppliersRateStaysListedWithoutItsEntry) {
  const auto sent = sent_rfq();
  EXPECT_EQ(post_rate(sent.rfq, {{"supplier_id", std::to_string(roofings_)}, {"quantity", "1"}, {"rate", "7000"}})
                .status,
            303);
  (void)write("UPDATE suppliers SET is_active = 0 WHERE id = ?", roofings_);
  commit();
  // The supplier was active when the rate was recorded and is switched off afterwards. The RFQ
  // page must keep the 7,000 on show, with "Supplier #" and the id as the label, so that past
  // offers aren't lost.
  const auto page = owner_client().get(fmt::format("/procurement/rfqs/{}", sent.rfq));
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr(fmt::format("Supplier #{}", roofings_)));
  EXPECT_THAT(page.body, HasSubstr("7,000"));
}

TEST_F(ProcurementScreenTest, PriceIntelligenceWithoutRatesShowsNoFigures) {
  const auto page = owner_client().get(fmt::format("/procurement/products/{}/intelligence", cement_));
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("No rates recorded for this product."));
  const auto theirs = add_product("Their cement", other_business_id_);
  commit();
  // Another business's product and an item that doesn't exist both give 404, so the answer doesn't
  // tell them apart.
  EXPECT_EQ(owner_client().get(fmt::format("/procurement/products/{}/intelligence", theirs)).status, 404);
  EXPECT_EQ(owner_client().get("/procurement/items/9999/comparison").status, 404);
}

TEST_F(ProcurementScreenTest, CostScreensNeedTheEvaluateCodeOfTheRoleItself) {
  const auto sent = sent_rfq();
  // The role holds procurement.view and nothing else, so what this user is refused below must
  // depend on a further permission.
  const auto viewer = add_user("viewer", "Ruth", "Apio", add_role("Viewer", {"procurement.view"}));
  auto client = signed_in(viewer);
  // These three show what suppliers charge. The export is listed separately because it is a route
  // of its own and needs its own guard, even though the page leading to it is closed.
  for (const auto& path : {fmt::format("/procurement/items/{}/comparison", sent.cement_line),
                           fmt::format("/procurement/items/{}/comparison/export", sent.cement_line),
                           fmt::format("/procurement/products/{}/intelligence", cement_)}) {
    EXPECT_EQ(client->get(path).status, 403) << path;
  }
  // Viewing is enough for the requisition list and the RFQ page, but not for the form that creates
  // a requisition.
  EXPECT_EQ(client->get("/procurement/requisitions").status, 200);
  EXPECT_EQ(client->get(fmt::format("/procurement/rfqs/{}", sent.rfq)).status, 200);
  EXPECT_EQ(client->get("/procurement/requisitions/new").status, 403);
  // A role with codes from another module alone doesn't even reach the procurement start page.
  auto stranger = signed_in(add_user("stranger", "Joy", "Akello", add_role("Cashier", {"crm.view"})));
  EXPECT_EQ(stranger->get("/procurement").status, 403);
}

TEST_F(ProcurementScreenTest, ScreensKeepToTheirBusinessAndHideWhileSwitchedOff) {
  const auto sent = sent_rfq();
  const auto theirs = add_product("Their cement", other_business_id_);
  // The other business's rows are inserted directly, which gives the scan real ids to try without
  // signing in as that business.
  const auto their_requisition = write(
      "INSERT INTO requisitions (business_id, requisition_number, date, status) VALUES (?, 'REQ-X', '2026-01-01', "
      "'awaiting_rfq')",
      other_business_id_);
  const auto their_item =
      write("INSERT INTO requisition_items (requisition_id, quantity) VALUES (?, '1')", their_requisition);
  const auto their_rfq = write(
      "INSERT INTO rfqs (business_id, rfq_number, requisition_id, date_sent, status) VALUES (?, 'RFQ-X', ?, "
      "'2026-01-01', 'sent')",
      other_business_id_, their_requisition);
  commit();
  // The map fills the path parameters by name with the other business's ids, and the helper
  // returns the routes that let them through. An empty list is a pass. A route with a new
  // parameter name needs an entry here.
  EXPECT_THAT(routes_reaching_other_business("procurement", procurement_routes(),
                                             {.by_name = {{"requisition_id", their_requisition},
                                                          {"rfq_id", their_rfq},
                                                          {"requisition_item_id", their_item},
                                                          {"product_id", theirs}}}),
              IsEmpty());
  // One RFQ is ours from sent_rfq() and one is theirs from the insert above. A third would mean
  // that a route had written something during the scan.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rfqs"), 2);
  db_.reset();
  // This scan uses our own ids, so a hidden route is hidden by the module switch and not because
  // the record belongs to someone else.
  EXPECT_THAT(routes_open_while_switched_off("procurement", procurement_routes(),
                                             {.by_name = {{"requisition_id", sent.requisition},
                                                          {"rfq_id", sent.rfq},
                                                          {"requisition_item_id", sent.cement_line},
                                                          {"product_id", cement_}}}),
              IsEmpty());
}

TEST_F(ProcurementScreenTest, TheSearchBoxFindsRequisitionsAndRfqsByNumber) {
  const auto sent = sent_rfq();
  const auto found = owner_client().get("/core/search?q=REQ-");
  // Requisitions link to the list, while an RFQ found by number links to its own page.
  EXPECT_THAT(found.body, HasSubstr("href=\"/procurement/requisitions\""));
  const auto rfqs = owner_client().get("/core/search?q=RFQ-");
  EXPECT_THAT(rfqs.body, HasSubstr(fmt::format("/procurement/rfqs/{}", sent.rfq)));
}

}  // namespace
}  // namespace tavrio
