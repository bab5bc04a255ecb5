// The lists and detail pages of a shop with records in every status they can hold name each status in words:
// no code like "pending_approval" or "in_transit" reaches the text a person reads, and no count of one takes a
// plural ("1 lines").
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/db/session.hpp"
#include "app/modules/accounting/chart.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The text a person reads: the page without its scripts and tags (so without names and values of fields).
std::string shown_text(const std::string& html) {
  // The lazy match stops at the first closing tag, so the text between two scripts survives;
  // [\s\S] is used because a dot doesn't match a line break.
  static const std::regex kScript(R"(<script[\s\S]*?</script>)");
  static const std::regex kTag(R"(<[^>]*>)");
  // Scripts go first: if the tags went first, the code between them would be left behind as text.
  // A space takes the place of what is removed, so words from neighbouring cells don't run
  // together.
  return testing::html_text(std::regex_replace(std::regex_replace(html, kScript, " "), kTag, " "));
}

// Words joined by underscores, as stored codes are written.
std::vector<std::string> snake_case_words(const std::string& text) {
  // Finds whole words such as "in_transit" or "pending_stock_check". Capitals and digits don't
  // match, so record numbers like "PO-1" pass.
  static const std::regex kCode(R"(\b[a-z]+(?:_[a-z]+)+\b)");
  std::vector<std::string> found;
  // The iterator refers to both the text and the pattern without copying them, so both must
  // outlive the loop.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kCode); it != std::sregex_iterator(); ++it) {
    found.push_back(it->str());
  }
  return found;
}

class StatusWordsOnScreens : public testing::ShopFixture {
 protected:
  void SetUp() override {
    ShopFixture::SetUp();
    enable_modules(
        {"crm", "inventory", "accounting", "sales", "purchasing", "quotations", "procurement", "manufacturing"});
    db::Session s(engine());
    // SQLite lets one connection write at a time, so the seeding is committed before the inserts
    // that follow.
    s.begin(db::TxMode::Write);
    accounting::seed_accounting(s, business_id_);
    s.commit();
    supplier_ = insert("INSERT INTO suppliers (business_id, company_name) VALUES (?, 'Mukwano Traders')", business_id_);
    product_ = insert("INSERT INTO products (business_id, product_name, cost_price) VALUES (?, 'Cement', 100)",
                      business_id_);
  }

  // The page's text, which must answer and hold no code.
  void expect_words_only(const std::string& path) {
    // The word boundary before the 1 lets "11 lines" pass while "1 lines" is caught. Only the
    // nouns listed are checked, so a page that counts something else needs its noun added here.
    static const std::regex kOnePlural(R"(\b1 (lines|items|entries|products|orders|invoices|days)\b)");
    const auto answer = owner_client().get(path);
    // A failed ASSERT leaves this function but not the test, so the remaining pages are still
    // checked.
    ASSERT_EQ(answer.status, 200) << path << "\n" << answer.body;
    const auto text = shown_text(answer.body);
    EXPECT_THAT(snake_case_words(text), IsEmpty()) << path;
    EXPECT_FALSE(std::regex_search(text, kOnePlural)) << path;
  }

  std::int64_t supplier_ = 0;
  std::int64_t product_ = 0;
};

