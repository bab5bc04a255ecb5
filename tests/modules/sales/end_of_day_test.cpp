// The end-of-day till close: where a window starts in the business's day, what it counts, the variance entry, and
// the refusals of a negative count and of a count typed against a window that has moved, and its agreement with
// the day's summary.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/modules/accounting/expenses.hpp"
#include "app/modules/sales/after_sale.hpp"
#include "app/modules/sales/daily_summary.hpp"
#include "app/modules/sales/end_of_day.hpp"
#include "app/modules/sales/takings.hpp"
#include "tests/modules/sales/sale_fixture.hpp"

namespace tavrio::sales {
namespace {

using accounting::SystemAccount;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Tests the till close below the screens, calling the sales functions on the fixture's database
// with explicit UTC instants, so no clock has to be moved. Payments and invoices are inserted with
// chosen timestamps, or a whole day of trade is made through the real sale, refund and drawing
// calls; close_at then closes the window up to an instant. The results are checked in the returned
// close, the stored row and the journal lines. Closes at one branch form a chain, each window
// starting where the last one of that day ended, so the order of closes within a test matters.
UtcTime at(const std::string& stored) { return parse_utc(stored).value(); }

class TillCloseTest : public SaleFixture {
 protected:
  // Inserts the payment row directly, with no sale behind it, so a test can place it to the
  // microsecond on either side of a window's edge. A voided payment is voided at the instant it
  // was received.
  void pay(const std::string& method, Money amount, const std::string& received_at,
           std::int64_t branch = kBranch, bool voided = false, std::int64_t business = kShop) {
    db().execute("INSERT INTO payments (business_id, branch_id, payment_method, amount, received_at, voided_at) "
                 "VALUES (?, ?, ?, ?, ?, ?)",
                 business, branch, method, amount, received_at,
                 voided ? std::optional<std::string>(received_at) : std::nullopt);
  }

  // The sale date stays 15 June whatever the timestamps say, so created_at and voided_at are what
  // a test varies.
  void invoice_made(const std::string& created_at, const std::optional<std::string>& voided_at = std::nullopt) {
    db().execute("INSERT INTO sales_invoices (business_id, branch_id, sale_date, created_at, voided_at) "
                 "VALUES (?, ?, '2026-06-15', ?, ?)",
                 kShop, kBranch, created_at, voided_at);
  }

  // A close at the head office at the instant.
  TillClose close_at(const std::string& instant, Money counted, std::optional<std::string> notes = std::nullopt) {
    // No shown window start is passed, so several closes in a row are not refused for a window
    // that has moved.
    return close_till(db(), {.business_id = kShop, .branch_id = kBranch, .counted_cash = counted, .notes = notes},
                      grace(), at(instant));
  }

  // A snapshot of the closes, the number of till-close entries and the next document number.
  // Comparing it before and after a refusal shows that nothing was written and that no close
  // number was used up.
  std::string saved_closes() {
    return db()
               .scalar_text("SELECT group_concat(close_number || ' ' || opened_at || '..' || closed_at, '; ') "
                            "FROM till_closes")
               .value_or("none") +
           " entries=" + std::to_string(count("journal_entries WHERE source_type = 'till_close'")) +
           " counter=" + db().scalar_text("SELECT group_concat(next_number) FROM document_sequences "
                                          "WHERE key = 'till_close'")
                             .value_or("none");
  }

  // An owner's drawing at the head office at noon, the fixture's now.
  void draw(Money amount, const std::string& method, std::int64_t branch = kBranch) {
    (void)accounting::record_drawing(
        db(), kShop, {.branch_id = branch, .amount = amount, .reason = "School fees", .payment_method = method},
        grace());
  }

