// What the sales records bring to the rest of the application: invoices in the search box (at the user's own
// branch), the overdue-accounts badge and the weekly overdue-invoices notice.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/shell/search.hpp"
#include "app/modules/sales/notices.hpp"
#include "main/modules.hpp"
#include "tests/modules/sales/sale_fixture.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio::sales {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Kinds brought by other modules are skipped, so adding one doesn't break this test. The two
// wanted are compared in the order in which they are registered, with the exact words that are
// shown.
TEST(SalesManifest, RegistersTheTwoKindsOfSignOffTheSaleAsksFor) {
  std::vector<std::string> kinds;
  for (const auto& entity : module_catalogue().approval_entities()) {
    if (entity.entity_type == CREDIT_OVERRIDE_ENTITY || entity.entity_type == BACKDATED_SALE_ENTITY) {
      kinds.push_back(entity.entity_type + ": " + entity.label + " (" + entity.amount_hint + ")");
    }
  }
  EXPECT_THAT(kinds, ElementsAre("credit_override: Credit limit override (Total the customer would owe after the sale)",
                                 "backdated_sale: Backdated sale (review) (Invoice total)"));
}

// The badge and the weekly notice read the same invoices and both go by the fixture's day,
// 2026-06-15: an invoice is overdue from the day after its due date.
class OverdueInvoices : public SaleFixture {
 protected:
  // An invoice of the customer at the branch owing `balance_due`, due on the day given.
  std::int64_t owing(std::int64_t customer, Money balance_due, const std::string& due,
                     const std::string& status = "unpaid", std::int64_t branch = kBranch) {
    // The number comes from the rows already there, so the first invoice of a test is INV-1 and
    // the next INV-2. The notice test names them by that order.
    db().execute("INSERT INTO sales_invoices (business_id, branch_id, invoice_number, customer_id, balance_due, "
                 "payment_status, sale_date, due_date) VALUES (?, ?, ?, ?, ?, ?, '2026-05-01', ?)",
                 kShop, branch, "INV-" + std::to_string(count("sales_invoices") + 1), customer, balance_due, status,
                 due);
    return db().last_insert_rowid();
  }
  // With no branch the whole shop is counted. A branch limits the count by where the invoice was
  // made, since the customers here aren't tied to one.
  std::int64_t badge(std::optional<std::int64_t> branch = std::nullopt) {
    return count_overdue_accounts(
        db(), {.business_id = kShop, .user_id = accounting::kUser, .role_id = std::nullopt, .branch_id = branch},
        WATCH_COUNT_CAP);
  }
};

