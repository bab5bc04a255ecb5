// The daily sales summary: what counts on a business day and what does not, its print lines and its PDF.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/modules/sales/daily_summary.hpp"
#include "tests/modules/sales/summary_fixture.hpp"
#include "tests/support/pdf_text.hpp"

namespace tavrio::sales {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Seeds a shop's invoices, payments, returns and drawings, asks daily_summary for the figures and
// checks them as numbers and as the user sees them. The same DailySummary goes to
// summary_print_lines, compared line by line, and to summary_pdf_bytes, whose bytes are turned
// back into text before they are searched. Sales follow the invoice's own date, while payments,
// returns, drawings and voids follow the instant they happened, so an invoice can be a void of
// today without being a sale of today. The cash expected in the till is cash received less cash
// refunds less cash drawings.
class DailySummaryTest : public SummaryFixture {
 protected:
  // Leaving the date out makes daily_summary take the business's current day, which the first test
  // pins to kToday. Without a branch the figures cover the whole business.
  DailySummary today(std::optional<std::int64_t> branch = std::nullopt) {
    return daily_summary(db(), kShop, std::nullopt, branch);
  }
};

// Flattens each payment method to one string, such as "cash Cash 50000 x1", so a single
// ElementsAre checks code, label, amount, count and order together. Amounts are plain digits here,
// unlike the grouped ones in the print lines.
std::vector<std::string> method_rows(const DailySummary& summary) {
  std::vector<std::string> rows;
  for (const auto& m : summary.by_payment_method) {
    rows.push_back(m.method + " " + m.label + " " + std::to_string(m.amount) + " x" + std::to_string(m.count));
  }
  return rows;
}

TEST_F(DailySummaryTest, AQuietDayGivesZerosAndEveryHeadingButTopProducts) {
  const auto summary = today();
  EXPECT_EQ(summary.date, kToday) << "the business's today";
  EXPECT_THAT(summary.by_payment_method, IsEmpty());
  EXPECT_THAT(summary.by_user, IsEmpty());
  EXPECT_THAT(summary.top_products, IsEmpty());
  // The two group headings stay with nothing under them, while the top products heading goes when
  // its list is empty. ElementsAre pins the whole sheet, so an added, missing or moved line fails
  // here.
  EXPECT_THAT(summary_print_lines(summary),
              ElementsAre("Date: 2026-06-15", "Invoices: 0", "Total sales: 0", "VAT collected: 0", "",
                          "By payment method:", "", "By user:", "", "Returns: 0 (0)", "Voids: 0 (0)", "",
                          "Cash received: 0", "Cash refunded: 0", "Owner's drawings: 0", "Transaction fees: 0",
                          "CASH EXPECTED IN TILL: 0"));
  const auto text = testing::pdf_text(summary_pdf_bytes(summary, "Kato Hardware"));
  EXPECT_THAT(text, HasSubstr("Cash expected in till"));
  EXPECT_THAT(text, Not(HasSubstr("Top products")));
}

TEST_F(DailySummaryTest, PaymentsReturnsDrawingsAndVoidsCountByTheInstantTheyHappened) {
  (void)invoice({.sale_date = "2026-06-10", .total = 80'000, .balance_due = 80'000});
  // Kampala's day: 21:00 UTC on the 14th up to 21:00 UTC on the 15th.
  payment("cash", 50'000, "2026-06-14 21:00:00");  // local midnight: a payment on the older credit invoice
  // The last microsecond of the day still counts. Timestamps come with and without a fraction, so
  // the day's bounds must hold for both forms. The 500 is a fee, reported apart and not taken off
  // the 20,000.
  payment("momo", 20'000, "2026-06-15 20:59:59.999999", 500);
  payment("voucher", 7'000, "2026-06-15 10:00:00.000000");
  payment("cash", 9'000, "2026-06-14 20:59:59");  // the evening before
  payment("cash", 4'000, "2026-06-15 21:00:00");  // the next day
  // A voided payment counts nowhere, hence no card row below.
  payment("card", 3'000, "2026-06-15 10:00:00", 0, accounting::kBranch, /*voided=*/true);
  (void)invoice({.sale_date = "2026-06-14", .total = 30'000, .voided_at = "2026-06-15 08:00:00.000000"});
  (void)invoice({.sale_date = "2026-06-15", .total = 12'000, .voided_at = "2026-06-15 09:00:00"});
  (void)invoice({.sale_date = "2026-06-15", .total = 1'000, .voided_at = "2026-06-14 20:00:00"});
  sales_return(6'000, "cash", "2026-06-15 11:00:00");
  sales_return(2'500, "credit_note", "2026-06-15 11:00:00");
  drawing(10'000, "cash", "2026-06-15 12:00:00");
  drawing(99'000, "momo", "2026-06-15 12:00:00");

  const auto summary = today();
  EXPECT_EQ(summary.total_sales, 0) << "payments on older invoices, and voided invoices, are no sales";
  EXPECT_EQ(summary.invoice_count, 0);
  // A method without a display name shows its code twice, as voucher does. Had the payment just
  // before or just after the day slipped in, cash would read 59,000 or 54,000 with a count of two.
  EXPECT_THAT(method_rows(summary),
              ElementsAre("cash Cash 50000 x1", "momo MTN MoMo 20000 x1", "voucher voucher 7000 x1"));
  EXPECT_EQ(summary.cash_received, 50'000);
  EXPECT_EQ(summary.transaction_fees, 500);
  EXPECT_EQ(summary.voids_count, 2) << "yesterday's invoice voided today and today's voided today";
  // 30,000 dated the 14th plus 12,000 dated the 15th. The invoice for 1,000 is dated today but was
  // voided before the day began, so it is neither a sale nor a void of today.
  EXPECT_EQ(summary.voids_amount, 42'000);
  EXPECT_EQ(summary.returns_count, 2);
  EXPECT_EQ(summary.returns_amount, 8'500);
  // The return of 2,500 was settled by credit note, so it counts among the returns but takes no
  // cash out of the till.
  EXPECT_EQ(summary.cash_refunded, 6'000);
  EXPECT_EQ(summary.owner_drawings, 10'000) << "only cash drawings";
  // 50,000 received less 6,000 refunded less 10,000 drawn. Mobile money, the voucher, the fee and
  // the momo drawing leave the till alone.
  EXPECT_EQ(summary.cash_expected_in_till, 34'000);
}

TEST_F(DailySummaryTest, RefundsAndDrawingsAboveTakingsLeaveANegativeTill) {
  payment("cash", 5'000, "2026-06-15 09:00:00");
  sales_return(4'000, "cash", "2026-06-15 10:00:00");
  drawing(1'234'000, "cash", "2026-06-15 11:00:00");
  const auto summary = today();
  // 5,000 less 4,000 less 1,234,000: the figure is not cut off at zero.
  EXPECT_EQ(summary.cash_expected_in_till, -1'233'000);
  EXPECT_THAT(summary_print_lines(summary), ::testing::Contains("CASH EXPECTED IN TILL: -1,233,000"));
  const auto text = testing::pdf_text(summary_pdf_bytes(summary, "Kato Hardware"));
  EXPECT_THAT(text, HasSubstr("-1,234,000")) << "drawings after a minus sign";
  EXPECT_THAT(text, HasSubstr("-1,233,000"));
}

TEST_F(DailySummaryTest, ListsTheTenLargestProductsWithNamesSharedAcrossProductsInOneRow) {
  // The items below add up to 86,000, not to this total, so the sales figure has to come from the
  // invoice and the product amounts from its items.
  const auto sale = invoice({.total = 1'234'567, .vat = 188'323});
  for (int n = 1; n <= 11; ++n) item(sale, "Product " + std::to_string(n), "1.000", n * 1'000);
  item(sale, "Product 1", "0.500", 20'000);  // another product under a name already sold: one row
  (void)invoice({.total = 0, .user_id = std::nullopt});
  const auto summary = today();
  // Product 1 leads with 1,000 plus 20,000, and Products 11 down to 3 fill the other nine places.
  // Rows must be merged by name before the cut to ten, or the two sales of Product 1 would be
  // ranked apart.
  ASSERT_EQ(summary.top_products.size(), 10U);
  EXPECT_EQ(summary.top_products.front().product_name, "Product 1");
  EXPECT_EQ(summary.top_products.front().quantity, "1.500");
  EXPECT_EQ(summary.top_products.front().amount, 21'000);
  EXPECT_EQ(summary.top_products.back().product_name, "Product 3") << "Product 2 is the eleventh";
  ASSERT_EQ(summary.by_user.size(), 2U);
  EXPECT_EQ(summary.by_user[1].user_name, "Unknown") << "an invoice without a seller forms its own group";

  const auto lines = summary_print_lines(summary);
  EXPECT_THAT(std::vector(lines.begin(), lines.begin() + 4),
              ElementsAre("Date: 2026-06-15", "Invoices: 2", "Total sales: 1,234,567", "VAT collected: 188,323"));
  // With no payments, the method heading and its blank line take positions 5 and 6, so the
  // sellers' section begins at 7.
  EXPECT_THAT(std::vector(lines.begin() + 7, lines.begin() + 10),
              ElementsAre("By user:", "  Grace Kato: 1,234,567 (1)", "  Unknown: 0 (1)"));
  ASSERT_GE(lines.size(), 12U);
  // A blank line, the heading and ten products make twelve lines, so counting from the end finds
  // where this last section starts.
  EXPECT_THAT(std::vector(lines.end() - 12, lines.end() - 8),
              ElementsAre("", "Top products:", "  Product 1: 1.500 = 21,000", "  Product 11: 1.000 = 11,000"));
  EXPECT_EQ(lines.back(), "  Product 3: 1.000 = 3,000");
}

TEST_F(DailySummaryTest, ABranchLeavesOutEverythingOfTheOtherBranches) {
  const auto here = invoice({.total = 10'000});
  item(here, "Nails", "1.000", 10'000);
  payment("cash", 10'000, "2026-06-15 09:00:00");
  const auto there = invoice({.total = 70'000, .branch_id = kSecondBranch});
  item(there, "Cement", "2.000", 70'000);
  payment("cash", 70'000, "2026-06-15 09:00:00", 0, kSecondBranch);
  (void)invoice({.sale_date = "2026-06-01", .total = 5'000, .branch_id = kSecondBranch,
                 .voided_at = "2026-06-15 09:00:00"});
  sales_return(3'000, "cash", "2026-06-15 10:00:00", kSecondBranch);
  drawing(2'000, "cash", "2026-06-15 11:00:00", kSecondBranch);

  const auto head_office = today(accounting::kBranch);
  EXPECT_EQ(head_office.total_sales, 10'000);
  EXPECT_THAT(method_rows(head_office), ElementsAre("cash Cash 10000 x1"));
  EXPECT_EQ(head_office.cash_expected_in_till, 10'000);
  // Counts cannot be negative, so a sum of zero means both are zero.
  EXPECT_EQ(head_office.voids_count + head_office.returns_count, 0);
  ASSERT_EQ(head_office.top_products.size(), 1U);
  EXPECT_EQ(head_office.top_products[0].product_name, "Nails");

  const auto whole = today();
  EXPECT_EQ(whole.total_sales, 80'000);
  // 10,000 and 70,000 received, less the second branch's refund of 3,000 and drawing of 2,000.
  EXPECT_EQ(whole.cash_expected_in_till, 75'000);
  EXPECT_EQ(whole.voids_count, 1);
  EXPECT_EQ(whole.top_products.size(), 2U);
  EXPECT_EQ(daily_summary(db(), kOtherShop).total_sales, 0) << "another business sees none of it";
}

TEST_F(DailySummaryTest, ThePdfHoldsTheHeadingAndTheSectionsInOrder) {
  const auto sale = invoice({.total = 25'000, .vat = 3'814});
  item(sale, "Paint 4L", "1.000", 25'000);
  payment("airtel", 25'000, "2026-06-15 09:00:00");
  // The name mixes characters the PDF keeps, the long dash and the accented e, with one that must
  // come out as a question mark.
  const auto pdf = summary_pdf_bytes(today(), "Kato Hardware \xe2\x80\x94 Caf\xc3\xa9 \xe4\xb8\xad");
  // A reverse search from position 0 can match only at the very start, so this is a prefix check.
  ASSERT_EQ(pdf.rfind("%PDF-", 0), 0U);
  const auto text = testing::pdf_text(pdf);
  std::size_t at = 0;
  for (const auto* expected : {"Daily Sales Summary", "Kato Hardware \xe2\x80\x94 Caf\xc3\xa9 ? - 2026-06-15", "Overview",
                               "Invoices", "Total sales", "25,000", "VAT collected", "3,814", "By payment method",
                               "Airtel Money (1)", "By user", "Grace Kato (1)", "Returns and voids", "Returns (0)",
                               "Voids (0)", "Cash expected in till", "Cash received", "Cash refunded", "Owner's drawings",
                               "Cash expected in till", "Top products", "Paint 4L (qty 1.000)"}) {
    const auto found = text.find(expected, at);
    ASSERT_NE(found, std::string::npos) << expected << " after position " << at << " in\n" << text;
    // Searching on from behind the last match enforces the order. It also makes the second "Cash
    // expected in till" a separate row after the drawings instead of the section heading found
    // again.
    at = found + std::string(expected).size();
  }
  EXPECT_THAT(text, Not(HasSubstr("Transaction fees"))) << "only the print lines carry the fees";
}

}  // namespace
}  // namespace tavrio::sales
