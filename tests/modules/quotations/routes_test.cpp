// The quotation screens over HTTP: the form's lines_json refusals and what they leave behind, the 404s of another
// business's or a missing quotation, sending through the approval queue (the 409 that keeps its state), the lead
// screens, the PDF as pdftotext reads it, and the module switch.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/core/approvals/engine.hpp"
#include "app/modules/quotations/tables.hpp"
#include "tests/modules/procurement/procurement_fixture.hpp"
#include "tests/support/pdf_text.hpp"

namespace tavrio {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::HttpResult;
using testing::pdf_text;

// Drops the line ends, spaces and form feeds that pdftotext leaves after the last page, so that a
// test can check what the document ends with. Text made only of these comes back empty.
std::string trimmed_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\f')) text.pop_back();
  return text;
}

// Quotations are made through the form and read back through db(). The requests run in sessions of
// their own, so what a test writes must be committed before a request can see it, and db_ is
// dropped after a request so that the next read starts afresh.
class QuotationScreenTest : public testing::ProcurementFixture {
 protected:
  void SetUp() override {
    ProcurementFixture::SetUp();
    enable_modules({"quotations", "sales", "accounting"});
    // The other business runs quotations too, so that its refusals are the scoping's, not the module switch's.
    for (const auto* key : {"crm", "quotations"}) {
      (void)insert("INSERT OR IGNORE INTO enabled_modules (business_id, key) VALUES (?, ?)", other_business_id_, key);
    }
    // Both owners hold every permission code, so a refusal in these tests is not one of missing
    // rights.
    grant_every_code(owner_role_id_);
    grant_every_code(other_owner_role_id_);
    cement_ = add_product("Cement");
    commit();
  }

  // A missing row or a null reads as -1, which cannot be mistaken for a count of zero.
  std::int64_t scalar(const std::string& sql) { return db().scalar_int64(sql).value_or(-1); }

  // Posts the new-quotation form with the lines as JSON text in one field; a lines_json already
  // among the other fields is overwritten.
  HttpResult post_quotation(const std::string& lines_json, std::map<std::string, std::string> fields = {}) {
    fields["lines_json"] = lines_json;
    auto answer = owner_client().submit_form("/quotations/new", std::move(fields));
    db_.reset();
    return answer;
  }

  // The id is taken as the highest in the table, which holds because the tests create quotations
  // one after another. If the post was refused, the expectation fails and the id is an older one
  // or -1.
  std::int64_t new_quotation(const std::string& lines_json, std::map<std::string, std::string> fields = {}) {
    EXPECT_EQ(post_quotation(lines_json, std::move(fields)).status, 303);
    const auto id = scalar("SELECT MAX(id) FROM quotations");
    db_.reset();
    return id;
  }

  std::string quotation_number(std::int64_t id) {
    auto number = db().scalar_text("SELECT quotation_number FROM quotations WHERE id = ?", id).value_or("");
    db_.reset();
    return number;
  }

  // For buttons that send no fields of their own; only the status matters to the callers.
  int post(const std::string& path) { return owner_client().submit_form(path).status; }

  std::int64_t cement_ = 0;
};

TEST_F(QuotationScreenTest, TheFormsRefusalsLeaveNothingBehind) {
  struct Case {
    const char* lines_json;
    int status;
  };
  // The doubled braces are fmt's way of writing single ones. The id lies well past the one product
  // the set-up added, so it names none.
  const auto unknown = fmt::format(R"([{{"product_id": {}, "quantity": 1, "unit_price": 5}}])", cement_ + 100);
  // Money must be written as a whole number, so even 1500.0 is refused. The long price is ten
  // times the largest 64-bit integer and must be refused, not wrapped round, and 1.00001 has one
  // decimal more than the four a quantity keeps. The cases hold bare pointers, so the text of the
  // unknown product must outlive them.
  const std::vector<Case> cases = {
      {"[]", 400},
      {R"([{"quantity": 1, "unit_price": 1500.0}])", 400},
      {R"({"quantity": 1})", 400},
      {R"([1, 2])", 400},
      {"not json", 400},
      {R"([{"quantity": 1, "unit_price": 92233720368547758070}])", 400},
      {R"([{"quantity": "1.00001", "unit_price": 5}])", 400},
      {unknown.c_str(), 404},
  };
  for (const auto& c : cases) EXPECT_EQ(post_quotation(c.lines_json).status, c.status) << c.lines_json;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM quotations"), 0);
  // A refused form must not use up a quotation number either, so the sequence has no row yet.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM document_sequences WHERE key = 'quotation'"), 0);
  db_.reset();

  // A line needs no product: a description with a quantity and price is enough. A customer that
  // does not exist is 404, and a date that cannot be read is 422.
  EXPECT_EQ(post_quotation(R"([{"description": "Cement", "quantity": 1, "unit_price": 1500}])").status, 303);
  EXPECT_EQ(post_quotation(R"([{"quantity": 1}])", {{"customer_id", "999"}}).status, 404);
  EXPECT_EQ(post_quotation(R"([{"quantity": 1}])", {{"valid_until", "someday"}}).status, 422);
}