// Customers are counted and not invoices, so each step below changes one customer's standing and
// then reads the badge again.
TEST_F(OverdueInvoices, TheBadgeCountsCustomersWithAnOpenInvoicePastItsDueDate) {
  const auto okello = add_customer("Okello");
  const auto nakato = add_customer("Nakato");
  (void)owing(okello, 1'000, "2026-06-01");
  (void)owing(okello, 2'000, "2026-06-10");
  (void)owing(nakato, 5'000, "2026-06-15");  // due today: not overdue yet
  (void)owing(nakato, 0, "2026-06-01", "paid");
  // The first customer has two overdue invoices and counts once. The second has one due today and
  // one already paid, so neither counts.
  EXPECT_EQ(badge(), 1);
  (void)owing(nakato, 5'000, "2026-06-14", "partial", kSecondBranch);
  // An invoice due the day before and partly paid is enough to bring in the second customer. It
  // lies at the other branch, so the count for the main branch stays at one.
  EXPECT_EQ(badge(), 2);
  EXPECT_EQ(badge(kBranch), 1) << "the invoice's branch";
  // Voids both invoices of the first customer, who was the only one left at the main branch, so
  // that count falls to zero.
  db().execute("UPDATE sales_invoices SET voided_at = '2026-06-15 08:00:00' WHERE customer_id = ?", okello);
  EXPECT_EQ(badge(kBranch), 0);
}

// The function returns how many notices it added, which lets the test tell a new notice from one
// already sent.
TEST_F(OverdueInvoices, AreNoticedOnceAWeekWithTheFiveOldest) {
  const auto customer = add_customer("Okello");
  EXPECT_EQ(overdue_invoice_notices(db(), kShop, kToday), 0) << "nothing overdue";
  // Six invoices of 1,000 to 6,000 make 21,000. The 50,000 added after them falls due on the 20th,
  // later than today, and must not enter the count or the sum. The date is built with a fixed
  // zero, so the loop has to stay below ten.
  for (int day = 1; day <= 6; ++day) (void)owing(customer, 1'000 * day, "2026-06-0" + std::to_string(day));
  (void)owing(customer, 50'000, "2026-06-20");

  EXPECT_EQ(overdue_invoice_notices(db(), kShop, kToday), 1);
  // The second run finds the same invoices overdue and still adds nothing, because the week's key
  // is already in the outbox.
  EXPECT_EQ(overdue_invoice_notices(db(), kShop, kToday), 0) << "once a week";
  auto row = db().query("SELECT dedupe_key, json_extract(payload, '$.title'), json_extract(payload, '$.message'), "
                        "json_extract(payload, '$.link') FROM outbox_events");
  ASSERT_TRUE(row.next());
  // The key holds the shop and the ISO week. 2026-06-15 is the Monday that opens week 25, so a run
  // in the following week would have a new key.
  EXPECT_EQ(row.text(0), "overdue_invoices:1:2026w25");
  // The title counts and sums all six, while the message below names only the five with the
  // earliest due dates, so INV-6 is in the total but not in the list.
  EXPECT_EQ(row.text(1), "6 overdue invoice(s) — UGX 21,000 outstanding");
  EXPECT_EQ(row.text(2), "Oldest: INV-1 (due 2026-06-01), INV-2 (due 2026-06-02), INV-3 (due 2026-06-03), "
                         "INV-4 (due 2026-06-04), INV-5 (due 2026-06-05)");
  EXPECT_EQ(row.text(3), "/sales/invoices?status=overdue");
}

// These tests run on the full shop, because the search box depends on who asks: the user's
// business, branch and role all matter.
class InvoicesInTheSearchBox : public testing::ShopFixture {
 protected:
  // The base set-up has to run first, since an override replaces it and the modules are switched
  // on for the shop that it creates.
  void SetUp() override {
    ShopFixture::SetUp();
    enable_modules({"crm", "inventory", "accounting", "sales"});
  }
  // The payment status is set because the search shows it as the second text of a hit.
  std::int64_t invoice(const std::string& number, std::int64_t branch, std::optional<std::int64_t> business = {}) {
    return insert("INSERT INTO sales_invoices (business_id, branch_id, invoice_number, payment_status, sale_date) "
                  "VALUES (?, ?, ?, 'paid', '2026-06-01')",
                  business.value_or(business_id_), branch, number);
  }
  // Runs the whole search in a read transaction and keeps the invoice group only, so hits from
  // other modules can't disturb the comparison. Label, status and link are joined into one text,
  // and a missing status leaves a gap of two spaces.
  std::vector<std::string> found(std::int64_t user_id, const std::string& term) {
    db::Session s(engine());
    s.begin(db::TxMode::Read);
    std::vector<std::string> hits;
    for (const auto& group : search(s, user(user_id), term)) {
      if (group.type != "Invoices") continue;
      for (const auto& hit : group.results)
        hits.push_back(hit.label + " " + hit.secondary.value_or("") + " " + hit.url);
    }
    return hits;
  }
};

// Both invoices have the same date, and the one added later is listed first. The other business's
// number also starts with INV-, so its absence shows that the search stays within the business.
TEST_F(InvoicesInTheSearchBox, AreFoundByTheStartOfTheirNumberAtTheUsersOwnBranch) {
  const auto head_office = invoice("INV-HQ-2026-0001", head_office_id_);
  const auto second = invoice("INV-KLA-2026-0001", second_branch_id_);
  (void)invoice("INV-MB-2026-0001", other_head_office_id_, other_business_id_);

  EXPECT_THAT(found(owner_id_, "INV-"),
              ElementsAre("INV-KLA-2026-0001 paid /sales/invoices/" + std::to_string(second),
                          "INV-HQ-2026-0001 paid /sales/invoices/" + std::to_string(head_office)));
  // The text is in every number but at the start of none, so there is no hit. The invoice list
  // differs here: it also finds text inside a number.
  EXPECT_THAT(found(owner_id_, "2026"), IsEmpty()) << "the start of the number, not inside it";
  // This user belongs to the head office, so the second branch's invoice is missing from the
  // result, though the owner gets both for a like search.
  const auto cashier = add_user("cashier", "Sarah", "Akello", add_role("Cashier", {"sales.create"}), head_office_id_);
  EXPECT_THAT(found(cashier, "INV"),
              ElementsAre("INV-HQ-2026-0001 paid /sales/invoices/" + std::to_string(head_office)));
}

}  // namespace
}  // namespace tavrio::sales