TEST_F(StatusWordsOnScreens, ListsAndDetailsNameEveryStatusInWords) {
  // The list pages come first, and the detail pages are added as their records are made; nothing
  // is fetched until the records are all in place.
  std::vector<std::string> pages = {
      "/purchasing/orders", "/procurement/requisitions", "/procurement",          "/quotations",
      "/quotations/leads",  "/inventory/transfers",      "/manufacturing/orders", "/sales/invoices"};
  // One counter runs through the kinds of record, so numbers don't start again: orders take PO-1
  // to PO-6 and requisitions go on from REQ-7 to REQ-16.
  int n = 0;
  for (const auto* status : {"draft", "pending_approval", "approved", "partial", "received", "cancelled"}) {
    const auto id = insert("INSERT INTO purchase_orders (business_id, branch_id, po_number, supplier_id, order_date, "
                           "status) VALUES (?, ?, ?, ?, '2026-07-01', ?)",
                           business_id_, head_office_id_, "PO-" + std::to_string(++n), supplier_, std::string(status));
    // Each order gets exactly one line, which makes its page a test of the singular: a count
    // written as "1 lines" would fail. The total is 2 at 100, so 200.
    insert("INSERT INTO purchase_order_items (po_id, product_id, quantity_ordered, quantity_received, unit_cost, "
           "line_total) VALUES (?, ?, '2.000', '0.000', 100, 200)",
           id, product_);
    pages.push_back("/purchasing/orders/" + std::to_string(id));
  }
  // No detail page is added for these, so their statuses are checked through the procurement pages
  // already in the list.
  for (const auto* status : {"draft", "pending_stock_check", "awaiting_approval", "approved", "rejected",
                             "awaiting_stock_issue", "partial_stock_issue", "awaiting_rfq", "rfq_sent", "ordered"}) {
    insert("INSERT INTO requisitions (business_id, requisition_number, date, status, reason) "
           "VALUES (?, ?, '2026-07-01', ?, 'Stock for the shop')",
           business_id_, "REQ-" + std::to_string(++n), std::string(status));
  }
  for (const auto* status :
       {"draft", "awaiting_approval", "approved", "sent", "accepted", "rejected", "revised", "expired"}) {
    const auto id = insert("INSERT INTO quotations (business_id, quotation_number, date, status) "
                           "VALUES (?, ?, '2026-07-01', ?)",
                           business_id_, "QUO-" + std::to_string(++n), std::string(status));
    pages.push_back("/quotations/" + std::to_string(id));
  }
  // Leads too are checked through their list page alone.
  for (const auto* status :
       {"new", "contacted", "quotation_required", "quotation_submitted", "negotiation", "won", "lost", "on_hold"}) {
    insert("INSERT INTO leads (business_id, date, description, status) VALUES (?, '2026-07-01', 'Roofing', ?)",
           business_id_, std::string(status));
  }
  // A transfer needs a second branch to go to.
  const auto branch = add_branch("WH", "Warehouse", false);
  for (const auto* status : {"draft", "in_transit", "received"}) {
    const auto id = insert("INSERT INTO stock_transfers (business_id, transfer_number, from_branch_id, to_branch_id, "
                           "status) VALUES (?, ?, ?, ?, ?)",
                           business_id_, "TRF-" + std::to_string(++n), head_office_id_, branch, std::string(status));
    pages.push_back("/inventory/transfers/" + std::to_string(id));
  }
  for (const auto* status : {"draft", "in_progress", "completed", "cancelled"}) {
    const auto id = insert("INSERT INTO production_orders (business_id, order_number, product_id, "
                           "quantity_planned, status) VALUES (?, ?, ?, '1.000', ?)",
                           business_id_, "MO-" + std::to_string(++n), product_, std::string(status));
    pages.push_back("/manufacturing/orders/" + std::to_string(id));
  }
  // Each invoice carries two statuses, so four rows cover three payment statuses and four fiscal
  // ones; "paid" appears twice to make up the pairs.
  for (const auto& [payment, fiscal] : std::vector<std::pair<std::string, std::string>>{
           {"unpaid", "not_required"}, {"partial", "pending"}, {"paid", "submitted"}, {"paid", "failed"}}) {
    const auto id = insert("INSERT INTO sales_invoices (business_id, branch_id, invoice_number, sale_date, "
                           "payment_status, fiscal_status) VALUES (?, ?, ?, '2026-07-01', ?, ?)",
                           business_id_, head_office_id_, "INV-" + std::to_string(++n), payment, fiscal);
    pages.push_back("/sales/invoices/" + std::to_string(id));
  }
  // Runs after the last insert, so that each list page is read with its records in all the
  // statuses above.
  for (const auto& page : pages) expect_words_only(page);

  // A page that left the status out altogether would pass the check for codes, so a few of the
  // expected words are looked for as well.
  EXPECT_THAT(testing::html_text(owner_client().get("/purchasing/orders").body), HasSubstr("Waiting for approval"));
  EXPECT_THAT(testing::html_text(owner_client().get("/purchasing/orders").body), HasSubstr("Partly received"));
  EXPECT_THAT(testing::html_text(owner_client().get("/sales/invoices").body), HasSubstr("Partly paid"));
}

}  // namespace
}  // namespace tavrio
