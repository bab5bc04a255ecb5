// The document-numbering screen: the counters it lists, the corrections it takes (a prefix, a counter moved forward)
// and those it refuses so that no number is handed out twice, its audit row, and posts that name no counter of the
// business.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/config.hpp"
#include "app/core/organisation/sequences.hpp"
#include "app/db/session.hpp"
#include "tests/support/shop_fixture.hpp"
#include "tests/support/test_records.hpp"

namespace tavrio {
namespace {

using nlohmann::json;
using testing::HttpResult;
using Form = std::map<std::string, std::string>;

// Counter rows are planted straight into document_sequences, a correction is posted as an owner
// would post it, and the stored counter and the audit rows are then read back in new sessions. A
// redirect to this path is the answer both to an accepted correction and to a post that names no
// counter of the business, so the status alone does not tell them apart and the tests look at the
// stored rows. Refused values answer 400 with the form shown again, and text that is no number
// answers 422. The helpers take the business, year and branch from the shared shop fixture.
constexpr const char* kNumbering = "/core/document-numbering";

class DocumentNumberingScreen : public testing::ShopFixture {
 protected:
  // No business is named in the row. With a branch, the counter belongs to that branch's business;
  // without one, it is a business-wide counter that even a business with no branches lists. A
  // counter owned by one business needs business_id set, which the supplier_payment insert further
  // down does by hand.
  void add_counter(const std::string& key, int year, std::optional<std::int64_t> branch_id, const std::string& prefix,
                   std::int64_t next) {
    (void)insert("INSERT INTO document_sequences (key, year, branch_id, prefix, next_number) VALUES (?, ?, ?, ?, ?)",
                 key, year, branch_id, prefix, next);
  }
  // The counter as the business sees it (the first unless another is named).
  std::optional<DocumentCounter> counter(const std::string& key, int year, std::optional<std::int64_t> branch_id,
                                         std::optional<std::int64_t> business = std::nullopt) {
    db::Session s(engine());
    // Without a named business the lookup is made as the fixture's own business, so the same key,
    // year and branch can be found for one business and missing for the other.
    return find_counter(s, business.value_or(business_id_), key, year, branch_id);
  }
  std::vector<DocumentCounter> counters_of(std::int64_t business_id) {
    db::Session s(engine());
    return business_counters(s, business_id);
  }
  // This takes a number for real: the commit leaves the counter one further on, so a second call
  // gives a different number.
  std::string next_invoice_number(std::int64_t branch_id) {
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    auto number = next_number(s, "sales_invoice", branch_id);
    s.commit();
    return number;
  }

  HttpResult correct(const std::string& key, int year, const std::string& branch_id, const std::string& prefix,
                     const std::string& next) {
    // The branch and the next number travel as text so that tests can post what a number could not
    // hold, such as "head office", "seven" or nothing. An empty branch_id names the business-wide
    // counter.
    return owner_client().submit_form("/core/document-numbering/update", {{"key", key},
                                                                          {"year", std::to_string(year)},
                                                                          {"branch_id", branch_id},
                                                                          {"prefix", prefix},
                                                                          {"next_number", next}});
  }
  HttpResult correct_invoices(const std::string& prefix, const std::string& next) {
    return correct("sales_invoice", year_, std::to_string(head_office_id_), prefix, next);
  }
  // value() throws when the counter is missing, so a test that has not planted it first fails here
  // and does not compare against nothing.
  DocumentCounter head_office_invoices() { return counter("sales_invoice", year_, head_office_id_).value(); }

  // This proves the redirect and nothing more. Callers must still read the counter to learn
  // whether the correction was stored.
  static void expect_back_to_list(const HttpResult& answer) {
    EXPECT_EQ(answer.status, 303) << answer.body;
    EXPECT_EQ(answer.header("Location"), kNumbering);
  }