  // At noon: 20 soaps sold for 100,000 in cash and one for 5,000 by mobile money, a sale voided, a soap refunded
  // in cash and one as a credit note, and the owner's drawings of 12,000 in cash and 9,000 by mobile money.
  void a_day_of_trade() {
    set_business(false);
    const auto soap = add_product({.name = "Soap", .price = 5'000});
    const auto sale = sell({.cart = {line(soap, "20")}, .payments = {tender("cash", 100'000)}});
    (void)sell({.cart = {line(soap, "1")}, .payments = {tender("momo", 5'000)}});
    // A voided sale must add nothing to the cash received, which stays at 100,000 for the day.
    const auto voided = sell({.cart = {line(soap, "1")}, .payments = {tender("cash", 5'000)}});
    (void)void_sale(db(), voided.id, "Rang up twice", grace());
    const auto line_id = invoice_items(db(), sale.id).front().id;
    // Both refunds are of 5,000, but only the cash one leaves the drawer: the refund total is
    // 10,000 and the cash refunded 5,000. With the cash drawing below, 100,000 - 5,000 - 12,000
    // leaves 83,000 expected.
    for (const auto* method : {"cash", "credit_note"}) {
      (void)create_return(db(), sale.id,
                          {{.invoice_item_id = line_id, .product_id = soap, .quantity = dec("1"), .unit_price = 5'000}},
                          method, grace());
    }
    draw(12'000, "cash");
    draw(9'000, "momo");
  }

  // Fixes the exception type at ValueError, so a test passes only the call and compares the
  // sentence it was refused with.
  template <class Call>
  std::string refusal(Call call) {
    return accounting::refusal_sentence<ValueError>(call);
  }
};

TEST_F(TillCloseTest, AWindowStartsAtTheBusinessDaysStartOrAtItsLastCloseThatDay) {
  // Kampala is three hours ahead: its 15 June begins at 21:00 UTC on the 14th.
  const auto day_start = at("2026-06-14 21:00:00");
  EXPECT_EQ(window_start(db(), kBranch, at("2026-06-15 12:00:00")), day_start);

  // Yesterday's close at 20:00 local time is not today's.
  (void)close_at("2026-06-14 17:00:00", 0);
  // 17:00 UTC on the 14th is before this day's start, so the day's start wins over the last close.
  // The hours between that close and midnight fall in neither window.
  EXPECT_EQ(window_start(db(), kBranch, at("2026-06-15 12:00:00")), day_start);
  EXPECT_EQ(expected_takings(db(), kShop, kBranch, at("2026-06-15 12:00:00")).opened_at, day_start);

  const auto first = close_at("2026-06-15 09:00:00", 0);
  EXPECT_EQ(first.opened_at, "2026-06-14 21:00:00.000000");
  // This close lies within the same local day, so the window now starts at its instant instead of
  // at midnight.
  EXPECT_EQ(window_start(db(), kBranch, at("2026-06-15 12:00:00")), at("2026-06-15 09:00:00"));
  const auto second = close_at("2026-06-15 12:00:00", 0);
  // One window opens exactly where the last one closed, which leaves neither a gap nor an overlap.
  EXPECT_EQ(second.opened_at, first.closed_at);
  EXPECT_EQ(last_close(db(), kBranch)->id, second.id);

  // Another branch keeps its own chain.
  EXPECT_EQ(window_start(db(), kSecondBranch, at("2026-06-15 12:00:00")), day_start);
}

TEST_F(TillCloseTest, TheTakingsAreTheBranchsOwnWithinTheWindow) {
  pay("cash", 1'000, "2026-06-14 20:59:59.999999");  // yesterday, never closed
  // Exactly local midnight, one microsecond after the payment above: the start of a window belongs
  // to it.
  pay("cash", 20'000, "2026-06-14 21:00:00.000000");
  pay("momo", 7'000, "2026-06-15 08:00:00.000000");
  pay("cash", 5'000, "2026-06-15 10:00:00.000000");
  pay("cash", 900, "2026-06-15 10:00:00.000000", kBranch, /*voided=*/true);
  pay("cash", 800, "2026-06-15 10:00:00.000000", kSecondBranch);
  pay("cash", 700, "2026-06-15 10:00:00.000000", kBranch, false, kOtherShop);
  pay("cash", 600, "2026-06-15 12:00:00.000000");  // the instant of the count belongs to the next window
  invoice_made("2026-06-15 08:00:00.000000");
  invoice_made("2026-06-15 08:30:00.000000", "2026-06-15 09:00:00.000000");  // made and voided today
  invoice_made("2026-06-14 10:00:00.000000", "2026-06-15 09:30:00.000000");  // made yesterday, voided today

  const auto takings = expected_takings(db(), kShop, kBranch, at("2026-06-15 12:00:00"));
  // Cash is 20,000 + 5,000. The 1,000 is too early, the 900 voided, the 800 another branch's, the
  // 700 another business's and the 600 too late. The amounts differ, so a wrong total points to
  // the row that slipped in.
  EXPECT_EQ(takings.by_method, (TakingsByMethod{{"cash", 25'000}, {"momo", 7'000}}));
  EXPECT_EQ(takings.expected_cash(), 25'000);
  EXPECT_EQ(takings.total(), 32'000);
  // Of the three invoices only the one from 08:00 still stands; one made and voided in the window
  // is not a sale.
  EXPECT_EQ(takings.sale_count, 1);
  // Voids go by when they were voided, so the sale made the day before counts here too.
  EXPECT_EQ(takings.void_count, 2);
}

TEST_F(TillCloseTest, APaymentStampedAtACloseIsCountedOnce) {
  // The payment and the first close share one instant. A window includes its start and excludes
  // its end, so the first expects 0 and the second, from 09:00 to 12:00, takes the 10,000.
  pay("cash", 10'000, "2026-06-15 09:00:00.000000");
  const auto first = close_at("2026-06-15 09:00:00", 0);
  const auto second = close_at("2026-06-15 12:00:00", 10'000);
  EXPECT_EQ(first.expected_cash, 0);
  EXPECT_EQ(second.expected_cash, 10'000);
  EXPECT_EQ(second.variance, 0);
}

// One count against an expected 100,000. The variance is counted less expected, so a shortage is
// negative; the description stays empty for an exact count, which has no entry to describe.
struct VarianceCase {
  Money counted;
  Money variance;
  bool shortage;
  std::string description;
};

TEST_F(TillCloseTest, ADifferenceIsPostedAgainstCashOverAndShortAndAnExactCountPostsNothing) {
  const auto cash = account(SystemAccount::CASH);
  const auto over_short = account(SystemAccount::CASH_OVER_SHORT);
  const std::vector<VarianceCase> cases = {
      {95'000, -5'000, true, "Till close EOD-HQ-2026-0001: shortage of 5,000 UGX"},
      {100'500, 500, false, "Till close EOD-HQ-2026-0002: surplus of 500 UGX"},
      {100'000, 0, false, ""},
  };
  // Each case has its own hour: payments at 09:00 are closed at 09:30, and the next come at 10:00,
  // after that close. So every window holds 100,000 in cash, and the closes are numbered in the
  // order of the cases.
  int hour = 9;
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.counted);
    const auto start = fmt::format("2026-06-15 {:02}:00:00.000000", hour);
    pay("cash", 60'000, start);
    pay("cash", 40'000, start);
    pay("momo", 40'000, start);  // listed, never compared
    // The hour moves on inside this call, so the exact count, which leaves the loop body early,
    // advances it as well.
    const auto close = close_at(fmt::format("2026-06-15 {:02}:30:00", hour++), expected.counted);
    EXPECT_EQ(close.expected_cash, 100'000);
    EXPECT_EQ(close.variance, expected.variance);
    if (expected.variance == 0) {
      EXPECT_FALSE(close.journal_entry_id);
      EXPECT_THAT(entries_of("till_close", close.id), IsEmpty());
      continue;
    }
    // Journal lines carry positive amounts; the direction shows in which account is debited.
    const auto amount = expected.variance < 0 ? -expected.variance : expected.variance;
    const auto text = expected.shortage ? "Cash shortage at till close" : "Cash surplus at till close";
    // Missing cash is debited to over and short and credited to cash, which brings the cash
    // account down to what was counted. A surplus swaps the two.
    const auto debit = expected.shortage ? over_short : cash;
    const auto credit = expected.shortage ? cash : over_short;
    EXPECT_THAT(entries_of("till_close", close.id),
                ElementsAre(PostedLine{debit, amount, 0, text}, PostedLine{credit, 0, amount, text}));
    EXPECT_EQ(db().scalar_text("SELECT description || ' ' || entry_date FROM journal_entries WHERE id = ?",
                               close.journal_entry_id.value()),
              expected.description + " 2026-06-15");
    // The link runs both ways: the entry is found by the close's id, and the close's row keeps the
    // entry's id.
    EXPECT_EQ(db().scalar_int64("SELECT journal_entry_id FROM till_closes WHERE id = ?", close.id),
              close.journal_entry_id);
  }
}

// With no cash payment the methods have no cash key at all, and the expected cash must come out as
// 0, so the whole 2,000 counted is surplus.
TEST_F(TillCloseTest, AWindowOfMobileMoneyOnlyMakesAnyCountASurplus) {
  pay("momo", 30'000, "2026-06-15 08:00:00.000000");
  const auto close = close_at("2026-06-15 12:00:00", 2'000);
  EXPECT_EQ(close.expected_by_method, (TakingsByMethod{{"momo", 30'000}}));
  EXPECT_EQ(close.expected_cash, 0);
  EXPECT_EQ(close.variance, 2'000);
  // The stored methods are JSON keyed by method code, with amounts as plain numbers.
  EXPECT_EQ(db().scalar_text("SELECT expected_by_method FROM till_closes WHERE id = ?", close.id), R"({"momo":30000})");
}

TEST_F(TillCloseTest, CashRefundsAndCashDrawingsAtTheBranchComeOffTheExpectedCash) {
  a_day_of_trade();
  // This payment and the drawing below fall inside the window in time, so only their branch keeps
  // them out. If either leaked in, the expected cash would be 83,700 or 80,000.
  pay("cash", 700, "2026-06-15 12:30:00.000000", kSecondBranch);
  draw(3'000, "cash", kSecondBranch);  // another branch's drawer

  const auto close = close_at("2026-06-15 13:00:00", 83'000);
  EXPECT_EQ(close.cash, (TillCash{.received = 100'000, .refunded = 5'000, .drawings = 12'000}));
  EXPECT_EQ(close.expected_cash, 83'000);
  EXPECT_EQ(close.refund_total, 10'000) << "refunds of every method are listed";
  EXPECT_EQ(close.variance, 0);
  EXPECT_FALSE(close.journal_entry_id);
  EXPECT_THAT(entries_of("till_close", close.id), IsEmpty());
  // Reads the close back from the database, since the returned object alone would not show that
  // the figures were saved.
  EXPECT_EQ(find_till_close(db(), kShop, close.id)->cash, close.cash) << "the three figures are stored";
}

TEST_F(TillCloseTest, TheCloseOfAOneCloseDayAgreesWithTheDaysSummary) {
  a_day_of_trade();
  // 20:59:59 UTC is 23:59:59 in Kampala. As the day's only close, its window runs from local
  // midnight almost to the next, so it covers the same trade as the summary.
  const auto close = close_at("2026-06-15 20:59:59", 80'000);
  const auto summary = daily_summary(db(), kShop, kToday, kBranch);
  EXPECT_EQ(close.cash.received, summary.cash_received);
  EXPECT_EQ(close.cash.refunded, summary.cash_refunded);
  // The summary's owner drawings agree with the cash ones, 12,000, so the 9,000 by mobile money is
  // in neither figure.
  EXPECT_EQ(close.cash.drawings, summary.owner_drawings);
  EXPECT_EQ(close.expected_cash, summary.cash_expected_in_till);
  EXPECT_EQ(close.refund_total, summary.returns_amount);
  EXPECT_EQ(close.void_count, summary.voids_count);
  // The summary gives a list and the close a map; copying the list into a map compares the amounts
  // whatever their order.
  TakingsByMethod summary_methods;
  for (const auto& method : summary.by_payment_method) summary_methods[method.method] = method.amount;
  EXPECT_EQ(close.expected_by_method, summary_methods);
  EXPECT_EQ(close.variance, 80'000 - 83'000);
}

TEST_F(TillCloseTest, ACountOfNothingIsAcceptedBlankNotesAreNoneAndANegativeCountIsRefused) {
  // Notes of only spaces and tabs are stored as null, not as an empty string.
  const auto empty = close_at("2026-06-15 09:00:00", 0, " \t ");
  EXPECT_EQ(empty.counted_cash, 0);
  EXPECT_EQ(db().scalar_text("SELECT COALESCE(notes, 'null') || ' ' || base_amount FROM till_closes WHERE id = ?",
                             empty.id),
            "null 0");
  // The spaces around the notes are trimmed before they are stored.
  const auto noted = close_at("2026-06-15 10:00:00", 1'500, "  float left in  ");
  EXPECT_EQ(db().scalar_text("SELECT notes || ' ' || base_amount FROM till_closes WHERE id = ?", noted.id),
            "float left in 1500");

  // Taken after the two accepted closes, so any row, entry or number left by the refused one would
  // show as a difference.
  const auto before = saved_closes();
  EXPECT_EQ(refusal([&] { (void)close_at("2026-06-15 11:00:00", -1); }), "The counted cash cannot be negative.");
  EXPECT_EQ(saved_closes(), before);
}

TEST_F(TillCloseTest, ACountTypedAgainstAWindowThatMovedSinceIsRefused) {
  // The start a page opened at 11:00 local time would carry: midnight, as nothing has been closed
  // yet that day.
  const auto shown = expected_takings(db(), kShop, kBranch, at("2026-06-15 08:00:00")).opened_at;
  pay("cash", 50'000, "2026-06-15 08:30:00.000000");
  // A colleague closes first.
  (void)close_till(db(), {.business_id = kShop, .branch_id = kBranch, .counted_cash = 50'000,
                          .shown_window_start = shown},
                   grace(), at("2026-06-15 09:00:00"));
  const auto before = saved_closes();
  // The second count still names midnight as its start, but the window now begins at 09:00 UTC,
  // 12:00 local. Without the refusal, the same 50,000 would be counted against an empty window and
  // posted as a surplus.
  EXPECT_EQ(refusal([&] {
              (void)close_till(db(), {.business_id = kShop, .branch_id = kBranch, .counted_cash = 50'000,
                                      .shown_window_start = shown},
                               grace(), at("2026-06-15 09:05:00"));
            }),
            "This till was closed at 12:00 since you opened this page; count again.");
  EXPECT_EQ(saved_closes(), before);
}

TEST_F(TillCloseTest, TheMethodsAreListedLargestFirstWithTheirLabels) {
  // Airtel and cash tie at 500 and are ordered by code. A code without a label of its own, here
  // voucher, is shown as it stands.
  const auto rows = method_rows({{"airtel", 500}, {"bank", 9'000}, {"cash", 500}, {"voucher", 700}});
  std::vector<std::string> shown;
  for (const auto& row : rows) shown.push_back(fmt::format("{} {} {}", row.method, row.label, row.amount));
  EXPECT_THAT(shown, ElementsAre("bank Bank 9000", "voucher voucher 700", "airtel Airtel Money 500", "cash Cash 500"));
}

TEST_F(TillCloseTest, AWindowsMethodsComeLargestFirstThenByCodeWithTheirCountsAndFees) {
  pay("momo", 500, "2026-06-15 08:00:00.000000");
  pay("cash", 300, "2026-06-15 08:10:00.000000");
  pay("cash", 200, "2026-06-15 08:20:00.000000");
  pay("bank", 9'000, "2026-06-15 08:30:00.000000");
  pay("airtel", 500, "2026-06-15 08:40:00.000000");
  // Only the mobile money payment gets a fee. The fee is totalled apart from the takings, so momo
  // still shows 500 below.
  db().execute("UPDATE payments SET transaction_fee = 40 WHERE payment_method = 'momo'");

  const auto window = takings_between(db(), {.business_id = kShop,
                                             .branch_id = kBranch,
                                             .from = at("2026-06-15 00:00:00"),
                                             .before = at("2026-06-15 12:00:00")});
  std::vector<std::string> shown;
  for (const auto& method : window.by_method) {
    shown.push_back(fmt::format("{} {} {}", method.method, method.amount, method.count));
  }
  // The two cash payments of 300 and 200 merge into 500 with a count of 2. That ties with airtel
  // and momo, and the code settles the order.
  EXPECT_THAT(shown, ElementsAre("bank 9000 1", "airtel 500 1", "cash 500 2", "momo 500 1"));
  EXPECT_EQ(window.transaction_fees, 40);
  EXPECT_EQ(window.cash, (TillCash{.received = 500}));
  EXPECT_EQ(window.returns_count, 0);
  EXPECT_EQ(window.voids_count, 0);
}

TEST_F(TillCloseTest, ClosesAreFoundWithinTheirBusinessNewestFirst) {
  const auto first = close_at("2026-06-15 09:00:00", 0);
  const auto second = close_at("2026-06-15 10:00:00", 0);
  // The other business needs a branch of its own to close, and the branch code MB turns up in its
  // close number below.
  db().execute("INSERT INTO branches (id, business_id, branch_code, branch_name) VALUES (3, 2, 'MB', 'Mbale')");
  const auto elsewhere = close_till(db(), {.business_id = kOtherShop, .branch_id = 3, .counted_cash = 0}, grace(),
                                    at("2026-06-15 11:00:00"));

  std::vector<std::int64_t> ids;
  for (const auto& close : recent_closes(db(), kShop)) ids.push_back(close.id);
  EXPECT_THAT(ids, ElementsAre(second.id, first.id));
  EXPECT_THAT(recent_closes(db(), kShop, kSecondBranch), IsEmpty());
  // The last argument limits how many closes are returned; two exist here.
  EXPECT_EQ(recent_closes(db(), kShop, kBranch, 1).size(), 1U);
  EXPECT_TRUE(find_till_close(db(), kShop, first.id));
  // The id exists, but under another business, so the lookup finds nothing rather than that
  // business's close.
  EXPECT_FALSE(find_till_close(db(), kShop, elsewhere.id));
  // Numbering starts at 0001 here although the first shop has already made two closes, so the
  // shops do not share a counter.
  EXPECT_EQ(find_till_close(db(), kOtherShop, elsewhere.id)->close_number, "EOD-MB-2026-0001");
}

}  // namespace
}  // namespace tavrio::sales
