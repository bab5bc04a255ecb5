// The margin policy lookup and the calculator's verdict, and the EFRIS work list's one entry per document.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/ports/margin_policies.hpp"
#include "app/integrations/efris/queue.hpp"
#include "tests/modules/sales/sale_fixture.hpp"

namespace tavrio::sales {
namespace {

class MarginPolicies : public SaleFixture {};

// Two questions are put about the same rows: the calculator's verdict and the minimum for the
// till. They can differ, because a policy may have a second, higher threshold that only the
// calculator uses.
TEST_F(MarginPolicies, OneRuleChoosesThePolicyOfACategory) {
  const auto paint = add_category("Paint");
  const auto gloss = add_category("Gloss", paint);
  const auto tools = add_category("Tools");
  const auto other_shop_category = add_category("Paint", std::nullopt, kOtherShop);

  // The minimum is compared as text without trailing zeros, so a policy of 10.00 is expected as
  // "10". None means that no policy applies at all.
  struct Case {
    std::string name;
    std::optional<std::int64_t> category;
    std::string margin;
    std::string_view verdict;
    std::optional<std::string> minimum;  // what the till is judged against
  };
  // Reads the table anew for each case, so the same helper can be called again after further
  // policies are added. The case name is printed when a check fails.
  const auto judge = [&](const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      EXPECT_EQ(check_margin_policy(db(), kShop, c.category, dec(c.margin)), c.verdict) << c.name;
      const auto minimum = minimum_margin_for(db(), kShop, c.category);
      EXPECT_EQ(minimum ? std::optional<std::string>(minimum->to_string()) : std::nullopt, c.minimum) << c.name;
    }
  };

  (void)add_policy(other_shop_category, "90.00", "90.00", kOtherShop);
  (void)add_policy(std::nullopt, "90.00", "90.00", kOtherShop);
  // The only rows so far belong to the other shop and ask for 90. Even a margin of -50 passes
  // here, so they have no effect and a shop without policies has no floor.
  judge({{"an empty table applies no floor", paint, "-50", MARGIN_OK, std::nullopt},
         {"another business's rows never count", std::nullopt, "1", MARGIN_OK, std::nullopt}});

  (void)add_policy(std::nullopt, "25.00");
  (void)add_policy(paint, "12.00", "20.00");
  (void)add_policy(paint, "10.00");
  (void)add_policy(tools, "15.00", "20.00");
  // The category's newest row is used alone and never mixed with older rows. Paint at 11 passes
  // against 10, though its earlier row and the default would both refuse it. Tools at 18 is above
  // its minimum of 15 but below its second threshold of 20, so the calculator asks for approval.
  judge({
      {"the category beats the stricter default", paint, "11", MARGIN_OK, "10"},
      {"the newest row of the category wins", paint, "9.99", MARGIN_NEEDS_APPROVAL, "10"},
      {"another category falls to the default", add_category("Cement"), "24", MARGIN_NEEDS_APPROVAL, "25"},
      {"no category: the default alone", std::nullopt, "25", MARGIN_OK, "25"},
      {"a parent's policy does not reach its child", gloss, "24.99", MARGIN_NEEDS_APPROVAL, "25"},
      {"the calculator takes the larger threshold", tools, "18", MARGIN_NEEDS_APPROVAL, "15"},
      {"equal to the floor is ok", tools, "20", MARGIN_OK, "15"},
      {"just below the floor", tools, "19.999", MARGIN_NEEDS_APPROVAL, "15"},
  });
  (void)add_policy(tools, "15.00");
  // The new row has no second threshold, so the old 20 no longer counts: 15 now passes, where even
  // 19.999 did not before.
  judge({{"14.999 against 15", tools, "14.999", MARGIN_NEEDS_APPROVAL, "15"},
         {"15 against 15", tools, "15", MARGIN_OK, "15"}});
}

class EfrisQueue : public SaleFixture {
 protected:
  // Adds a new customer on each call, so a test that needs the same invoice twice must keep the
  // id.
  std::int64_t invoice() { return add_open_invoice(add_customer("Okello"), 1'000); }
};

// Asking again must be harmless at any stage: it returns the entry that is there, so a document
// already sent isn't queued a second time.
TEST_F(EfrisQueue, HoldsOneEntryPerDocumentWhateverItsStatus) {
  const auto id = invoice();
  const auto first = efris::enqueue(db(), efris::KIND_INVOICE, id);
  EXPECT_EQ(first.idempotency_key, "invoice:" + std::to_string(id));
  EXPECT_EQ(first.status, "pending");
  // Moves the entry on by hand, so that a second call which reset it to pending would be seen.
  db().execute("UPDATE efris_queue SET status = 'submitted', fiscal_number = 'FDN1' WHERE id = ?", first.id);
  const auto again = efris::enqueue(db(), efris::KIND_INVOICE, id);
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.status, "submitted") << "returned unchanged";
  // The kind is part of the key, so cancelling the same invoice gets an entry of its own, which
  // makes two in all.
  EXPECT_NE(efris::enqueue(db(), efris::KIND_CANCELLATION, id).id, first.id);
  EXPECT_EQ(count("efris_queue"), 2);
}

TEST_F(EfrisQueue, KnowsItsKindsAndWhatACreditNoteNeeds) {
  EXPECT_EQ(efris::idempotency_key("cancellation", 7), "cancellation:7");
  // A credit note is keyed by the return, 3, and not by the invoice, 7, because one invoice can
  // have several returns and each needs its own entry.
  EXPECT_EQ(efris::idempotency_key("credit_note", 7, 3), "credit_note:3");
  EXPECT_EQ(accounting::refusal_sentence<ValueError>([] { (void)efris::idempotency_key("receipt", 7); }),
            "unknown EFRIS document kind: receipt");
  // Without the return the key can't be made. Falling back on the invoice's id could clash with
  // the return that has the same number, so it is refused.
  EXPECT_EQ(accounting::refusal_sentence<ValueError>([] { (void)efris::idempotency_key("credit_note", 7); }),
            "a credit note entry needs the sales return it is for");
  const auto id = invoice();
  // An unknown kind is refused before anything is written, as the empty queue shows.
  EXPECT_THROW((void)efris::enqueue(db(), "receipt", id), ValueError);
  EXPECT_EQ(count("efris_queue"), 0);
}

}  // namespace
}  // namespace tavrio::sales
