// A customer weighed up from the sales records: the statement's business-local days, the list's grouped balances
// and the timeline gathered from every source, over a real database in Kampala time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.hpp"
#include "app/config.hpp"
#include "app/db/rows.hpp"
#include "app/modules/crm/balance.hpp"
#include "app/modules/crm/timeline.hpp"
#include "tests/modules/crm/crm_fixture.hpp"

namespace tavrio::crm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

using namespace std::chrono_literals;

// The tests pass these as the first and last day of a range, and both days belong to it.
constexpr std::chrono::year_month_day kMarch1{std::chrono::year{2025}, std::chrono::March, std::chrono::day{1}};
constexpr std::chrono::year_month_day kMarch31{std::chrono::year{2025}, std::chrono::March, std::chrono::day{31}};

// The helpers insert rows straight into the tables, so nothing keeps them in step: add_payment
// leaves the balance of its invoice as it was, and a test states each figure it relies on. Rows go
// to customer_ unless another customer is passed.
class StatementAndTimeline : public CrmFixture {
 protected:
  void SetUp() override {
    CrmFixture::SetUp();
    customer_ = add_customer("Acme Traders", "+256772123456");
  }

  // The defaults describe a fully paid invoice of 10,000, so a test names only what matters to it.
  // Designated initializers must follow the order of these fields, so moving a field breaks the
  // calls that name it.
  struct Invoice {
    std::string number;
    std::string sale_date;
    Money total = 10'000;
    Money balance_due = 0;
    std::string status = "paid";
    std::optional<std::string> created_at = std::nullopt;
    bool voided = false;
  };
  // The amount paid is worked out from the other two figures: a total of 30,000 with 20,000 due is
  // stored as 10,000 paid. Only the total and the balance need to be given, and they can't
  // disagree with it.
  std::int64_t add_invoice(const Invoice& invoice, std::optional<std::int64_t> customer = std::nullopt) {
    // A missing created_at becomes the database's current time through COALESCE. Tests that check
    // the order or the time of events therefore pass one. A voided invoice gets a fixed voided_at,
    // any other gets NULL.
    db().execute("INSERT INTO sales_invoices (business_id, customer_id, invoice_number, sale_date, total, amount_paid, "
                 "balance_due, payment_status, created_at, voided_at) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, COALESCE(?, CURRENT_TIMESTAMP), ?)",
                 kShop, customer.value_or(customer_), invoice.number, invoice.sale_date, invoice.total,
                 invoice.total - invoice.balance_due, invoice.balance_due, invoice.status, invoice.created_at,
                 invoice.voided ? std::optional<std::string>("2025-03-20 10:00:00") : std::nullopt);
    // This is the id of the session's latest insert, so it has to be read before another row is
    // added. A customer created in the call's own arguments does no harm, as arguments are
    // evaluated before the body runs.
    return db().last_insert_rowid();
  }

  struct Payment {
    std::string number;
    std::optional<std::string> received_at;
    bool voided = false;
    std::optional<std::int64_t> invoice_id = std::nullopt;
  };
  // Each payment is 5,000 in cash, which is where the amount and the detail "cash" expected in the
  // timeline come from. Without an invoice_id the payment stands alone.
  std::int64_t add_payment(const Payment& payment, std::optional<std::int64_t> customer = std::nullopt) {
    db().execute("INSERT INTO payments (business_id, customer_id, invoice_id, payment_number, payment_method, amount, "
                 "received_at, voided_at) VALUES (?, ?, ?, ?, 'cash', 5000, ?, ?)",
                 kShop, customer.value_or(customer_), payment.invoice_id, payment.number, payment.received_at,
                 payment.voided ? std::optional<std::string>("2025-03-20 10:00:00") : std::nullopt);
    return db().last_insert_rowid();
  }

  std::vector<std::string> statement_payments(std::chrono::year_month_day from, std::chrono::year_month_day to) {
    std::vector<std::string> numbers;
    // The loop binds to a data member of the returned statement, which keeps the whole temporary
    // alive until the loop ends. A function returning a reference in its place would not give that
    // guarantee before C++23.
    for (const auto& payment : customer_statement(db(), customer_, from, to).payments) {
      numbers.push_back(payment.payment_number.value_or(""));
    }
    return numbers;
  }

  // Keeps the order of the events, so a test can compare order and content in one check.
  std::vector<std::string> titles(const std::vector<TimelineEvent>& events) {
    std::vector<std::string> found;
    for (const auto& event : events) found.push_back(event.title);
    return found;
  }

  std::int64_t customer_ = 0;
};

// ---- The statement ----------------------------------------------------------------------------------------------

