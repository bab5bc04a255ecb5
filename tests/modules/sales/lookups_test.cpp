// The lookups the sales screens share: the invoice search (a literal, case-blind contains within the visible
// branches, voided invoices kept), the invoice lookup within a business and its branches, the customers' JSON with
// their balances, and the VAT label of a receipt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/modules/crm/customers.hpp"
#include "app/modules/sales/lookups.hpp"
#include "tests/modules/sales/sale_fixture.hpp"

namespace tavrio::sales {
namespace {

// The rows are written straight into the table, so a test can choose numbers, dates and branches
// that sales made through the till wouldn't give.
class SalesLookups : public SaleFixture {
 protected:
  // The id has to be read right after the insert on the same connection, since it is the one of
  // the last row added there.
  std::int64_t invoice(const std::string& number, const std::string& sale_date, std::int64_t branch = kBranch,
                       std::int64_t business = kShop, bool voided = false) {
    db().execute("INSERT INTO sales_invoices (business_id, branch_id, invoice_number, total, balance_due, "
                 "payment_status, sale_date, voided_at) VALUES (?, ?, ?, 1000, 0, 'paid', ?, ?)",
                 business, branch, number, sale_date,
                 voided ? std::optional<std::string>("2026-06-02 10:00:00") : std::nullopt);
    return db().last_insert_rowid();
  }
  std::vector<std::string> numbers(std::string_view text, const BranchIds& branches = std::nullopt,
                                   std::size_t limit = INVOICE_SEARCH_LIMIT) {
    std::vector<std::string> found;
    // The number is dereferenced unchecked, which holds because invoice() always writes one. The
    // order found is kept, so the tests check it too.
    for (const auto& row : search_invoices(db(), kShop, text, branches, limit)) found.push_back(*row.invoice_number);
    return found;
  }
};

// The rows are chosen so that each case can fail for one reason: two share a date, one is voided,
// one is at another branch, one holds both wildcard characters and one belongs to another shop.
TEST_F(SalesLookups, InvoiceSearchIsALiteralCaseBlindContainsNewestFirst) {
  invoice("INV-HQ-2026-0001", "2026-06-01");
  invoice("INV-HQ-2026-0002", "2026-06-03", kBranch, kShop, /*voided=*/true);
  invoice("INV-KLA-2026-0001", "2026-06-02", kSecondBranch);
  // Has the same date as the voided 0002 but was added later, so it must come first: equal dates
  // are ordered by the newest id.
  invoice("INV-HQ-2026-0003", "2026-06-03");
  invoice("INV_X%-0001", "2026-05-01");
  // The latest date of all. If the shop weren't checked, it would head the list for the empty text
  // and be the one match for 0009.
  invoice("INV-HQ-2026-0009", "2026-06-04", kBranch, kOtherShop);

  // No branch list means every branch, while an empty list means that none is visible and nothing
  // may be found.
  struct Case {
    std::string text;
    BranchIds branches;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt,
       {"INV-HQ-2026-0003", "INV-HQ-2026-0002", "INV-KLA-2026-0001", "INV-HQ-2026-0001", "INV_X%-0001"}},
      {"  inv-hq ", std::nullopt, {"INV-HQ-2026-0003", "INV-HQ-2026-0002", "INV-HQ-2026-0001"}},
      {"%", std::nullopt, {"INV_X%-0001"}},
      {"_", std::nullopt, {"INV_X%-0001"}},
      {"2026", std::vector<std::int64_t>{kSecondBranch}, {"INV-KLA-2026-0001"}},
      {"", std::vector<std::int64_t>{}, {}},
      {"0009", std::nullopt, {}},
  };
  for (const auto& [text, branches, expected] : cases) EXPECT_EQ(numbers(text, branches), expected) << text;
  // The limit cuts after the ordering, so the two newest of the five are left and not the first
  // two added.
  EXPECT_EQ(numbers("", std::nullopt, 2), (std::vector<std::string>{"INV-HQ-2026-0003", "INV-HQ-2026-0002"}));
}

// The foreign invoice has the same number as the first one and lies at the same branch id, so only
// the business can tell them apart. Leaving the branches open doesn't open other businesses.
TEST_F(SalesLookups, AnInvoiceIsFoundOnlyInItsBusinessAndTheVisibleBranches) {
  const auto here = invoice("INV-HQ-2026-0001", "2026-06-01");
  const auto there = invoice("INV-KLA-2026-0001", "2026-06-01", kSecondBranch);
  const auto elsewhere = invoice("INV-HQ-2026-0001", "2026-06-01", kBranch, kOtherShop);
  const auto found = [&](std::int64_t id, const BranchIds& branches) {
    return get_invoice(db(), id, grace(), branches).has_value();
  };
  EXPECT_TRUE(found(here, std::nullopt));
  EXPECT_TRUE(found(there, std::nullopt));
  EXPECT_FALSE(found(elsewhere, std::nullopt));
  EXPECT_TRUE(found(here, std::vector<std::int64_t>{kBranch}));
  EXPECT_FALSE(found(there, std::vector<std::int64_t>{kBranch}));
  EXPECT_FALSE(found(here, std::vector<std::int64_t>{}));
}

// The table starts empty, so the three customers get the ids 1 to 3 in the order written, and the
// invoices below rely on that.
TEST_F(SalesLookups, CustomersCarryTheirNameFallbackAndBalanceFromOneRead) {
  db().execute("INSERT INTO customers (business_id, business_name, contact_person, phone, customer_type, "
               "credit_limit) VALUES (1, 'Okello Traders', 'Okello', '+256772000111', 'business', 500000), "
               "(1, NULL, 'Sarah', '+256772000222', 'individual', 0), "
               "(1, NULL, NULL, '+256772000333', 'individual', 0)");
  // Only what is still open counts: 30,000 and 5,000 make 35,000, the voided 7,000 is left out,
  // and the paid invoice adds nothing to the second customer.
  add_open_invoice(1, 30'000);
  add_open_invoice(1, 5'000, "partial");
  add_open_invoice(1, 7'000, "unpaid", /*voided=*/true);
  add_open_invoice(2, 1'000, "paid");
  std::vector<crm::Customer> customers;
  // Asked for as 3, 1, 2 so that a result sorted by id would be noticed; the list must follow the
  // order given.
  for (const std::int64_t id : {3, 1, 2}) customers.push_back(crm::find_customer(db(), kShop, id).value());

  const auto list = customers_json_batch(db(), customers);
  ASSERT_EQ(list.size(), 3U);
  // The name falls back from the business name to the contact person and then to the phone, which
  // is all that this customer has.
  EXPECT_EQ(list[0], (nlohmann::json{{"id", 3}, {"name", "+256772000333"}, {"phone", "+256772000333"},
                                     {"balance", 0}, {"creditLimit", 0}}));
  EXPECT_EQ(list[1], (nlohmann::json{{"id", 1}, {"name", "Okello Traders"}, {"phone", "+256772000111"},
                                     {"balance", 35'000}, {"creditLimit", 500'000}}));
  EXPECT_EQ(list[2]["name"], "Sarah");
  EXPECT_EQ(list[2]["balance"], 0);
  // The single and the batch version must agree, or a customer would look different depending on
  // the screen.
  EXPECT_EQ(customer_json(db(), customers[1]), list[1]);
  // No customers must still give an empty array, because a default JSON value would be null.
  EXPECT_EQ(customers_json_batch(db(), {}), nlohmann::json::array());
}

TEST_F(SalesLookups, TheReceiptNamesEveryDistinctRateChargedInOrder) {
  const auto item = [](std::optional<std::string> rate) {
    return SalesInvoiceItem{.vat_rate = rate ? std::optional(dec(*rate)) : std::nullopt};
  };
  struct Case {
    std::vector<SalesInvoiceItem> items;
    std::string label;
  };
  const std::vector<Case> cases = {
      {{item("18.00"), item("18.00"), item(std::nullopt)}, "18%"},
      {{item("18.00"), item("12.50"), item("0.00")}, "12.5%, 18%"},
      {{item(std::nullopt), item("0")}, ""},
      {{}, ""},
  };
  for (const auto& [items, label] : cases) EXPECT_EQ(receipt_vat_rate_label(items), label);
}

}  // namespace
}  // namespace tavrio::sales