TEST_F(QuotationScreenTest, AQuotationOfAnotherBusinessOrNoneIsNotFound) {
  const auto id = new_quotation(R"([{"description": "Cement", "quantity": 2, "unit_price": 1000}])");
  EXPECT_EQ(owner_client().get(fmt::format("/quotations/{}", id)).status, 200);
  for (const auto* page : {"/quotations/{}", "/quotations/{}/pdf"}) {
    EXPECT_EQ(other_owner_client().get(fmt::format(fmt::runtime(page), id)).status, 404) << page;
    EXPECT_EQ(owner_client().get(fmt::format(fmt::runtime(page), id + 50)).status, 404) << page;
  }
  // The actions answer 400 for a quotation they cannot find, where the pages above answer 404.
  EXPECT_EQ(other_owner_client().submit_form(fmt::format("/quotations/{}/send", id)).status, 400);
  EXPECT_EQ(post(fmt::format("/quotations/{}/revise", id + 50)), 400);
  EXPECT_THAT(other_owner_client().get("/quotations").body, Not(HasSubstr("quotation-row")));
}

TEST_F(QuotationScreenTest, SendingBelowPolicyAnswers409AndKeepsTheRequest) {
  (void)write("INSERT INTO margin_policies (business_id, minimum_margin_percent, requires_approval_below) "
              "VALUES (?, '30.00', '0.00')",
              business_id_);
  const auto approver = add_approver_for("quotation");
  commit();
  // Cement earns (1,000 - 800) / 1,000 = 20%, under the policy's minimum of 30%. The delivery line
  // states no cost.
  const auto id = new_quotation(fmt::format(
      R"([{{"product_id": {}, "description": "Cement", "quantity": 1, "unit_cost": 800, "unit_price": 1000}},
          {{"description": "Delivery", "quantity": 1, "unit_price": 50000}}])",
      cement_));
  // The 409 is an error answer, yet the approval request made on the way must stay saved. Sending
  // again answers the same and must not add a second request.
  EXPECT_EQ(post(fmt::format("/quotations/{}/send", id)), 409);
  const auto parked = owner_client().get(fmt::format("/quotations/{}", id));
  EXPECT_THAT(parked.body, HasSubstr("id=\"quotation-status\">Waiting for approval<"));
  EXPECT_THAT(parked.body, HasSubstr("quotation-approval"));
  EXPECT_THAT(owner_client().get("/quotations?status_filter=awaiting_approval").body, HasSubstr("quotation-row"));
  EXPECT_EQ(post(fmt::format("/quotations/{}/send", id)), 409);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM approval_requests WHERE entity_type = 'quotation'"), 1);

  (void)approvals::approve(db(), *db().scalar_int64("SELECT id FROM approval_requests"), approver);
  // The decision was made in the test's own session, so it has to be committed before the next
  // request can find the quotation approved.
  commit();
  EXPECT_THAT(owner_client().get(fmt::format("/quotations/{}", id)).body, HasSubstr(">Approved<"));
  EXPECT_EQ(post(fmt::format("/quotations/{}/send", id)), 303);
  EXPECT_EQ(post(fmt::format("/quotations/{}/accept", id)), 303);
  EXPECT_EQ(post(fmt::format("/quotations/{}/accept", id)), 400);

  // Accepting and delivering each work once. The repeat is refused with 400, and the count shows
  // that it made no second delivery note.
  EXPECT_EQ(post(fmt::format("/quotations/{}/deliver", id)), 303);
  EXPECT_THAT(owner_client().get(fmt::format("/quotations/{}", id)).body, HasSubstr("quotation-delivery"));
  EXPECT_EQ(post(fmt::format("/quotations/{}/deliver", id)), 400);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM delivery_notes"), 1);
}