TEST_F(StatementAndTimeline, AStatementListsTheInvoicesOfItsSaleDatesLeavingVoidedOnesOut) {
  // February 28 and April 1 lie one day outside the range on either side. The two invoices that
  // belong are inserted latest first, so the expected order can only come from the sale date, not
  // from the id.
  add_invoice({.number = "INV-FEB", .sale_date = "2025-02-28"});
  add_invoice({.number = "INV-0331", .sale_date = "2025-03-31"});
  add_invoice({.number = "INV-0301", .sale_date = "2025-03-01"});
  // Its date is well inside the range, so only the voiding can keep it out.
  add_invoice({.number = "INV-VOID", .sale_date = "2025-03-15", .voided = true});
  add_invoice({.number = "INV-APR", .sale_date = "2025-04-01"});
  add_invoice({.number = "INV-OTHER", .sale_date = "2025-03-10"}, add_customer("Someone else", "+256700000001"));

  std::vector<std::string> numbers;
  for (const auto& invoice : customer_statement(db(), customer_, kMarch1, kMarch31).invoices) {
    numbers.push_back(invoice.invoice_number.value_or(""));
  }
  EXPECT_THAT(numbers, ElementsAre("INV-0301", "INV-0331"));
}

// Kampala is three hours ahead of UTC: the stored instants below are the local times of their names less three
// hours.
TEST_F(StatementAndTimeline, APaymentBelongsToTheBusinessDayItWasReceivedOn) {
  add_payment({.number = "31-MAR-23:30", .received_at = "2025-03-31 20:30:00.000000"});
  add_payment({.number = "31-MAR-18:00", .received_at = "2025-03-31 15:00:00"});
  // The stored text carries a February date although the payment fell on March 1 in Kampala.
  // Comparing the date part of the text with the range would lose it.
  add_payment({.number = "1-MAR-00:30", .received_at = "2025-02-28 21:30:00.000000"});
  // Exactly the first instant of the range, written without a fraction. The column holds both
  // forms, and as plain text "21:00:00" sorts before "21:00:00.000000", so a bound written with a
  // fraction would wrongly drop this row.
  add_payment({.number = "1-MAR-00:00", .received_at = "2025-02-28 21:00:00"});
  // One microsecond before the range starts.
  add_payment({.number = "28-FEB-23:59", .received_at = "2025-02-28 20:59:59.999999"});
  add_payment({.number = "1-APR-01:30", .received_at = "2025-03-31 22:30:00.000000"});
  // Midnight of April 1 in Kampala, the first instant after the range: the upper end is exclusive.
  add_payment({.number = "1-APR-00:00", .received_at = "2025-03-31 21:00:00"});
  add_payment({.number = "VOIDED", .received_at = "2025-03-10 09:00:00", .voided = true});
  // Without a time of receipt the payment belongs to no day, so no statement lists it.
  add_payment({.number = "NEVER-RECEIVED", .received_at = std::nullopt});
  add_payment({.number = "OTHER", .received_at = "2025-03-10 09:00:00"}, add_customer("Someone else", "+256700000001"));

  EXPECT_THAT(statement_payments(kMarch1, kMarch31),
              ElementsAre("1-MAR-00:00", "1-MAR-00:30", "31-MAR-18:00", "31-MAR-23:30"))
      << "in the order received";
  // A range of one day runs from 21:00 UTC on March 30 to 21:00 UTC on March 31, so it still holds
  // both payments of that local day.
  EXPECT_THAT(statement_payments(kMarch31, kMarch31), ElementsAre("31-MAR-18:00", "31-MAR-23:30"));
}

