// Supplier invoices against a receipt: what each posts, disputes and their settling, the refusals; payments spread
// over invoices; purchase returns; and, over random sequences, payables agreeing with what the invoices still owe.
#include "app/modules/purchasing/invoices.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/base/errors.hpp"
#include "app/core/approvals/engine.hpp"
#include "app/modules/purchasing/payments.hpp"
#include "app/modules/purchasing/returns.hpp"
#include "tests/modules/purchasing/billing_fixture.hpp"

namespace tavrio {
namespace {

using accounting::SystemAccount;
using testing::dec;
using testing::PostedLine;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Checks the purchasing functions directly against the database, without HTTP, by comparing
// returned records, journal lines and refusal sentences. Tests receive goods through the billing
// fixture, bill the receipt, then settle, pay or return against it. Goods received are already
// owed at the receipt's cost, so an invoice posts just the difference; the tests use payables() to
// see that both together equal the balance due. The payment and return fixtures below build on
// this class and share its two helpers.
class SupplierInvoices : public testing::BillingFixture {
 protected:
  // Turns a refusal into its text so that it can be compared as a string. An action that goes
  // through yields "(no refusal)", which makes the comparison fail readably. The exception's type
  // is lost here, so tests that care about it use EXPECT_THROW.
  std::string refusal_of(const std::function<void()>& action) {
    try {
      action();
    } catch (const std::exception& refusal) {
      return refusal.what();
    }
    return "(no refusal)";
  }
  // What is owed sits on the credit side and makes the account's balance negative; the sign is
  // turned so that a debt reads as a positive amount.
  Money payables() { return -balance(SystemAccount::ACCOUNTS_PAYABLE); }
};

// The receipt has already put the goods on payables at its own cost. The invoice adds VAT and the
// price difference, and posts nothing when there is neither.
TEST_F(SupplierInvoices, AnInvoicePostsOnlyWhatTheReceiptCouldNotKnow) {
  struct Case {
    const char* name;
    std::optional<Money> received_at;
    Money billed_at;
    std::optional<Money> vat;
    Money balance_due;
    Money price_variance;
    Money tax_variance;
    std::vector<PostedLine> lines;
  };
  // Billed at 1,050: goods 10,500 plus 18 % VAT 1,890 is 12,390; the receipt already owes 10,000,
  // so payables rise by 2,390, of which 500 is price variance. The variance is measured against
  // the receipt, not the order: received and billed at 1,100 gives 0. A typed VAT of 0 is a figure
  // of its own, unlike a blank one: at 990 the expected 1,782 is missing, hence -1,782.
  const std::vector<Case> cases = {
      {"billed as received, VAT worked out", std::nullopt, 1'000, std::nullopt, 11'800, 0, 0,
       {{"vat_input", 1'800, 0, "Input VAT billed"}, {"accounts_payable", 0, 1'800, "Supplier invoice"}}},
      {"billed above the receipt", std::nullopt, 1'050, std::nullopt, 12'390, 500, 0,
       {{"vat_input", 1'890, 0, "Input VAT billed"},
        {"purchase_price_variance", 500, 0, "Billed above receipt"},
        {"accounts_payable", 0, 2'390, "Supplier invoice"}}},
      {"received above the order and billed so", 1'100, 1'100, std::nullopt, 12'980, 0, 0,
       {{"vat_input", 1'980, 0, "Input VAT billed"}, {"accounts_payable", 0, 1'980, "Supplier invoice"}}},
      {"billed below the receipt without VAT", std::nullopt, 990, 0, 9'900, -100, -1'782,
       {{"purchase_price_variance", 0, 100, "Billed below receipt"}, {"accounts_payable", 100, 0, "Supplier invoice"}}},
      {"VAT 0 and no variance", std::nullopt, 1'000, 0, 10'000, 0, -1'800, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database and payables add up, so each is judged by its own change.
    const auto payables_before = payables();
    // A fresh order and receipt for each case; on a shared receipt the second bill would find
    // nothing left unbilled.
    const auto grn = ten_cement_received(c.received_at);
    const auto billed = bill(grn.id, {{cement_, "10", c.billed_at}}, c.vat);
    EXPECT_EQ(billed.status, "unpaid");
    EXPECT_EQ(billed.balance_due, c.balance_due);
    EXPECT_EQ(billed.price_variance, c.price_variance);
    EXPECT_EQ(billed.quantity_variance, 0);
    EXPECT_EQ(billed.tax_variance, c.tax_variance);
    EXPECT_EQ(posted("supplier_invoice", billed.id), c.lines);
    // Receipt and invoice together owe the supplier exactly what the invoice still asks.
    EXPECT_EQ(payables() - payables_before, c.balance_due);
  }
}

// A blank VAT is worked out line by line from the order's rates. A typed figure is taken as it is,
// and its distance from the worked-out one becomes the tax variance.
TEST_F(SupplierInvoices, VatLeftBlankFollowsEachOrderLineAndATypedFigureWinsAgainstIt) {
  struct Case {
    const char* name;
    std::optional<std::string> cement_vat;  // the order line's percent
    std::optional<std::string> nails_vat;
    std::optional<Money> typed_vat;
    Money vat;
    Money tax_variance;
  };
  // Cement is 10 x 1,000 and nails 2 x 1,000, so 18 % gives 1,800 and 360, together 2,160. Typing
  // 1,000 where 1,800 is expected gives -800; typing 500 where nothing is expected gives 500. A
  // missing rate counts like a rate of 0.
  const std::vector<Case> cases = {
      {"ordered at VAT 0", "0", "0", std::nullopt, 0, 0},
      {"ordered without a VAT rate", std::nullopt, std::nullopt, std::nullopt, 0, 0},
      {"ordered at 18 %", "18", "18", std::nullopt, 2'160, 0},
      {"one line at 18 %, one without", "18", "0", std::nullopt, 1'800, 0},
      {"VAT typed against an order without VAT", "0", "0", 500, 500, 500},
      {"VAT typed below an order at 18 %", "18", "0", 1'000, 1'000, -800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto po = approved_order({{cement_, "10", 1'000, c.cement_vat}, {nails_, "2", 1'000, c.nails_vat}});
    const auto grn = receive_at(po.id, {{0, "10"}, {1, "2"}});
    const auto billed = bill(grn.id, {{cement_, "10", 1'000}, {nails_, "2", 1'000}}, c.typed_vat);
    EXPECT_EQ(billed.vat_amount, c.vat);
    // The goods come to 12,000 in each case; VAT is added on top.
    EXPECT_EQ(billed.total, 12'000 + c.vat);
    EXPECT_EQ(billed.tax_variance, c.tax_variance);
  }
}

TEST_F(SupplierInvoices, VatLeftBlankOnWhatNoOrderStandsBehindIsAtTheDefaultRate) {
  // There is no order line to take a cost or a VAT rate from: the cost is given here, and the
  // blank VAT falls back to the default rate, 18 % of 10,000 = 1,800.
  const auto grn = purchasing::receive_goods_without_po(
      *db_, supplier_, head_office_id_, {{.product_id = cement_, .quantity_received = dec("10"), .unit_cost = 1'000}},
      std::nullopt, owner_);
  const auto billed = bill(grn.id, {{cement_, "10", 1'000}});
  EXPECT_EQ(billed.vat_amount, 1'800);
  EXPECT_EQ(billed.tax_variance, 0);
}

// A dispute marks the invoice but does not hold back its posting, so payables include the disputed
// part from the start.
TEST_F(SupplierInvoices, BillingMoreThanArrivedOrWhatNeverArrivedIsDisputedAndStillPosted) {
  const auto grn = ten_cement_received();
  // Two units too many at 1,000 give a quantity variance of 2,000. In the journal it lands on the
  // price variance account, and payables reach 12,000 with the receipt's 10,000.
  const auto over = bill(grn.id, {{cement_, "12", 1'000}}, 0);
  EXPECT_EQ(over.status, "disputed");
  EXPECT_EQ(over.dispute_reason, "product " + std::to_string(cement_) + ": billed 12 but only 10 received and unbilled");
  EXPECT_EQ(over.quantity_variance, 2'000);
  EXPECT_TRUE(over.disputed_at);
  EXPECT_EQ(posted("supplier_invoice", over.id),
            (std::vector<PostedLine>{{"purchase_price_variance", 2'000, 0, "Billed above receipt"},
                                     {"accounts_payable", 0, 2'000, "Supplier invoice"}}));

  // The first bill used up the 10 received, so 0 are left, not -2. Products that never arrived are
  // named first, although cement is the first line here, and the reasons are joined with "; ".
  const auto again = bill(grn.id, {{cement_, "1", 1'000}, {nails_, "3", 50}}, 0);
  EXPECT_EQ(again.status, "disputed");
  EXPECT_EQ(again.dispute_reason,
            "product " + std::to_string(nails_) + " was billed but never received on " + grn.grn_number.value() +
                "; product " + std::to_string(cement_) + ": billed 1 but only 0 received and unbilled");
  // 3 nails at 50 and 1 cement at 1,000. Units with no receipt behind them count as quantity
  // variance, so the price variance stays 0.
  EXPECT_EQ(again.quantity_variance, 150 + 1'000);
  EXPECT_EQ(again.price_variance, 0);
}

// For such a supplier a default withholding rate must exist, otherwise the invoice is refused
// rather than billed without the deduction.
TEST_F(SupplierInvoices, AWithholdingAgentIsBilledLessWhatIsWithheldForTheRevenueAuthority) {
  make_withholding_agent(supplier_);
  const auto grn = ten_cement_received();
  EXPECT_THAT(refusal_of([&] { (void)bill(grn.id, {{cement_, "10", 1'000}}); }),
              HasSubstr("is a withholding agent but business " + std::to_string(business_id_) +
                        " has no default 'withholding' tax_rates row configured"));
  // 6 % is taken from the goods, 10,000, and not from the total with VAT: 600. The total stays
  // 11,800 while the balance due drops to 11,200. The refused attempt above must have used up none
  // of the receipt, or the posted lines would show a variance.
  withholding_rate("6.00");
  const auto billed = bill(grn.id, {{cement_, "10", 1'000}});
  EXPECT_EQ(billed.withholding_tax, 600);
  EXPECT_EQ(billed.total, 11'800);
  EXPECT_EQ(billed.balance_due, 11'200);
  EXPECT_EQ(posted("supplier_invoice", billed.id),
            (std::vector<PostedLine>{{"vat_input", 1'800, 0, "Input VAT billed"},
                                     {"accounts_payable", 0, 1'800, "Supplier invoice"},
                                     {"accounts_payable", 600, 0, "Withholding tax deducted"},
                                     {"wht_payable", 0, 600, "Withholding tax due to URA"}}));
}

// The same reference is refused on a second receipt of the same supplier, accepted for another
// supplier, and treated as absent when it is blank.
TEST_F(SupplierInvoices, ASupplierReferenceIsBilledOncePerSupplierAndTrimmed) {
  const auto first = bill(ten_cement_received().id, {{cement_, "10", 1'000}}, 0, " INV-7 ");
  EXPECT_EQ(first.supplier_invoice_ref, "INV-7");
  const auto second = ten_cement_received();
  EXPECT_EQ(refusal_of([&] { (void)bill(second.id, {{cement_, "10", 1'000}}, 0, "INV-7"); }),
            "supplier invoice INV-7 was already recorded as " + first.invoice_number.value() +
                "; a supplier reference is billed once");
  const auto elsewhere = add_supplier("Kampala Cement");
  // The unbilled receipt is moved to the other supplier directly in the table, so the supplier is
  // the one thing that changes between the refusal and the acceptance.
  db_->execute("UPDATE goods_received_notes SET supplier_id = ? WHERE id = ?", elsewhere, second.id);
  EXPECT_EQ(bill(second.id, {{cement_, "10", 1'000}}, 0, "INV-7").supplier_invoice_ref, "INV-7");
  // The receipt is fully billed by now, so this extra unit is over-billed; it is still recorded,
  // and only its reference is checked.
  EXPECT_EQ(bill(second.id, {{cement_, "1", 1'000}}, 0, "   ").supplier_invoice_ref, std::nullopt);
}

TEST_F(SupplierInvoices, RefusalsWriteNothing) {
  const auto grn = ten_cement_received();
  // Builds a cement line; each case then breaks one rule and keeps the rest valid.
  const auto line = [&](const std::string& quantity, Money cost) {
    return purchasing::SupplierInvoiceLineInput{.product_id = cement_, .quantity = dec(quantity), .unit_cost = cost};
  };
  // A calendar date has no day arithmetic of its own; going through sys_days makes the step right
  // at the end of a month or year.
  const auto tomorrow = std::chrono::year_month_day{std::chrono::sys_days{local_today()} + std::chrono::days{1}};
  struct Case {
    std::int64_t grn;
    purchasing::SupplierInvoiceInput input;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {grn.id + 99, {.lines = {line("1", 1)}}, "unknown grn_id: " + std::to_string(grn.id + 99)},
      {grn.id, {}, "record_supplier_invoice requires at least one line"},
      {grn.id, {.lines = {line("0", 1'000)}}, "billed quantities must be greater than zero"},
      {grn.id, {.lines = {line("1", -1)}}, "unit costs cannot be negative"},
      {grn.id, {.lines = {line("1", 1'000)}, .vat_amount = -1}, "VAT cannot be negative"},
      {grn.id, {.invoice_date = tomorrow, .lines = {line("1", 1'000)}}, "an invoice date cannot be later than today"},
  };
  for (const auto& c : cases) {
    // Calls the function itself because bill() has no way to pass an invoice date.
    EXPECT_EQ(refusal_of([&] { (void)purchasing::record_supplier_invoice(*db_, c.grn, std::nullopt, c.input, owner_); }),
              c.sentence);
  }
  // One count after the loop is enough: a row left by any case would show.
  EXPECT_EQ(count("supplier_invoices"), 0);
}

TEST_F(SupplierInvoices, ADisputeIsSettledWithANoteByAnApproverAndNothingElseIs) {
  const auto grn = ten_cement_received();
  // Bills the 10 received in full, so the 2 billed below have nothing left to match and are
  // disputed.
  const auto clean = bill(grn.id, {{cement_, "10", 1'000}}, 0);
  EXPECT_EQ(refusal_of([&] { (void)purchasing::resolve_dispute(*db_, clean.id, "fine", owner_); }),
            "invoice " + clean.label() + " is unpaid, not disputed");
  const auto over = bill(grn.id, {{cement_, "2", 1'000}}, 0);
  // A note of blanks counts as no note.
  EXPECT_EQ(refusal_of([&] { (void)purchasing::resolve_dispute(*db_, over.id, "  ", owner_); }),
            "resolving a dispute needs a note saying how it was settled");
  const auto clerk = member_of("Clerk", {"purchasing.create"});
  // Being allowed to create purchases is not enough to settle a dispute. The type matters here,
  // and the next check shows that the refused attempt left the status alone.
  EXPECT_THROW((void)purchasing::resolve_dispute(*db_, over.id, "agreed", clerk), approvals::ApprovalForbidden);
  EXPECT_EQ(invoice(over.id).status, "disputed");

  const auto settled = purchasing::resolve_dispute(*db_, over.id, "  credit note to follow ", owner_);
  EXPECT_EQ(settled.status, "unpaid");
  // The trimmed note is appended to the original reason, so the record keeps both why it was
  // disputed and how it ended.
  EXPECT_THAT(settled.dispute_reason.value(), ::testing::EndsWith("received and unbilled | resolved: credit note to follow"));
  EXPECT_TRUE(settled.resolved_at);
  // The one entry is the over-billed invoice's; settling the dispute adds no second one of this
  // source.
  EXPECT_EQ(count("journal_entries WHERE source_type = 'supplier_invoice'"), 1);  // the clean one posted nothing
}

// ---- Payments

class SupplierPayments : public SupplierInvoices {
 protected:
  // One receipt billed in two invoices, each for a whole line without VAT: 10 x 1,000 = 10,000 and
  // 80 x 100 = 8,000. Neither is disputed, so both can be paid.
  void SetUp() override {
    SupplierInvoices::SetUp();
    const auto po = approved_order({{cement_, "10", 1'000}, {nails_, "80", 100}});
    const auto grn = receive_at(po.id, {{0, "10"}, {1, "80"}});
    ten_ = bill(grn.id, {{cement_, "10", 1'000}}, 0).id;
    eight_ = bill(grn.id, {{nails_, "80", 100}}, 0).id;
  }
  // Pays the fixture's supplier. The order of the ids is the order in which the amount is spent.
  purchasing::SupplierPayment pay(Money amount, const std::vector<std::int64_t>& ids, const std::string& method = "cash") {
    return purchasing::pay_supplier(*db_, supplier_, amount, method, ids, owner_);
  }
  // Id of the invoice with 10,000 due after SetUp.
  std::int64_t ten_ = 0;
  // Id of the invoice with 8,000 due after SetUp.
  std::int64_t eight_ = 0;
};

TEST_F(SupplierPayments, APaymentSettlesTheTickedInvoicesInTheOrderGiven) {
  // 10,000 goes to the first invoice and the remaining 5,000 to the second, which keeps 3,000 due
  // and becomes partial. The method "momo" decides which account the money leaves.
  const auto payment = pay(15'000, {ten_, eight_}, "momo");
  EXPECT_EQ(payment.amount, 15'000);
  EXPECT_THAT(payment.payment_number.value(), ::testing::StartsWith("SPAY-"));
  EXPECT_EQ(invoice(ten_).status, "paid");
  EXPECT_EQ(invoice(ten_).balance_due, 0);
  EXPECT_EQ(invoice(eight_).status, "partial");
  EXPECT_EQ(invoice(eight_).balance_due, 3'000);
  EXPECT_EQ(invoice(eight_).amount_paid, 5'000);
  EXPECT_EQ(posted("supplier_payment", payment.id),
            (std::vector<PostedLine>{{"accounts_payable", 15'000, 0, "Payment to supplier"},
                                     {"mobile_money", 0, 15'000, "Paid out"}}));
  // One allocation for each invoice that received money.
  EXPECT_EQ(count("supplier_payment_allocations"), 2);
}

// An amount that the ticked invoices cannot absorb is refused whole; no part of it is paid or kept
// as credit.
TEST_F(SupplierPayments, WhatCannotBeSettledInFullIsRefusedAndNothingWritten) {
  const auto other = add_supplier("Kampala Cement");
  // Moves the 8,000 invoice to another supplier. From here it counts as nothing when the fixture's
  // supplier is paid, even when ticked.
  db_->execute("UPDATE supplier_invoices SET supplier_id = ? WHERE id = ?", other, eight_);
  struct Case {
    const char* name;
    Money amount;
    std::vector<std::int64_t> ids;
    std::string method;
    std::string sentence;
  };
  // 12,000 over both invoices meets a limit of 10,000, and the moved invoice alone a limit of 0.
  // The cheque case is also too large, which shows that the method is checked before the amount.
  const std::vector<Case> cases = {
      {"more than is due", 25'000, {ten_}, "cash", "The payment is more than the 10,000 still due on the ticked invoices."},
      {"another supplier's invoice is passed over", 12'000, {eight_, ten_}, "cash",
       "The payment is more than the 10,000 still due on the ticked invoices."},
      {"nothing left to settle", 1, {eight_}, "cash", "The payment is more than the 0 still due on the ticked invoices."},
      {"an unknown method first", 25'000, {ten_}, "cheque", "no GL account mapping for payment method 'cheque'"},
      {"nothing to pay", 0, {ten_}, "cash", "a payment amount must be greater than zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal_of([&] { (void)pay(c.amount, c.ids, c.method); }), c.sentence);
  }
  // The type is checked as well, since refusal_of compares only the text.
  EXPECT_THROW((void)pay(25'000, {ten_}), purchasing::PaymentExceedsDue);
  EXPECT_EQ(count("supplier_payments"), 0);
  EXPECT_EQ(invoice(ten_).balance_due, 10'000);
}

TEST_F(SupplierPayments, ADisputedInvoiceRefusesThePaymentOnlyWhenTheAmountReachesIt) {
  db_->execute("UPDATE supplier_invoices SET status = 'disputed', dispute_reason = 'short' WHERE id = ?", eight_);
  // 10,000 fills the first invoice and 2,000 would reach the disputed one. The payment is then
  // refused as a whole, including the part for the first invoice.
  EXPECT_EQ(refusal_of([&] { (void)pay(12'000, {ten_, eight_}); }),
            "invoice " + invoice(eight_).label() + " is disputed (short); resolve the dispute before paying it");
  EXPECT_EQ(count("supplier_payments"), 0);
  (void)pay(10'000, {ten_, eight_});
  // 10,000 is used up before the disputed invoice, so ticking that one does no harm and its
  // balance stays 8,000.
  EXPECT_EQ(invoice(ten_).status, "paid");
  EXPECT_EQ(invoice(eight_).balance_due, 8'000);
}

TEST_F(SupplierPayments, APaymentPostsOnTheBusinessDayItWasMade) {
  // 01:30 in Kampala on 1 August is still 31 July in UTC.
  clock_->set(std::chrono::sys_days{std::chrono::year(2026) / std::chrono::July / 31} + std::chrono::hours(22) +
              std::chrono::minutes(30));
  // Paid after the clock is set. Dating the entry by UTC would put it in the month before, and so
  // possibly in another fiscal period.
  const auto payment = pay(1'000, {ten_});
  EXPECT_EQ(db_->scalar_text("SELECT entry_date FROM journal_entries WHERE source_type = 'supplier_payment' "
                             "AND source_id = ?",
                             payment.id),
            "2026-08-01");
}

// Fifteen rounds of ordering, receiving, billing, paying and settling with random figures; after
// each, the ledger's payables must equal the sum of the invoices' balances.
TEST_F(SupplierInvoices, AfterAnyInvoicesDisputesAndPaymentsPayablesEqualWhatTheInvoicesStillOwe) {
  // A fixed seed repeats the same sequence on each run, so a failure can be reproduced; another
  // standard library may draw different numbers from it.
  std::mt19937_64 random(42);
  // Both ends are included, and low must not exceed high.
  const auto pick = [&](Money low, Money high) { return std::uniform_int_distribution<Money>(low, high)(random); };
  // Set before the first round that has a withholding agent, because billing one without a rate is
  // refused.
  withholding_rate("6.00");
  std::vector<std::int64_t> open{};
  for (int round = 0; round < 15; ++round) {
    // Rounds 3, 7 and 11 bill with withholding. The flag is cleared again after billing, so the
    // other rounds do without.
    if (round % 4 == 3) make_withholding_agent(supplier_);
    const auto po = approved_order({{cement_, std::to_string(pick(1, 20)), pick(1, 5'000)},
                                    {nails_, std::to_string(pick(1, 20)), pick(1, 5'000)}});
    const auto lines = items(po.id);
    // Received in full, with the cement at a cost of its own and the nails at the order's, so that
    // receipts differ from orders in some lines and not in others.
    const auto grn = receive_at(po.id, {{0, purchasing::_trim_decimal(lines[0].quantity_ordered), pick(1, 5'000)},
                                        {1, purchasing::_trim_decimal(lines[1].quantity_ordered)}});
    // Bills exactly what was received, so this invoice is never disputed. Costs may lie above or
    // below the receipt's or be 0, and the VAT is left blank or typed at random.
    const auto billed = bill(grn.id,
                             {{cement_, purchasing::_trim_decimal(lines[0].quantity_ordered), pick(0, 6'000)},
                              {nails_, purchasing::_trim_decimal(lines[1].quantity_ordered), pick(0, 6'000)}},
                             pick(0, 1) == 0 ? std::nullopt : std::optional<Money>(pick(0, 3'000)));
    // The cement is fully billed already, so one more unit goes beyond the receipt. The extra
    // invoice is not put in `open` and is never paid, but it counts in the sum below.
    if (pick(0, 2) == 0) (void)bill(grn.id, {{cement_, "1", pick(1, 500)}}, 0);  // over-billed: disputed
    open.push_back(billed.id);
    db_->execute("UPDATE suppliers SET is_withholding_agent = 0 WHERE id = ?", supplier_);
    for (const auto id : open) {
      const auto due = invoice(id).balance_due;
      // Skipping settled invoices keeps the range valid, since pick(1, 0) has none. Drawing no
      // more than the balance keeps the payment from being refused.
      if (due > 0 && pick(0, 1) == 0) (void)purchasing::pay_supplier(*db_, supplier_, pick(1, due), "bank", {id}, owner_);
    }
    auto disputed = db_->query("SELECT id FROM supplier_invoices WHERE status = 'disputed'");
    // The ids are collected first, so that no invoice is changed while the query over the same
    // table is still being read.
    std::vector<std::int64_t> to_settle{};
    while (disputed.next()) to_settle.push_back(disputed.int64(0));
    for (const auto id : to_settle) (void)purchasing::resolve_dispute(*db_, id, "agreed", owner_);
    // ASSERT ends the test at the first round that does not agree; later rounds would only carry
    // the difference along.
    ASSERT_EQ(payables(), db_->scalar_int64("SELECT SUM(balance_due) FROM supplier_invoices").value())
        << "after round " << round;
  }
}

// ---- Returns

class PurchaseReturns : public SupplierInvoices {
 protected:
  // Returns one product, cement unless another is named, with a fixed reason; the blank reason is
  // therefore tested by a direct call.
  purchasing::PurchaseReturn send_back(std::int64_t grn, const std::string& quantity, Money cost,
                                       std::optional<std::int64_t> product = std::nullopt) {
    return purchasing::create_purchase_return(
        *db_, grn, {{.product_id = product.value_or(cement_), .quantity = dec(quantity), .unit_cost = cost}},
        "damaged bags", owner_);
  }
};

// 2.5 bags at 1,000 take 2,500 off the payable, but stock moves in whole units: 3 leave, 10
// becomes 7, and inventory falls by 3,000. The 500 between them goes to the rounding account,
// which keeps the entry balanced.
TEST_F(PurchaseReturns, AReturnTakesWholeUnitsOutOfStockAndThePayableDown) {
  const auto grn = ten_cement_received();
  const auto goods_back = send_back(grn.id, "2.5", 1'000);
  EXPECT_THAT(goods_back.return_number.value(), ::testing::StartsWith("PRET-"));
  EXPECT_EQ(goods_back.total, 2'500);
  EXPECT_EQ(stock(cement_), 7);
  EXPECT_EQ(posted("purchase_return", goods_back.id),
            (std::vector<PostedLine>{{"accounts_payable", 2'500, 0, "Purchase return"},
                                     {"rounding_difference", 500, 0, "Unit-cost rounding"},
                                     {"inventory", 0, 3'000, "Inventory reduction"}}));
  // The stock movement names the receipt's number, so the goods can be traced back to it.
  EXPECT_EQ(db_->scalar_text("SELECT reason FROM stock_movements WHERE movement_type = 'return_out'"),
            "Return against " + grn.grn_number.value());
}

TEST_F(PurchaseReturns, AReturnIsCheckedAgainstWhatTheReceiptBroughtAndRefusalsWriteNothing) {
  const auto grn = ten_cement_received();
  (void)send_back(grn.id, "6", 1'000);
  const auto number = grn.grn_number.value();
  struct Case {
    std::string quantity;
    Money cost;
    std::int64_t product;
    std::string sentence;
  };
  // 6 of the 10 have gone back already, so 4 are left and returning 5 is refused, though 5 is less
  // than what was received.
  const std::vector<Case> cases = {
      {"5", 1'000, cement_, "product " + std::to_string(cement_) + ": returning 5 but only 4 received and not yet returned on " + number},
      {"1", 1'000, nails_, "product " + std::to_string(nails_) + " was not received on " + number},
      {"0", 1'000, cement_, "return quantities must be greater than zero"},
      {"1", -1, cement_, "unit costs cannot be negative"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of([&] { (void)send_back(grn.id, c.quantity, c.cost, c.product); }), c.sentence);
  EXPECT_EQ(refusal_of([&] { (void)purchasing::create_purchase_return(*db_, grn.id, {{cement_, dec("1"), 1}}, " ", owner_); }),
            "create_purchase_return requires a reason");
  // The one return is the 6 units sent back before the cases; stock agrees with it, 10 - 6 = 4.
  EXPECT_EQ(count("purchase_returns"), 1);
  EXPECT_EQ(stock(cement_), 4);
}

}  // namespace
}  // namespace tavrio