TEST_F(QuotationScreenTest, TheLeadScreensAddMoveAndLog) {
  EXPECT_EQ(owner_client().submit_form("/quotations/leads", {{"description", "School roof"},
                                                             {"estimated_value", "4000000"}})
                .status,
            303);
  const auto lead = scalar("SELECT MAX(id) FROM leads");
  db_.reset();
  EXPECT_THAT(owner_client().get("/quotations/leads").body, HasSubstr("School roof"));
  const auto status_path = fmt::format("/quotations/leads/{}/status", lead);
  // A lead may go back from won to new, but "closed" is not a status it can take. The other
  // business's attempt is refused too, so the lead ends as new.
  EXPECT_EQ(owner_client().submit_form(status_path, {{"lead_status", "won"}}).status, 303);
  EXPECT_EQ(owner_client().submit_form(status_path, {{"lead_status", "new"}}).status, 303);
  EXPECT_EQ(owner_client().submit_form(status_path, {{"lead_status", "closed"}}).status, 400);
  EXPECT_EQ(other_owner_client().submit_form(status_path, {{"lead_status", "won"}}).status, 400);
  EXPECT_EQ(owner_client()
                .submit_form(fmt::format("/quotations/leads/{}/activities", lead), {{"activity_type", "call"}})
                .status,
            303);
  // The comparison gives 1 or 0, so the status can be read through the same integer helper.
  EXPECT_EQ(scalar("SELECT status = 'new' FROM leads"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lead_activities"), 1);
}

TEST_F(QuotationScreenTest, ThePdfPrintsTheHeaderTheRowsAndTheTotal) {
  const std::string long_description(60, 'x');
  const auto id = new_quotation(
      fmt::format(R"([{{"description": "{}", "quantity": 2, "unit_price": 1250000}}])", long_description),
      {{"valid_until", "2026-12-31"}});
  const auto answer = owner_client().get(fmt::format("/quotations/{}/pdf", id));
  ASSERT_EQ(answer.status, 200);
  const auto number = quotation_number(id);
  EXPECT_EQ(answer.header("Content-Type"), "application/pdf");
  EXPECT_THAT(answer.header("Content-Disposition"), ::testing::StartsWith(fmt::format("inline; filename=\"{}.pdf\"", number)));
  const auto text = pdf_text(answer.body);
  // The description of 60 letters is cut to 45 in its row: 45 in a run must be found and 46 must
  // not. Quantities print with four decimals and money with thousands separators.
  for (const auto& expected : {std::string("QUOTATION"), "Number: " + number, std::string("Valid until: 2026-12-31"),
                               std::string("2.0000"), std::string("1,250,000"), std::string(45, 'x')}) {
    EXPECT_THAT(text, HasSubstr(expected));
  }
  EXPECT_THAT(text, Not(HasSubstr(std::string(46, 'x'))));
  // Two at 1,250,000 make 2,500,000, and the total is the last thing printed.
  EXPECT_THAT(trimmed_end(text), EndsWith("2,500,000"));
  EXPECT_THAT(text, HasSubstr("Total (UGX)"));
}

TEST_F(QuotationScreenTest, ThePdfShowsEveryCharacterItCanAndBreaksLongWordsAndPages) {
  std::string lines = "[";
  for (int i = 0; i < 120; ++i) {
    lines += fmt::format(R"({}{{"description": "Line {}", "quantity": 1, "unit_price": 100}})", i ? "," : "", i);
  }
  const std::string word(300, 'w');
  // The terms mix an accented letter, a long dash, a word too wide for a line and a control
  // character, none of which may spoil the rest of the text.
  const auto id = new_quotation(lines + "]", {{"terms_conditions", "Pay at the café — " + word + " thanks\x01 end"}});
  const auto text = pdf_text(owner_client().get(fmt::format("/quotations/{}/pdf", id)).body);
  EXPECT_THAT(text, HasSubstr("Line 119"));
  EXPECT_THAT(text, HasSubstr("\f"));  // more than one page
  EXPECT_THAT(text, HasSubstr("café"));
  EXPECT_THAT(text, HasSubstr("—"));
  // The long word is broken over several lines, so it cannot be searched for whole. Counting each
  // w shows that no letter was lost at the breaks; a w elsewhere in the text is allowed for.
  std::string joined;
  for (const char c : text) {
    if (c == 'w') joined += c;
  }
  EXPECT_GE(joined.size(), 300U);
  EXPECT_THAT(text, HasSubstr("12,000"));
}

TEST_F(QuotationScreenTest, TheModuleSwitchHidesEveryRoute) {
  // The quotation is made while the module is on, so its page and PDF exist and their 404 comes
  // from the switch.
  const auto id = new_quotation(R"([{"description": "Cement", "quantity": 1, "unit_price": 5}])");
  disable_module("quotations");
  for (const auto& path : {std::string("/quotations"), std::string("/quotations/new"), std::string("/quotations/leads"),
                           fmt::format("/quotations/{}", id), fmt::format("/quotations/{}/pdf", id)}) {
    EXPECT_EQ(owner_client().get(path).status, 404) << path;
  }
}

}  // namespace
}  // namespace tavrio