  // Taken from the application's local date, because next_invoice_number names no year: the
  // planted counter must be the current year's for the allocator to use it.
  const int year_ = static_cast<int>(local_today().year());
};

// One line per counter in the order given, with "-" for no branch, as in "employee 2026 -". The
// order is left alone so that comparing the lines also checks the sorting.
std::vector<std::string> listed(const std::vector<DocumentCounter>& counters) {
  std::vector<std::string> lines;
  for (const auto& c : counters) {
    lines.push_back(c.key + " " + std::to_string(c.year) + " " + (c.branch_id ? std::to_string(*c.branch_id) : "-"));
  }
  return lines;
}

TEST_F(DocumentNumberingScreen, TheListHoldsTheBranchAndBusinessWideCountersByKeyThenYear) {
  const auto hq = std::to_string(head_office_id_);
  const auto wdg = std::to_string(second_branch_id_);
  // The rows go in out of order on purpose: 2026 before 2025 and employee third. The expected
  // order therefore cannot come from the order of insertion.
  add_counter("sales_invoice", 2026, second_branch_id_, "INV-WDG", 3);
  add_counter("sales_invoice", 2025, head_office_id_, "INV-HQ", 40);
  add_counter("employee", 2026, std::nullopt, "EMP", 9);
  add_counter("sales_invoice", 2026, head_office_id_, "INV-HQ", 12);
  add_counter("sales_invoice", 2026, std::nullopt, "INV", 2);
  add_counter("sales_invoice", 2026, other_head_office_id_, "INV-HQ", 70);
  EXPECT_EQ(listed(counters_of(business_id_)),
            (std::vector<std::string>{"employee 2026 -", "sales_invoice 2025 " + hq, "sales_invoice 2026 -",
                                      "sales_invoice 2026 " + hq, "sales_invoice 2026 " + wdg}))
      << "the other business's branch counter is left out; the business-wide one before the branches'";

  const auto page = owner_client().get(kNumbering);
  ASSERT_EQ(page.status, 200) << page.body;
  const auto text = testing::html_text(page.body);
  // The page shows the number a counter will hand out next, built from its prefix, its year and at
  // least four digits: EMP, 2026 and 9 give EMP-2026-0009.
  for (const auto* shown : {"Employee", "EMP-2026-0009", "INV-HQ-2025-0040", "INV-WDG-2026-0003", "Whole business",
                            "Wandegeya"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown;
  }
  // 70 was given to the other business's counter alone, so finding this number would mean that
  // counter had leaked into the page. The prefix INV-HQ could not show it, since both head offices
  // use it.
  EXPECT_EQ(text.find("INV-HQ-2026-0070"), std::string::npos);

  // A business without any branch still lists the business-wide counters.
  const auto bare = add_business("Gulu Traders");
  const auto bare_owner = add_user("akello", "Akello", "", add_role("Owner", {}, true, bare), std::nullopt, bare);
  // Both rows were planted with neither a branch nor a business, which is why this new business
  // sees them as well.
  EXPECT_EQ(listed(counters_of(bare)), (std::vector<std::string>{"employee 2026 -", "sales_invoice 2026 -"}));
  const auto bare_page = signed_in(bare_owner)->get(kNumbering);
  ASSERT_EQ(bare_page.status, 200) << bare_page.body;
  EXPECT_NE(testing::html_text(bare_page.body).find("EMP-2026-0009"), std::string::npos);
}

TEST_F(DocumentNumberingScreen, AForeignBranchOrAMissingCounterAnswersAPlain303AndChangesNothing) {
  add_counter("sales_invoice", year_, head_office_id_, "INV-HQ", 5);
  add_counter("sales_invoice", year_, other_head_office_id_, "INV-HQ", 5);
  (void)insert("INSERT INTO document_sequences (key, year, business_id, prefix, next_number) VALUES (?, ?, ?, ?, ?)",
               "supplier_payment", year_, other_business_id_, "SPAY", 5);
  // branch_id is text because two of the cases are not ids: "head office" and the empty string.
  struct Case {
    std::string key;
    int year;
    std::string branch_id;
  };
  const std::vector<Case> cases = {
      {"sales_invoice", year_, std::to_string(other_head_office_id_)},  // the other business's own counter
      {"sales_invoice", year_, "987654"},
      {"sales_invoice", year_, "head office"},
      {"sales_invoice", year_, ""},                                   // no business-wide invoice counter
      {"sales_invoice", year_ - 1, std::to_string(head_office_id_)},  // not used last year
      {"receipt", year_, std::to_string(head_office_id_)},
      {"supplier_payment", year_, ""},  // the other business's business-wide counter
  };
  for (const auto& c : cases) {
    // The posted values would be acceptable for a counter that was found: 900 is above 5 and TAKEN
    // clashes with nothing. An unchanged row therefore shows that the lookup failed, not that the
    // values were refused.
    expect_back_to_list(correct(c.key, c.year, c.branch_id, "TAKEN", "900"));
  }
  // Read as the owning business, since the first business cannot find this counter at all, as the
  // next check shows.
  EXPECT_EQ(counter("sales_invoice", year_, other_head_office_id_, other_business_id_).value().next_number, 5);
  EXPECT_FALSE(counter("sales_invoice", year_, other_head_office_id_).has_value())
      << "another business's counter is not the first business's to find";
  EXPECT_EQ(counter("supplier_payment", year_, std::nullopt, other_business_id_).value().next_number, 5);
  EXPECT_FALSE(counter("supplier_payment", year_, std::nullopt).has_value());
  EXPECT_EQ(head_office_invoices().prefix, "INV-HQ");
  // The one line is the head office's invoice counter planted above. A correction must never
  // insert a row for a counter it did not find.
  EXPECT_EQ(listed(counters_of(business_id_)).size(), 1U) << "no counter was created";
  EXPECT_TRUE(testing::audit_entries(engine(), "document_sequences").empty());
}

TEST_F(DocumentNumberingScreen, APrefixIsStoredTrimmedInUpperCaseAndABlankOneKeepsTheStoredPrefix) {
  add_counter("sales_invoice", year_, head_office_id_, "INV-HQ", 5);
  // The number posted is the stored one, 5, which is allowed: only a lower number counts as moving
  // back. The prefix is thus the single change.
  expect_back_to_list(correct_invoices(" inv-x ", "5"));
  EXPECT_EQ(head_office_invoices().prefix, "INV-X");
  expect_back_to_list(correct_invoices("   ", "5"));
  EXPECT_EQ(head_office_invoices().prefix, "INV-X");
  // Two posts, one audit row: the blank prefix changed nothing, so it left no trace in the audit.
  EXPECT_EQ(testing::audit_entries(engine(), "document_sequences").size(), 1U);
}

TEST_F(DocumentNumberingScreen, MovingACounterForwardSkipsNumbersAndIsAuditedWithTheCountersIdentity) {
  add_counter("sales_invoice", year_, head_office_id_, "INV-HQ", 5);
  expect_back_to_list(correct_invoices("INV-HQ", "7"));
  // With the counter moved from 5 to 7, numbers 5 and 6 are never handed out and the next invoice
  // takes 7 itself, not 8.
  EXPECT_EQ(next_invoice_number(head_office_id_), format_document_number("INV-HQ", year_, 7));
  const auto entries = testing::audit_entries(engine(), "document_sequences");
  ASSERT_EQ(entries.size(), 1U);
  // The audit row carries no record id for a counter, so its key, year and branch are written
  // among the changes to tell which one was corrected.
  EXPECT_EQ(entries[0].record_id, 0);
  EXPECT_EQ(entries[0].action, "update");
  EXPECT_EQ(entries[0].user_id, owner_id_);
  // Changed fields hold the old and new value as a pair, while the identity fields hold a single
  // value. The prefix is absent because it was posted unchanged.
  EXPECT_EQ(entries[0].changes, (json{{"next_number", {5, 7}},
                                      {"key", "sales_invoice"},
                                      {"year", year_},
                                      {"branch_id", head_office_id_}}));
}

TEST_F(DocumentNumberingScreen, ACounterNeverMovesBackAndNoPrefixIsTakenTwiceForAKeyAndYear) {
  add_counter("sales_invoice", year_, head_office_id_, "INV-HQ", 5);
  add_counter("sales_invoice", year_, second_branch_id_, "INV-WDG", 3);
  add_counter("sales_invoice", year_, std::nullopt, "INV", 2);
  add_counter("sales_invoice", year_ - 1, second_branch_id_, "INV-OLD", 80);
  add_counter("receipt", year_, second_branch_id_, "RCT-WDG", 4);
  const std::string backwards = "The next number cannot be lower than 5";
  struct Case {
    std::string prefix;
    std::string next;
    std::string sentence;
  };
  // The stored next number is 5, so 4 is the nearest refused value. "inv-wdg" is compared after
  // upper-casing, and "INV" clashes with the business-wide counter although that one has no
  // branch. In the last case the prefix is free but the number is not, and the whole correction
  // must fail without storing INV-X.
  const std::vector<Case> refused = {
      {"INV-HQ", "3", backwards},
      {"INV-HQ", "4", backwards},
      {"INV-HQ", "0", backwards},
      {"INV-HQ", "-2", backwards},
      {"inv-wdg", "5", "Prefix INV-WDG is already used by another counter"},
      {"INV", "5", "Prefix INV is already used by another counter"},
      {"INV-X", "3", backwards},
  };
  for (const auto& c : refused) {
    const auto answer = correct_invoices(c.prefix, c.next);
    EXPECT_EQ(answer.status, 400) << c.prefix << " " << c.next;
    EXPECT_NE(testing::html_text(answer.body).find(c.sentence), std::string::npos) << answer.body;
    // The form comes back with the text as posted, "-2" included, and not with the stored 5.
    EXPECT_NE(answer.body.find("value=\"" + c.next + "\""), std::string::npos) << "the typed number is kept";
    const auto stored = head_office_invoices();
    EXPECT_EQ(stored.prefix, "INV-HQ");
    EXPECT_EQ(stored.next_number, 5);
  }
  EXPECT_TRUE(testing::audit_entries(engine(), "document_sequences").empty());

  // Another year's or another kind's prefix is no clash, nor is a gap.
  expect_back_to_list(correct_invoices("INV-OLD", "5"));
  expect_back_to_list(correct_invoices("RCT-WDG", "900"));
  EXPECT_EQ(head_office_invoices().prefix, "RCT-WDG");
  EXPECT_EQ(head_office_invoices().next_number, 900);
}

// A counter not used yet this year starts with its default prefix: taking that prefix for another counter of the
// same documents would have the two hand out the same numbers once the first one starts.
TEST_F(DocumentNumberingScreen, APrefixAnotherCounterWouldStartWithIsRefused) {
  add_counter("receipt", year_, head_office_id_, "RCT-HQ", 5);
  const auto correct_receipts = [&](const std::string& prefix) {
    return correct("receipt", year_, std::to_string(head_office_id_), prefix, "5");
  };
  // Neither prefix is stored anywhere. RCT-WDG is what the second branch's receipts would start
  // with and RCT what a business-wide receipt counter would, so the check has to work out the
  // prefixes of counters that do not exist yet.
  for (const std::string prefix : {"rct-wdg", "RCT"}) {
    const auto answer = correct_receipts(prefix);
    EXPECT_EQ(answer.status, 400) << prefix;
    EXPECT_NE(testing::html_text(answer.body).find("is already used by another counter"), std::string::npos)
        << answer.body;
  }
  EXPECT_EQ(counter("receipt", year_, head_office_id_)->prefix, "RCT-HQ");
  EXPECT_TRUE(testing::audit_entries(engine(), "document_sequences").empty());

  // MAIN is no branch's segment here, so no counter could start with this prefix and it is
  // accepted.
  expect_back_to_list(correct_receipts("RCT-MAIN"));
  EXPECT_EQ(counter("receipt", year_, head_office_id_)->prefix, "RCT-MAIN");
}

TEST_F(DocumentNumberingScreen, ABusinessWideCounterIsCorrectedWithAnEmptyBranch) {
  add_counter("employee", year_, std::nullopt, "EMP", 42);
  expect_back_to_list(correct("employee", year_, "", "STAFF", "50"));
  const auto stored = counter("employee", year_, std::nullopt).value();
  EXPECT_EQ(stored.prefix, "STAFF");
  EXPECT_EQ(stored.next_number, 50);
  const auto entries = testing::audit_entries(engine(), "document_sequences");
  ASSERT_EQ(entries.size(), 1U);
  // Both fields changed, so both appear as pairs. The branch is recorded as null and not left out,
  // which marks the counter as business-wide.
  EXPECT_EQ(entries[0].changes, (json{{"prefix", {"EMP", "STAFF"}},
                                      {"next_number", {42, 50}},
                                      {"key", "employee"},
                                      {"year", year_},
                                      {"branch_id", nullptr}}));
}

TEST_F(DocumentNumberingScreen, OnlyASettingsManagerReachesTheScreenAndMalformedNumbersAreRefused) {
  add_counter("sales_invoice", year_, head_office_id_, "INV-HQ", 5);
  // This role may manage branches, which shows that a neighbouring permission opens neither the
  // page nor the update.
  const auto clerk = signed_in(add_user("okello", "Okello", "", add_role("Branches", {"core.manage_branches"})));
  (void)clerk->get("/dashboard");
  EXPECT_EQ(clerk->get(kNumbering).status, 403);
  EXPECT_EQ(clerk->submit_form("/core/document-numbering/update", {{"key", "sales_invoice"},
                                                                   {"year", std::to_string(year_)},
                                                                   {"branch_id", std::to_string(head_office_id_)},
                                                                   {"prefix", "X"},
                                                                   {"next_number", "9"}})
                .status,
            403);
  // Text that is not a number is refused as malformed with 422, while "0" and "-2" are read as
  // numbers and refused by the counter's own rule with 400.
  EXPECT_EQ(correct_invoices("INV-HQ", "seven").status, 422);
  EXPECT_EQ(correct("sales_invoice", year_, std::to_string(head_office_id_), "INV-HQ", "").status, 422);
  EXPECT_EQ(head_office_invoices().next_number, 5);
}

}  // namespace
}  // namespace tavrio
