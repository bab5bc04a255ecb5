// The one-transaction sale: what one call leaves behind (invoice, lines, movements, payments, queue entry, postings,
// roll-ups), its gates (margin, credit limit), backdating, and the refusals that leave nothing behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/core/approvals/engine.hpp"
#include "app/integrations/efris/queue.hpp"
#include "app/modules/crm/balance.hpp"
#include "tests/modules/sales/sale_fixture.hpp"

namespace tavrio::sales {
namespace {

using accounting::SystemAccount;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each case drives one or more sales through sell() and then reads the tables back, so what is
// checked is the stored rows and postings as well as the returned invoice. The two helpers hold
// what many cases share: a standard product whose VAT comes out in whole shillings, and a way to
// get a refused sale's message as text.
class Sale : public SaleFixture {
 protected:
  // 12,000 before VAT: 14,160 with 18 % in a VAT-registered business that prices without VAT.
  std::int64_t twelve_thousand() { return add_product({.name = "Cement bag", .price = 12'000, .cost = 9'600}); }

  // Runs the sale inside the lambda so that the thrown ValueError comes back as its sentence,
  // which a case can compare word for word. It opens no savepoint, so whatever a refused sale had
  // written would still be there for a footprint check to find.
  std::string refusal(const SaleInput& input) {
    return accounting::refusal_sentence<ValueError>([&] { (void)sell(input); });
  }
};

// One sale followed through every table it touches. 18 % of 12,000 is 2,160, so the total is
// 14,160, and the same figures must reappear in the line, the payment, the postings and the
// roll-up.
TEST_F(Sale, WritesTheInvoiceWithSnapshottedLinesPaymentsQueueEntryAndPostings) {
  set_business(true);
  const auto cement = twelve_thousand();
  const auto invoice = sell({.cart = {line(cement)}, .payments = {tender("cash", 20'000)}});

  EXPECT_EQ(invoice.invoice_number, "INV-HQ-2026-0001");
  EXPECT_EQ(invoice.invoice_type, "cash_sale");
  EXPECT_EQ(invoice.total, 14'160);
  // The till was handed 20,000, but only the 14,160 due counts as paid; the 5,840 of change
  // appears neither here nor in the payment row below.
  EXPECT_EQ(invoice.amount_paid, 14'160);
  EXPECT_EQ(invoice.balance_due, 0);
  EXPECT_EQ(invoice.payment_status, "paid");
  EXPECT_EQ(invoice.fiscal_status, "pending");
  EXPECT_EQ(invoice.sale_date, kToday);

  // The line says what the product was on the day, whatever happens to the product later.
  db().execute("UPDATE products SET product_name = 'Renamed', selling_price = 1, cost_price = 2 WHERE id = ?", cement);
  const auto items = invoice_items(db(), invoice.id);
  ASSERT_EQ(items.size(), 1U);
  EXPECT_EQ(items[0].product_name_snapshot, "Cement bag");
  EXPECT_EQ(items[0].unit_of_measure, "pc");
  EXPECT_EQ(items[0].original_price, 12'000);
  EXPECT_EQ(items[0].unit_cost_snapshot, 9'600);
  EXPECT_EQ(items[0].vat_rate, dec("18"));
  EXPECT_EQ(items[0].vat_amount, 2'160);

  const auto payments = invoice_payments(db(), invoice.id);
  ASSERT_EQ(payments.size(), 1U);
  EXPECT_EQ(payments[0].amount, 14'160);
  // A sale dated today carries the clock's own time, unlike a backdated one, which gets a fixed
  // hour.
  EXPECT_EQ(payments[0].received_at, format_utc(clock_->now()));
  EXPECT_EQ(payments[0].payment_number, std::nullopt);

  // The key is built from the invoice id alone, so the same invoice yields the same key however
  // often it is worked out.
  EXPECT_EQ(db().scalar_text("SELECT idempotency_key FROM efris_queue WHERE invoice_id = ?", invoice.id),
            "invoice:" + std::to_string(invoice.id));
  // Debits must equal credits: 14,160 in cash against 12,000 of revenue plus 2,160 of VAT. Revenue
  // therefore excludes the VAT that the customer paid.
  EXPECT_THAT(posted(invoice.id),
              ElementsAre(PostedLine{account(SystemAccount::CASH), 14'160, 0, "cash received"},
                          PostedLine{account(SystemAccount::SALES_REVENUE), 0, 12'000, "Sales revenue"},
                          PostedLine{account(SystemAccount::VAT_PAYABLE), 0, 2'160, "VAT payable"}));
  // The cost sits in an entry of its own, picked out by its description, and balances separately
  // at 9,600 on both sides.
  EXPECT_THAT(posted(invoice.id, "Cost of sale for INV-HQ-2026-0001"),
              ElementsAre(PostedLine{account(SystemAccount::COGS), 9'600, 0, "Cost of goods sold"},
                          PostedLine{account(SystemAccount::INVENTORY), 0, 9'600, "Inventory reduction"}));
  // There is no WHERE clause because this is the only sale in the test. The net amount here is
  // 14,160, VAT included, and not the 12,000 credited to revenue.
  EXPECT_EQ(db().scalar_text("SELECT quantity || '/' || net_amount || '/' || cost_amount FROM sales_daily_totals"),
            "1.000/14160/9600");
}

// Three tiles at 1,000 less a discount of 100 come to 2,900. The VAT is already inside that price:
// 2,900 x 18 / 118 = 442.37, kept as 442, which leaves 2,458 for revenue. Nothing is added on top,
// so the total stays 2,900.
TEST_F(Sale, InclusivePricesCreditRevenueNetOfTheVatInside) {
  set_business(true, true);
  const auto tiles = add_product({.name = "Tiles", .price = 1'000});
  const auto invoice = sell({.cart = {line(tiles, "3", std::nullopt, 100)}, .payments = {tender("cash", 2'900)}});
  EXPECT_EQ(invoice.vat_amount, 442);
  EXPECT_EQ(invoice.total, 2'900);
  EXPECT_THAT(posted(invoice.id),
              ElementsAre(PostedLine{account(SystemAccount::CASH), 2'900, 0, "cash received"},
                          PostedLine{account(SystemAccount::SALES_REVENUE), 0, 2'458, "Sales revenue"},
                          PostedLine{account(SystemAccount::VAT_PAYABLE), 0, 442, "VAT payable"}));
}

TEST_F(Sale, ABusinessThatIsNotVatRegisteredChargesNoVatAndQueuesNothing) {
  const auto cement = twelve_thousand();
  const auto invoice = sell({.cart = {line(cement)}, .payments = {tender("cash", 12'000)}});
  EXPECT_EQ(invoice.vat_amount, 0);
  EXPECT_EQ(invoice.fiscal_status, "not_required");
  // The line stores a rate of zero, so a later reader of the invoice sees that no VAT was charged
  // on it.
  EXPECT_EQ(invoice_items(db(), invoice.id)[0].vat_rate, Decimal{});
  EXPECT_EQ(count("efris_queue"), 0);
}

// Four sales that differ in how much is paid and by whom; the order of the posted lines matters,
// since they are picked by index.
TEST_F(Sale, PostsTakingsPerMethodWithFeesReceivablesAndRevenue) {
  set_business(true);
  const auto cement = twelve_thousand();
  const auto customer = add_customer("Okello Traders");

  // Both payments keep their own rows, while the ledger gets one debit per method: 10,000 + 4,160
  // = 14,160. Finding revenue at index 1 proves that no second cash line was posted.
  const auto two_cash = sell({.cart = {line(cement)}, .payments = {tender("cash", 10'000), tender("cash", 4'160)}});
  EXPECT_EQ(invoice_payments(db(), two_cash.id).size(), 2U);
  EXPECT_EQ(posted(two_cash.id)[0], (PostedLine{account(SystemAccount::CASH), 14'160, 0, "cash received"}));
  EXPECT_EQ(posted(two_cash.id)[1].account_id, account(SystemAccount::SALES_REVENUE)) << "one cash line";

  // A named customer with something left to pay makes this a credit invoice. The receivable is
  // what the cash did not cover: 14,160 - 5,000 = 9,160.
  const auto partly = sell({.cart = {line(cement)}, .customer_id = customer, .payments = {tender("cash", 5'000)}});
  EXPECT_EQ(partly.invoice_type, "credit_invoice");
  EXPECT_EQ(partly.payment_status, "partial");
  EXPECT_EQ(posted(partly.id)[1], (PostedLine{account(SystemAccount::ACCOUNTS_RECEIVABLE), 9'160, 0, "Balance due"}));

  // Without a customer the type stays cash_sale even though nothing was paid, and the whole total
  // is debited to receivables.
  const auto unpaid = sell({.cart = {line(cement)}});
  EXPECT_EQ(unpaid.invoice_type, "cash_sale");
  EXPECT_EQ(unpaid.payment_status, "unpaid");
  EXPECT_EQ(posted(unpaid.id)[0], (PostedLine{account(SystemAccount::ACCOUNTS_RECEIVABLE), 14'160, 0, "Balance due"}));

  // At a total of zero the cash, receivable and VAT lines all drop out, but the revenue line is
  // still posted with 0 on both sides.
  const auto free_sample = sell({.cart = {line(add_product({.name = "Sample"}))}});
  EXPECT_THAT(posted(free_sample.id),
              ElementsAre(PostedLine{account(SystemAccount::SALES_REVENUE), 0, 0, "Sales revenue"}));
}

// When the business bears the fee, the 20,000 splits into 19,500 of mobile money and 500 of bank
// charges; otherwise the full 20,000 is debited. Revenue is 20,000 either way, so the fee never
// lowers the sale itself.
TEST_F(Sale, TakesAMobileMoneyFeeOffTheDebitOnlyWhenTheBusinessBearsFees) {
  const auto bundle = add_product({.name = "Bundle", .price = 20'000});
  for (const bool bears : {true, false}) {
    set_business(false, false, bears);
    const auto invoice = sell({.cart = {line(bundle)}, .payments = {tender("momo", 20'000, 500)}});
    const auto momo = account(SystemAccount::MOBILE_MONEY);
    const auto revenue = PostedLine{account(SystemAccount::SALES_REVENUE), 0, 20'000, "Sales revenue"};
    if (bears) {
      EXPECT_THAT(posted(invoice.id),
                  ElementsAre(PostedLine{momo, 19'500, 0, "momo received"},
                              PostedLine{account(SystemAccount::BANK_CHARGES), 500, 0, "Transaction fees"}, revenue));
    } else {
      EXPECT_THAT(posted(invoice.id), ElementsAre(PostedLine{momo, 20'000, 0, "momo received"}, revenue));
    }
    // The payment row records the fee in both cases, even when the ledger shows no trace of it.
    EXPECT_EQ(invoice_payments(db(), invoice.id)[0].transaction_fee, 500);
  }
}

// Stock moves by a rounded count for each line: 0.4 becomes 0 and 1.5 becomes 2. The cost keeps
// the fractions: 0.4 x 1,000 + 1.5 x 1,000 = 1,900, not the 2,000 that the two whole units would
// give.
TEST_F(Sale, MovesWholeUnitsWhileTheCostUsesTheExactQuantity) {
  const auto sand = add_product({.name = "Sand", .price = 2'000, .cost = 1'000});
  const auto invoice = sell({.cart = {line(sand, "0.4"), line(sand, "1.5")}});
  std::vector<std::string> movements;
  auto rows = db().query(
      "SELECT movement_type || ' ' || quantity_change || ' @' || unit_cost || ' ' || reason FROM stock_movements "
      "WHERE reference_module = 'sales' AND reference_id = ? ORDER BY id",
      invoice.id);
  while (rows.next()) movements.push_back(rows.text(0));
  // A line that rounds to 0 still writes its movement, so each cart line can be traced in the
  // stock history.
  EXPECT_THAT(movements, ElementsAre("sale 0 @1000 Sale INV-HQ-2026-0001", "sale -2 @1000 Sale INV-HQ-2026-0001"));
  EXPECT_EQ(posted(invoice.id, "Cost of sale")[0].debit, 1'900);
}

// With the flag set, the sale leaves both the stock and the cost of sale alone, so neither is
// counted twice. The roll-up still takes the cost, 2 x 1,000 = 2,000, because profit figures need
// it.
TEST_F(Sale, StockAlreadyMovedWritesNoMovementAndNoCostButStillCountsInTheRollups) {
  const auto sand = add_product({.name = "Sand", .price = 2'000, .cost = 1'000});
  const auto invoice = sell({.cart = {line(sand, "2")}, .stock_already_moved = true});
  EXPECT_EQ(count("stock_movements"), 0);
  EXPECT_THAT(posted(invoice.id, "Cost of sale"), ElementsAre());
  EXPECT_EQ(db().scalar_int64("SELECT cost_amount FROM sales_product_totals"), 2'000);
}

TEST_F(Sale, ABackdatedSaleIsReceivedAtLocalNoonAndPostedOnItsDate) {
  const auto yesterday = std::chrono::year{2026} / std::chrono::June / 14;
  const auto invoice = sell(
      {.cart = {line(twelve_thousand())}, .payments = {tender("cash", 12'000)}, .sale_date = yesterday});
  // Times are stored in UTC and Kampala is three hours ahead, so local noon is written as 09:00.
  EXPECT_EQ(invoice_payments(db(), invoice.id)[0].received_at, "2026-06-14 09:00:00.000000");
  // DISTINCT folds the sale entry and the cost entry into one date; a second date in the result
  // would mean that one of them was posted on the wrong day.
  EXPECT_EQ(
      db().scalar_text("SELECT group_concat(DISTINCT entry_date) FROM journal_entries WHERE source_id = ?", invoice.id),
      "2026-06-14");
  EXPECT_EQ(db().scalar_text("SELECT group_concat(day) FROM sales_daily_totals"), "2026-06-14");
}

TEST_F(Sale, IntoAClosedMonthIsRefusedAndTheRollbackLeavesNothingNotEvenTheNumber) {
  // Only May is closed. June stays open, which lets the last sale of this test go through.
  db().execute("UPDATE fiscal_periods SET status = 'closed' WHERE business_id = 1 AND start_date = '2026-05-01'");
  const auto cement = twelve_thousand();
  const auto before = footprint();
  {
    // The savepoint is never released, so leaving the block undoes whatever the sale had written
    // before it was refused. The footprint must be compared after the block for that reason.
    auto attempt = db().savepoint();
    EXPECT_THROW((void)sell({.cart = {line(cement)}, .sale_date = std::chrono::year{2026} / std::chrono::May / 20}),
                 accounting::PeriodClosed);
  }
  EXPECT_EQ(footprint(), before);
  // The invoice counter went back with the rest: the next sale gets number 1 and the sequence has
  // no gap.
  EXPECT_EQ(sell({.cart = {line(cement)}}).invoice_number, "INV-HQ-2026-0001");
}

// No savepoint surrounds these attempts, so an unchanged footprint means that the checks come
// before the first write, not that a rollback tidied up afterwards.
TEST_F(Sale, RefusesBadInputBeforeWritingAnything) {
  const auto cement = twelve_thousand();  // 12,000
  // This product and the customer below exist, but in another business. They must be refused with
  // the same words as an id that does not exist.
  const auto others = add_product({.name = "Mbale soap", .price = 1'000, .business = kOtherShop});
  const auto other_customer = add_customer("Wasswa", 0, kOtherShop);
  struct Case {
    SaleInput input;
    std::string refusal;
  };
  // Limits are probed just past the edge: 1.5 x 12,000 = 18,000, so a discount of 18,001 is one
  // too many. The cart with a zero quantity, a negative payment and an unmapped method shows which
  // check comes first, the method. The last two overflow 64 bits: 2 x 5,000,000,000,000,000,000 as
  // a line, and two payments that each fit but whose sum does not.
  const std::vector<Case> cases = {
      {{.cart = {line(cement, "0")}}, "Line 1: the quantity must be above 0, with at most three decimals."},
      {{.cart = {line(cement), line(cement, "-1")}},
       "Line 2: the quantity must be above 0, with at most three decimals."},
      {{.cart = {line(cement, "1.0005")}}, "Line 1: the quantity must be above 0, with at most three decimals."},
      {{.cart = {line(cement, "100000000000")}}, "Line 1: the quantity must be above 0, with at most three decimals."},
      {{.cart = {line(cement, "1", -1)}}, "Line 1: the price cannot be negative."},
      {{.cart = {line(cement, "1", std::nullopt, -1)}}, "Line 1: the discount must be between 0 and UGX 12,000."},
      {{.cart = {line(cement, "1.5", std::nullopt, 18'001)}}, "Line 1: the discount must be between 0 and UGX 18,000."},
      {{.cart = {line(cement)}, .payments = {tender("cash", 0)}},
       "Each payment must be a positive whole number of shillings."},
      {{.cart = {line(cement)}, .payments = {tender("cash", -5)}},
       "Each payment must be a positive whole number of shillings."},
      {{.cart = {line(cement)}, .payments = {tender("momo", 5'000, -1)}},
       "A transaction fee cannot be negative or more than its payment."},
      {{.cart = {line(cement)}, .payments = {tender("momo", 5'000, 5'001)}},
       "A transaction fee cannot be negative or more than its payment."},
      {{.cart = {line(cement, "0")}, .payments = {tender("cash", -5), tender("credit", 1'000)}},
       "no GL account mapping for payment method 'credit'"},
      {{.cart = {line(9'999)}}, "unknown product_id: 9999"},
      {{.cart = {line(others)}}, "unknown product_id: " + std::to_string(others)},
      {{.cart = {line(cement)}, .customer_id = other_customer},
       "unknown customer_id: " + std::to_string(other_customer)},
      {{.cart = {line(cement, "2", 5'000'000'000'000'000'000)}}, "This sale's amounts are too large to record."},
      {{.cart = {line(cement)},
        .payments = {tender("cash", 9'000'000'000'000'000'000), tender("bank", 9'000'000'000'000'000'000)}},
       "The amount received is more than a till could be handed for a sale of UGX 12,000 (at most UGX "
       "10,000,000,000); check the amount and try again."},
  };
  // Taken once the products and customers above are in, so that setup rows are not mistaken for
  // something a refused sale left behind.
  const auto before = footprint();
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.input), c.refusal);
    EXPECT_EQ(footprint(), before) << c.refusal;
  }
}

// The gate adds the new balance to what is already owed: 80,000 + 30,000 = 110,000, over the limit
// of 100,000.
TEST_F(Sale, TheCreditGateRefusesPastTheLimitUnlessAnApprovedOverrideCoversIt) {
  const auto cement = twelve_thousand();
  const auto customer = add_customer("Okello Traders", 100'000);
  (void)add_open_invoice(customer, 80'000);
  const SaleInput owing_30k{.cart = {line(cement, "1", 30'000)}, .customer_id = customer};

  const auto before = footprint();
  EXPECT_EQ(refusal(owing_30k),
            "This credit sale would take the customer to UGX 110,000 owed against a credit limit of UGX 100,000. "
            "Request a credit override at /sales/credit-override?customer_id=" +
                std::to_string(customer) + "&amount=30000.");
  EXPECT_EQ(footprint(), before);

  // The override is recorded for the total that the customer would owe, 110,000, and not for the
  // 30,000 of this sale.
  const auto override_request = approvals::record_auto_approved(db(), CREDIT_OVERRIDE_ENTITY, customer, 110'000,
                                                                grace());
  // The input that was just refused now passes, and the approval's context names the invoice that
  // used it. That mark ties the override to one sale.
  const auto invoice = sell(owing_30k);
  EXPECT_THAT(db().scalar_text("SELECT context_json FROM approval_requests WHERE id = ?", override_request.id).value(),
              HasSubstr("\"sales_invoice:" + std::to_string(invoice.id) + "\""));
  // The debt now stands at 110,000, so even 1,000 more is refused at 111,000.
  EXPECT_THAT(refusal({.cart = {line(cement, "1", 1'000)}, .customer_id = customer}), HasSubstr("UGX 111,000 owed"))
      << "the override served one sale";

  // A limit of 0 means that no limit is set, not that no credit is allowed: a customer already
  // owing 1,000,000 can still buy unpaid.
  const auto no_limit = add_customer("Nakato", 0);
  (void)add_open_invoice(no_limit, 1'000'000);
  EXPECT_EQ(sell({.cart = {line(cement)}, .customer_id = no_limit}).payment_status, "unpaid");
}

// The margin is measured after the discount: 2 x 1,000 - 150 = 1,850 against a cost of 1,600
// leaves 250, and 250 / 1,850 is 13.513514 %. At the full price it would be 20 %, above the 15 %
// floor, so it is the discount that trips the gate.
TEST_F(Sale, TheMarginGateRefusesALineBelowItsCategoryFloorUnlessAllowed) {
  const auto paint = add_category("Paint");
  (void)add_policy(paint, "15.00");
  const auto emulsion = add_product({.name = "Emulsion", .price = 1'000, .cost = 800, .category = paint});
  const SaleInput below{.cart = {line(emulsion, "2", std::nullopt, 150)}};

  const auto before = footprint();
  // Caught by hand because the exception carries the product and both percentages besides its
  // sentence, and a caller may rely on them.
  try {
    (void)sell(below);
    ADD_FAILURE() << "no refusal";
  } catch (const MarginPolicyViolation& violation) {
    EXPECT_STREQ(violation.what(),
                 "Emulsion: 13.5% margin at this price is below the 15% minimum for its category (needs the "
                 "permission to sell below margin, or a price at or above the floor)");
    EXPECT_EQ(violation.product_id, emulsion);
    // The field keeps six decimals while the sentence rounds to 13.5 for reading.
    EXPECT_EQ(violation.margin_percent, dec("13.513514"));
    EXPECT_EQ(violation.minimum_percent, dec("15"));
  }
  EXPECT_EQ(footprint(), before);

  SaleInput allowed = below;
  allowed.allow_below_margin = true;
  EXPECT_NO_THROW((void)sell(allowed));
  const auto free_stock = add_product({.name = "Offcut", .price = 1, .cost = 0, .category = paint});
  // The price is overridden to 0, which would leave no net amount to divide by if a margin were
  // worked out.
  EXPECT_NO_THROW((void)sell({.cart = {line(free_stock, "1", 0)}})) << "a cost of 0 is never checked";
}

// Only the first two invoices count: 50,000 + 20,000 = 70,000. The voided one is left out although
// its status is still unpaid, and the other customer's 5,000 must not leak in.
TEST_F(Sale, TheCustomerBalanceCountsOnlyUnpaidAndPartialInvoicesThatAreNotVoided) {
  const auto customer = add_customer("Okello");
  (void)add_open_invoice(customer, 50'000);
  (void)add_open_invoice(customer, 20'000, "partial");
  (void)add_open_invoice(customer, 0, "paid");
  (void)add_open_invoice(customer, 30'000, "unpaid", true);
  (void)add_open_invoice(add_customer("Someone else"), 5'000);
  EXPECT_EQ(crm::customer_balance(db(), customer), 70'000);
  // With no invoices to add up the balance is a plain 0.
  EXPECT_EQ(crm::customer_balance(db(), add_customer("New")), 0);
}

}  // namespace
}  // namespace tavrio::sales