TEST_F(StatementAndTimeline, TheListsBalancesAreThoseOfCustomerBalanceReadInOneGroup) {
  const auto other = add_customer("Bosco", "+256700000002");
  const auto owes_nothing = add_customer("Clare", "+256700000003");
  // A1 to A4 make up one balance: 50,000 unpaid plus 20,000 left of A2 gives 70,000. A3 is paid
  // and adds nothing, and the 7,000 of A4 don't count because it is voided.
  add_invoice({.number = "A1", .sale_date = "2025-03-01", .total = 50'000, .balance_due = 50'000, .status = "unpaid"});
  add_invoice({.number = "A2", .sale_date = "2025-03-02", .total = 30'000, .balance_due = 20'000, .status = "partial"});
  add_invoice({.number = "A3", .sale_date = "2025-03-03", .total = 9'000, .status = "paid"});
  add_invoice({.number = "A4", .sale_date = "2025-03-04", .total = 7'000, .balance_due = 7'000, .status = "unpaid",
               .voided = true});
  add_invoice({.number = "B1", .sale_date = "2025-03-01", .total = 4'000, .balance_due = 4'000, .status = "unpaid"},
              other);
  add_invoice({.number = "C1", .sale_date = "2025-03-01", .total = 4'000, .status = "paid"}, owes_nothing);

  const auto balances = customer_balances(db(), {customer_, other, owes_nothing});
  // A customer who owes nothing has no entry at all, rather than an entry of zero. Code that looks
  // a customer up in the result must read a missing entry as zero.
  EXPECT_THAT(balances, UnorderedElementsAre(Pair(customer_, 70'000), Pair(other, 4'000)));
  // The single balance has to give the same figure as the grouped one, so a change to the rule in
  // one of them shows up here.
  EXPECT_EQ(customer_balance(db(), customer_), 70'000);
  // An empty page of customers is a valid request and gives an empty result.
  EXPECT_THAT(customer_balances(db(), {}), IsEmpty());
}

// ---- The timeline -----------------------------------------------------------------------------------------------

TEST_F(StatementAndTimeline, TheTimelineMarksVoidedInvoicesLeavesVoidedPaymentsOutAndDatesFollowUpsAtLocalMidnight) {
  // The event is dated by created_at, March 5, not by the fixed voided_at of March 20. Voiding
  // changes only the title; the detail keeps the payment status.
  const auto invoice = add_invoice({.number = "INV-1",
                                    .sale_date = "2025-03-05",
                                    .status = "unpaid",
                                    .created_at = "2025-03-05 08:00:00",
                                    .voided = true});
  add_payment({.number = "P-VOID", .received_at = "2025-03-06 08:00:00", .voided = true});
  // The number is empty, so the title falls back to the bare word "Payment".
  add_payment({.number = "", .received_at = "2025-03-07 08:00:00"});
  // This one is still open, so its event takes the due date, which has no time of day and has to
  // be turned into an instant.
  db().execute("INSERT INTO customer_follow_ups (business_id, customer_id, owner_id, subject, due_date) "
               "VALUES (?, ?, 1, 'Call about the order', '2025-03-01')",
               kShop, customer_);
  // This one is done, so it is dated by its completion on March 8. Its due date is the oldest date
  // in the test: if that were used, the event would come last instead of first.
  db().execute("INSERT INTO customer_follow_ups (business_id, customer_id, owner_id, subject, due_date, completed_at) "
               "VALUES (?, ?, 1, 'Send the price list', '2025-01-01', '2025-03-08 10:00:00.000000')",
               kShop, customer_);

  const auto events = customer_timeline(db(), kShop, customer_);
  // Two follow-ups, one payment and one invoice. The assertion stops the test here if the count is
  // wrong, because the lines below index into the list.
  ASSERT_EQ(events.size(), 4U);
  EXPECT_EQ(events[0], (TimelineEvent{.at = *parse_utc("2025-03-08 10:00:00"),
                                      .kind = "follow_up",
                                      .title = "Send the price list",
                                      .link = "/crm/customers/" + std::to_string(customer_),
                                      .detail = "done"}));
  EXPECT_EQ(events[1], (TimelineEvent{.at = *parse_utc("2025-03-07 08:00:00"),
                                      .kind = "payment",
                                      .title = "Payment",
                                      .amount = 5'000,
                                      .detail = "cash"}))
      << "a payment without a number or an invoice";
  EXPECT_EQ(events[2], (TimelineEvent{.at = *parse_utc("2025-03-05 08:00:00"),
                                      .kind = "sale",
                                      .title = "Invoice INV-1 (voided)",
                                      .amount = 10'000,
                                      .link = "/sales/invoices/" + std::to_string(invoice),
                                      .detail = "unpaid"}));
  EXPECT_EQ(events[3].detail, "due 2025-03-01");
  // The first check ties the event to the shared day bounds, the next to a written-out time. With
  // the first alone, a wrong time zone would shift both sides equally and go unnoticed.
  EXPECT_EQ(events[3].at, day_bounds_utc(kMarch1).first);
  EXPECT_EQ(format_utc_seconds(events[3].at), "2025-02-28 21:00:00") << "midnight in Kampala";
}

TEST_F(StatementAndTimeline, EventsAtOneInstantKeepTheOrderOfTheirSources) {
  // One timestamp for all five rows leaves the time no say in the order. The note is inserted
  // first and expected last, so insertion order can't explain the result either.
  constexpr auto kAt = "2025-03-05 08:00:00";
  db().execute("INSERT INTO customer_notes (customer_id, note, created_at) VALUES (?, 'Asked for credit', ?)",
               customer_, kAt);
  const auto invoice = add_invoice({.number = "INV-1", .sale_date = "2025-03-05", .created_at = kAt});
  db().execute("INSERT INTO sales_returns (business_id, customer_id, original_invoice_id, return_number, "
               "refund_method, total_amount, created_at) VALUES (?, ?, ?, 'RET-1', 'cash', 2000, ?)",
               kShop, customer_, invoice, kAt);
  add_payment({.number = "P-1", .received_at = kAt, .invoice_id = invoice});
  db().execute("INSERT INTO delivery_notes (business_id, customer_id, delivery_number, created_at) "
               "VALUES (?, ?, 'DN-1', ?)",
               kShop, customer_, kAt);

  const auto events = customer_timeline(db(), kShop, customer_);
  EXPECT_THAT(titles(events), ElementsAre("Invoice INV-1", "Payment P-1", "Return RET-1", "Delivery DN-1",
                                          "Asked for credit"));
  // A payment made against an invoice links to that invoice, unlike the payment without one in the
  // test above.
  EXPECT_EQ(events[1].link, "/sales/invoices/" + std::to_string(invoice));
  EXPECT_EQ(events[2].amount, 2'000);
  EXPECT_EQ(events[2].link, "/sales/invoices/" + std::to_string(invoice)) << "a return links to its invoice";
}

TEST_F(StatementAndTimeline, EachSourceIsReadNewestIdFirstAndAtMostLimitDeep) {
  // The first invoice was stamped last: read by id, it is beyond a limit of two.
  add_invoice({.number = "INV-1", .sale_date = "2025-03-01", .created_at = "2025-03-30 08:00:00"});
  add_invoice({.number = "INV-2", .sale_date = "2025-03-02", .created_at = "2025-03-02 08:00:00"});
  add_invoice({.number = "INV-3", .sale_date = "2025-03-03", .created_at = "2025-03-03 08:00:00"});
  // By time alone INV-1 would lead, being stamped March 30. The limit is applied while reading by
  // id, so only INV-3 and INV-2 are fetched, and sorting them by time comes after.
  EXPECT_THAT(titles(customer_timeline(db(), kShop, customer_, 2)), ElementsAre("Invoice INV-3", "Invoice INV-2"));

  // The text of each note is its own timestamp, so the titles show which note is which.
  for (const auto* at : {"2025-03-10 08:00:00", "2025-03-11 08:00:00"}) {
    db().execute("INSERT INTO customer_notes (customer_id, note, created_at) VALUES (?, ?, ?)", customer_, at, at);
  }
  // Two invoices and two notes are now gathered, four events for a limit of two. The notes of
  // March 10 and 11 are later than the invoices of March 2 and 3, so they push both out.
  EXPECT_THAT(titles(customer_timeline(db(), kShop, customer_, 2)),
              ElementsAre("2025-03-11 08:00:00", "2025-03-10 08:00:00"))
      << "the gathered events cut to the limit, newest first";
}

TEST_F(StatementAndTimeline, AnotherBusinessSeesNoTimelineOfTheCustomer) {
  add_invoice({.number = "INV-1", .sale_date = "2025-03-01"});
  // The note's insert names no business: only its customer ties it to one. Reading notes by
  // customer id alone would show them to the other business.
  db().execute("INSERT INTO customer_notes (customer_id, note) VALUES (?, 'Private')", customer_);
  EXPECT_THAT(customer_timeline(db(), kOtherShop, customer_), IsEmpty());
  // The same customer read from its own business gives both events, which proves the empty answer
  // above is due to the business and not to missing data.
  EXPECT_EQ(customer_timeline(db(), kShop, customer_).size(), 2U);
}

TEST_F(StatementAndTimeline, AQuotationJoinsTheTimelineWithItsTotalAndStatus) {
  db().execute("INSERT INTO quotations (business_id, customer_id, quotation_number, date, status, total, created_at) "
               "VALUES (?, ?, 'QT-1', '2025-03-04', 'sent', 80000, '2025-03-04 08:00:00')",
               kShop, customer_);
  const auto id = db().last_insert_rowid();
  const auto events = customer_timeline(db(), kShop, customer_);
  ASSERT_EQ(events.size(), 1U);
  // The event's time is created_at, 08:00, rather than the start of the quotation's date.
  EXPECT_EQ(events[0], (TimelineEvent{.at = *parse_utc("2025-03-04 08:00:00"),
                                      .kind = "quotation",
                                      .title = "Quotation QT-1",
                                      .amount = 80'000,
                                      .link = "/quotations/" + std::to_string(id),
                                      .detail = "sent"}));
}

}  // namespace
}  // namespace tavrio::crm
