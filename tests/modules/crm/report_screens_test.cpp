// The sales and customer reports as the report screens run them for a signed-in owner: registered with their
// modules, scoped to the owner's business, and a report that needs a customer refusing in place of its results.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/base/clock.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs reports through the owner's web client with the date held at noon on 15 June 2026, the sale
// date of both invoices below.
class SalesReportScreens : public testing::ShopFixture {
 protected:
  void SetUp() override {
    // The fixed clock goes in before the shop is set up, so data dated during set-up falls on the
    // same day; tear-down removes it last for the same reason.
    set_clock(clock_);
    ShopFixture::SetUp();
    enable_modules({"sales", "crm", "reports"});
  }
  void TearDown() override {
    ShopFixture::TearDown();
    set_clock(nullptr);
  }

  // Submits no fields, so a report runs on its defaults. A wrong status is reported under the
  // report's key, but the page text is still returned.
  std::string run_text(const std::string& key) {
    const auto answer = owner_client().submit_form("/reports/" + key + "/run");
    EXPECT_EQ(answer.status, 200) << key;
    return testing::html_text(answer.body);
  }

  std::shared_ptr<FixedClock> clock_ =
      std::make_shared<FixedClock>(std::chrono::sys_days{2026y / std::chrono::June / 15} + 12h);
};

// Neither invoice has a customer, hence "Walk-in" for ours.
TEST_F(SalesReportScreens, TheOwnerRunsTheReportsOfTheOwnBusinessOnly) {
  (void)insert("INSERT INTO sales_invoices (business_id, branch_id, invoice_number, sale_date, total, balance_due) "
               "VALUES (?, ?, 'INV-OURS', '2026-06-15', 45000, 45000), (?, ?, 'INV-THEIRS', '2026-06-15', 9000, 9000)",
               business_id_, head_office_id_, other_business_id_, other_head_office_id_);
  EXPECT_EQ(owner_client().get("/reports/debtors_aging").status, 200) << "the rail's Overdue accounts";
  const auto debtors = run_text("debtors_aging");
  EXPECT_THAT(debtors, HasSubstr("INV-OURS"));
  EXPECT_THAT(debtors, HasSubstr("Walk-in"));
  EXPECT_THAT(debtors, Not(HasSubstr("INV-THEIRS")));

  const auto summary = run_text("daily_sales_summary");
  EXPECT_THAT(summary, HasSubstr("Total sales"));
  // Were the other business's 9,000 counted, the total would read 54,000.
  EXPECT_THAT(summary, HasSubstr("45,000")) ;
  // The refusal comes inside a 200 page, as run_text expects that status.
  EXPECT_THAT(run_text("customer_statement"), HasSubstr("Choose a customer for this report."));

  const auto home = testing::html_text(owner_client().get("/reports").body);
  for (const auto* name : {"Daily Sales Summary", "Price Override Log", "Debtors Aging", "Credit Limit Exceptions"}) {
    EXPECT_THAT(home, HasSubstr(name));
  }
}

}  // namespace
}  // namespace tavrio
