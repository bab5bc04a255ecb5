// What happens to a sale afterwards: the void and what it undoes exactly, returns and their refunds, later customer
// payments spread over invoices, held carts, and the refusals that keep a refund, a void or a payment from
// happening twice.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/modules/inventory/stock.hpp"
#include "app/modules/sales/after_sale.hpp"
#include "app/modules/sales/rollups.hpp"
#include "tests/modules/sales/sale_fixture.hpp"

namespace tavrio::sales {
namespace {

using accounting::SystemAccount;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs voids, returns, later payments and held carts against a real database and reads the outcome
// back as short strings, so one comparison covers several columns at once. A test first makes its
// sales or open invoices through the fixture, then runs the operation, then reads movements,
// journal lines, queue keys or invoice state. The refusal tests add a step: they take the text of
// state() before the cases, run the calls through refusal(), and compare both the sentence and the
// state afterwards. A snapshot therefore has to come after the setup and before the first refused
// call.
class AfterSale : public SaleFixture {
 protected:
  // What any of these operations may change, as one text: the sale's footprint, the tables written after the sale
  // and every invoice's and till payment's state.
  std::string state() {
    std::string text = footprint();
    // Row counts are enough for these four tables, because a refused call must not add a row. A
    // table that a new operation writes has to be listed here, or the refusal tests will not
    // notice a stray write to it.
    for (const auto* table : {"sales_returns", "sales_return_items", "payment_allocations", "held_sales"}) {
      text += " " + std::string(table) + "=" + std::to_string(count(table));
    }
    // In SQL a NULL makes the whole concatenation NULL, and group_concat skips NULL values.
    // Without COALESCE an invoice that is not voided would drop out of the text, and a change to
    // its balance would go unseen.
    text += " invoices=" + db().scalar_text("SELECT group_concat(balance_due || '/' || payment_status || '/' || "
                                            "COALESCE(voided_at, '-'), ' ') FROM sales_invoices")
                               .value_or("");
    text += " payments=" +
            db().scalar_text("SELECT group_concat(COALESCE(voided_at, '-'), ' ') FROM payments").value_or("");
    return text;
  }

  // Runs the call and yields the sentence of the ValueError it was refused with, so the tests pin
  // the exact wording a user reads and not just the fact of a failure.
  template <class Call>
  std::string refusal(Call call) {
    return accounting::refusal_sentence<ValueError>(call);
  }

  // Stock on the shelf at the head office, bought at its cost.
  void stock(std::int64_t product, std::int64_t units, Money cost) {
    // The movement takes the user by pointer, so a named copy is kept that lives until the call
    // has finished.
    const auto user = grace();
    (void)inventory::record_movement(db(),
                                     {.product_id = product,
                                      .branch_id = kBranch,
                                      .movement_type = "purchase",
                                      .quantity_change = units,
                                      .unit_cost = cost,
                                      .reason = "Opening stock"},
                                     &user);
  }

  // One text per movement in the order written, such as "2 @1000 Void INV-HQ-2026-0001: Billed
  // twice". The reference is the invoice's id for a void but the return's own id for a return, so
  // callers must pass the matching one.
  std::vector<std::string> movements(std::int64_t reference_id, const std::string& type = "return_in") {
    std::vector<std::string> found;
    auto rows = db().query(
        "SELECT quantity_change || ' @' || unit_cost || ' ' || reason FROM stock_movements WHERE movement_type = ? "
        "AND reference_module = 'sales' AND reference_id = ? ORDER BY id",
        type, reference_id);
    while (rows.next()) found.push_back(rows.text(0));
    return found;
  }

  // Leaves out the sale's own submission, so what remains are the follow-up documents, credit
  // notes and cancellations. With nothing queued group_concat gives NULL, which becomes an empty
  // string here.
  std::string queued(std::int64_t invoice_id) {
    return db()
        .scalar_text("SELECT group_concat(idempotency_key, ' ') FROM efris_queue WHERE invoice_id = ? AND "
                     "kind <> 'invoice'",
                     invoice_id)
        .value_or("");
  }

  // Builds the return request from the line as stored, so the item id and unit price match what
  // was sold. A line index past the end throws from at(), and a line without a product throws from
  // value(). Building an item does not check that it can be returned, which lets the refusal tests
  // ask for too much.
  ReturnItemInput item_of(const SalesInvoice& invoice, const std::string& quantity, bool restock = true,
                          std::size_t line = 0) {
    const auto sold = invoice_items(db(), invoice.id).at(line);
    return {.invoice_item_id = sold.id,
            .product_id = sold.product_id.value(),
            .quantity = dec(quantity),
            .unit_price = sold.unit_price,
            .restock = restock};
  }

  // Returns part of the invoice's first line only; a test that needs several items calls
  // create_return itself.
  SalesReturn give_back(const SalesInvoice& invoice, const std::string& quantity, const std::string& method = "cash",
                        bool restock = true) {
    return create_return(db(), invoice.id, {item_of(invoice, quantity, restock)}, method, grace());
  }

  // The invoice ids are passed on in the order given, and that order decides which invoice is
  // settled first when the amount does not cover them all.
  Payment pay(std::optional<std::int64_t> customer, Money amount, std::vector<std::int64_t> invoices,
              const std::string& method = "cash") {
    return receive_customer_payment(db(),
                                    {.customer_id = customer,
                                     .amount = amount,
                                     .method = method,
                                     .branch_id = kBranch,
                                     .invoice_ids = std::move(invoices)},
                                    grace());
  }

  // Reads as paid/owed/status, for example "20000/40000/partial". "none" stands for a missing
  // invoice, and also for one with a NULL in these columns, since that makes the whole text NULL.
  std::string invoice_state(std::int64_t invoice_id) {
    return db()
        .scalar_text("SELECT amount_paid || '/' || balance_due || '/' || payment_status FROM sales_invoices "
                     "WHERE id = ?",
                     invoice_id)
        .value_or("none");
  }
};

// ---- Void

TEST_F(AfterSale, AVoidBringsWholeUnitsBackEmptiesTheRollupsAndReversesExactlyTheSaleAndItsCost) {
  const auto sand = add_product({.name = "Sand", .price = 2'000, .cost = 1'000});
  // 1.5 at 2,000 comes to 3,000, which the two tenders of 1,000 and 2,000 cover exactly, so the
  // void has two payments to mark as voided.
  const auto invoice = sell({.cart = {line(sand, "1.5")}, .payments = {tender("cash", 1'000), tender("momo", 2'000)}});
  // Entries of other documents that happen to carry the invoice's id.
  for (const auto* other : {"sales_return", "payment", "till_close"}) {
    (void)accounting::post(
        db(),
        std::vector<accounting::JournalLineEntry>{{.account_id = account(SystemAccount::CASH), .debit = 10},
                                                  {.account_id = account(SystemAccount::SALES_REVENUE), .credit = 10}},
        {.source_module = "sales",
         .source_id = invoice.id,
         .date = kToday,
         .description = "Another document",
         .source_type = other});
  }
  // Taken before the void, so that no reversal can slip into the list it is later compared with.
  const auto sale_entries = db().scalar_text(
      "SELECT group_concat(id) FROM journal_entries WHERE source_type = 'sales_invoice' AND source_id = ?", invoice.id);

  const auto voided = void_sale(db(), invoice.id, " Rang up the wrong product ", grace());

  EXPECT_EQ(voided.voided_at, format_utc(clock_->now()));
  // The spaces around the typed reason are trimmed before it is stored, and the same trimmed text
  // goes into the movement and the journal descriptions below.
  EXPECT_EQ(db().scalar_text("SELECT void_reason || ' by ' || voided_by FROM sales_invoices WHERE id = ?", invoice.id),
            "Rang up the wrong product by 1");
  // Stock moves in whole units: the 1.5 sold come back as 2, at the unit cost of 1,000.
  EXPECT_THAT(movements(invoice.id), ElementsAre("2 @1000 Void INV-HQ-2026-0001: Rang up the wrong product"));
  // The rollup rows stay and count down to zero. A deleted row would make group_concat NULL and
  // fail here, and a line count left at 1 would fail as well.
  for (const auto* rollup : {"sales_daily_totals", "sales_product_totals"}) {
    EXPECT_EQ(db().scalar_text(std::string("SELECT group_concat(quantity || '/' || net_amount || '/' || cost_amount || "
                                           "'/' || line_count) FROM ") +
                               rollup),
              "0.000/0/0/0")
        << rollup;
  }
  EXPECT_THAT(reconcile(db(), kShop), IsEmpty());
  EXPECT_EQ(count("payments WHERE invoice_id = " + std::to_string(invoice.id) + " AND voided_at IS NULL"), 0);

  // Comparing the two id lists shows that each entry of the sale was reversed once and that
  // nothing else was. There are two of them, the sale and its cost, hence two dates in the next
  // check.
  EXPECT_EQ(db().scalar_text("SELECT group_concat(reverses_entry_id) FROM journal_entries WHERE is_reversal = 1"),
            sale_entries);
  EXPECT_EQ(db().scalar_text("SELECT group_concat(entry_date) FROM journal_entries WHERE is_reversal = 1 AND "
                             "description LIKE '%: Void of INV-HQ-2026-0001: Rang up the wrong product'"),
            "2026-06-15,2026-06-15");
  // The reversals carry the source type 'sales_invoice' too, so the three entries posted by hand
  // are the only ones counted.
  EXPECT_EQ(count("journal_entries WHERE source_type <> 'sales_invoice'"), 3) << "the other documents' entries stay";
}

TEST_F(AfterSale, AVoidCancelsOnlyAnInvoiceThatEfrisAcknowledged) {
  set_business(true);
  const auto cement = add_product({.name = "Cement bag", .price = 12'000, .cost = 9'600});
  // The status alone does not decide: a submitted invoice without a fiscal number has nothing
  // acknowledged to cancel. The void itself goes through in all three cases, and only the queued
  // cancellation differs.
  struct Case {
    std::string fiscal_status;
    std::optional<std::string> fiscal_number;
    bool cancels;
  };
  for (const auto& c : std::vector<Case>{
           {"submitted", "3250001", true}, {"submitted", std::nullopt, false}, {"pending", std::nullopt, false}}) {
    const auto invoice = sell({.cart = {line(cement)}});
    // Writes the fiscal outcome straight into the row, which must happen before the void because
    // the void reads it to decide whether to queue.
    db().execute("UPDATE sales_invoices SET fiscal_status = ?, fiscal_number = ? WHERE id = ?", c.fiscal_status,
                 c.fiscal_number, invoice.id);
    (void)void_sale(db(), invoice.id, "Customer changed their mind", grace());
    EXPECT_EQ(queued(invoice.id), c.cancels ? "cancellation:" + std::to_string(invoice.id) : "") << c.fiscal_status;
  }
}

TEST_F(AfterSale, ASaleAndItsVoidLeaveEveryBalancePositionAndRollupAsBefore) {
  set_business(true, false, true);
  const auto cement = add_product({.name = "Cement bag", .price = 12'000, .cost = 9'600});
  const auto sand = add_product({.name = "Sand", .price = 2'000, .cost = 1'000, .vat_applicable = false});
  stock(cement, 10, 9'600);
  stock(sand, 5, 1'000);
  const auto customer = add_customer("Okello Traders");
  (void)sell({.cart = {line(sand, "2")}, .payments = {tender("cash", 4'000)}});

  // Accounts with a zero balance are filtered out, because the sale may use an account for the
  // first time and the void then leaves it at zero, which must look the same as never used. The
  // rollups are summed for the same reason: a product sold and voided keeps a row of zeros. The
  // journal and the daily ledger balances are read separately, so a void that corrects one but not
  // the other is caught.
  const auto snapshot = [&] {
    std::string text;
    for (const auto* sql :
         {"SELECT group_concat(account_id || ':' || balance, ' ') FROM (SELECT account_id, SUM(debit) - SUM(credit) "
          "AS balance FROM journal_lines GROUP BY account_id HAVING balance <> 0 ORDER BY account_id)",
          "SELECT group_concat(account_id || ':' || (d - c), ' ') FROM (SELECT account_id, SUM(debit) AS d, "
          "SUM(credit) AS c FROM ledger_daily_balances GROUP BY account_id HAVING d <> c ORDER BY account_id)",
          "SELECT group_concat(product_id || ':' || quantity || ':' || booked_value, ' ') FROM inventory",
          "SELECT SUM(net_amount) || '/' || SUM(cost_amount) || '/' || SUM(line_count) FROM sales_daily_totals",
          "SELECT SUM(net_amount) || '/' || SUM(cost_amount) || '/' || SUM(line_count) FROM sales_product_totals"}) {
      text += db().scalar_text(sql).value_or("") + " | ";
    }
    return text;
  };
  // The cash sale before this point gives the rollups and balances something to hold, so a void
  // that cleared everything would not pass as a restored state.
  const auto before = snapshot();
  // Fractional quantities, a discount and a part payment are mixed on purpose. The goods come to
  // 17,500 + 800 = 18,300 before any tax is added, so 10,000 by momo leaves an amount owing that
  // the void has to clear too.
  const auto invoice = sell({.cart = {line(cement, "1.5", std::nullopt, 500), line(sand, "0.4")},
                             .customer_id = customer,
                             .payments = {tender("momo", 10'000, 300)}});
  // Guards the test itself: if the snapshot could not see the sale, the equality after the void
  // would prove nothing.
  ASSERT_NE(snapshot(), before);
  (void)void_sale(db(), invoice.id, "Wrong customer", grace());
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(db().scalar_int64("SELECT SUM(debit) - SUM(credit) FROM journal_lines"), 0);
}

TEST_F(AfterSale, AVoidOfGoodsADeliveryNoteMovedBooksTheirCostBackToInventory) {
  const auto sand = add_product({.name = "Sand", .price = 2'000, .cost = 1'000});
  db().execute("INSERT INTO delivery_notes (id, business_id, delivery_number) VALUES (5, 1, 'DN-0005')");
  // With stock_already_moved set, the goods left with the delivery note and not with this sale,
  // yet the void still has to bring them back to the shelf.
  const auto invoice = sell({.cart = {line(sand, "1.5")}, .delivery_note_id = 5, .stock_already_moved = true});
  (void)void_sale(db(), invoice.id, "Billed twice", grace());
  EXPECT_THAT(movements(invoice.id), ElementsAre("2 @1000 Void INV-HQ-2026-0001: Billed twice"));
  // The 1.5 sold return as 2 whole units at 1,000, so inventory gains 2,000 and cost of sales
  // falls by the same amount.
  EXPECT_THAT(posted(invoice.id, "Cost of goods returned on void of INV-HQ-2026-0001"),
              ElementsAre(PostedLine{account(SystemAccount::INVENTORY), 2'000, 0, "Goods returned to stock"},
                          PostedLine{account(SystemAccount::COGS), 0, 2'000, "Cost of sale reversed"}));
  // The newest reversal sits directly before the last entry, so the cost entry is a posting of its
  // own and not one of the reversals.
  EXPECT_EQ(db().scalar_int64("SELECT MAX(id) FROM journal_entries WHERE is_reversal = 1"),
            db().scalar_int64("SELECT MAX(id) - 1 FROM journal_entries"))
      << "posted after the reversal";
}

TEST_F(AfterSale, AVoidIsRefusedTwiceAfterAReturnAfterALaterPaymentAndForAnotherBusiness) {
  // Each invoice below is brought into one state that blocks a void. The last one, fine, has
  // nothing against it, so its case can fail only on the blank reason.
  const auto cement = add_product({.name = "Cement bag", .price = 12'000, .cost = 9'600});
  const auto customer = add_customer("Okello Traders");
  const auto voided = sell({.cart = {line(cement)}});
  (void)void_sale(db(), voided.id, "Mistake", grace());
  const auto returned = sell({.cart = {line(cement, "2")}, .payments = {tender("cash", 24'000)}});
  (void)give_back(returned, "1");
  const auto paid_later = sell({.cart = {line(cement)}, .customer_id = customer});
  (void)pay(customer, 5'000, {paid_later.id});
  const auto fine = sell({.cart = {line(cement)}});
  db().execute("INSERT INTO sales_invoices (id, business_id, sale_date) VALUES (900, 2, '2026-06-01')");

  struct Case {
    std::int64_t invoice_id;
    std::string reason;
    std::string refusal;
  };
  // Invoice 900 exists but belongs to business 2, and gets the same sentence as 9999, which does
  // not exist. A caller cannot learn from the answer that another business has such an invoice.
  const std::vector<Case> cases = {
      {voided.id, "Again", "This invoice is already voided."},
      {returned.id, "Mistake", "This invoice has returns against it, so it cannot be voided."},
      {paid_later.id, "Mistake",
       "Payments received later have been applied to this invoice, so it cannot be voided; record a return instead."},
      {fine.id, "  ", "void_sale requires a reason"},
      {900, "Mistake", "unknown invoice_id: 900"},
      {9'999, "Mistake", "unknown invoice_id: 9999"},
  };
  // One snapshot serves the whole loop. Since a refused void writes nothing, the state must still
  // match after the last case, and a write by an earlier case shows up at once.
  const auto before = state();
  for (const auto& c : cases) {
    EXPECT_EQ(refusal([&] { (void)void_sale(db(), c.invoice_id, c.reason, grace()); }), c.refusal);
    EXPECT_EQ(state(), before) << c.refusal;
  }
}

// ---- Returns

TEST_F(AfterSale, ARefundIsWorkedOutFromTheLineAsCharged) {
  struct Case {
    std::string name;
    bool prices_include_vat;
    Money price;
    std::string sold;
    Money discount;
    std::string returned;
    Money refund;
    Money vat;
  };
  // The rate is 18%. Exclusive: 20,000 + 3,600 = 23,600. Inclusive: 3 x 1,000 - 300 = 2,700, of
  // which 2,700 x 18 / 118 = 411.9, so 412, is VAT; one of the three gives 900 with 137. In the
  // last case 2,000 - 101 = 1,899 plus 342 VAT is 2,241, and half of that, 1,120.5, is refunded as
  // 1,120 with 171 VAT.
  const std::vector<Case> cases = {
      {"exclusive", false, 10'000, "2", 0, "2", 23'600, 3'600},
      {"inclusive", true, 11'800, "2", 0, "2", 23'600, 3'600},
      {"inclusive, discounted, all of it", true, 1'000, "3", 300, "3", 2'700, 412},
      {"inclusive, discounted, one of three", true, 1'000, "3", 300, "1", 900, 137},
      {"exclusive, discounted, half", false, 1'000, "2", 101, "1", 1'120, 171},
  };
  for (const auto& c : cases) {
    set_business(true, c.prices_include_vat);
    const auto product = add_product({.name = c.name, .price = c.price});
    const auto invoice = sell({.cart = {line(product, c.sold, std::nullopt, c.discount)}});
    // The refund follows the invoice, not today's setting.
    set_business(true, !c.prices_include_vat);
    const auto sales_return = give_back(invoice, c.returned);
    EXPECT_EQ(sales_return.total_amount, c.refund) << c.name;
    // The net part is the refund less its VAT, so the two debits add up to the cash paid out
    // whatever the rounding. In the last case that is 949 + 171 = 1,120.
    EXPECT_THAT(entries_of("sales_return", sales_return.id),
                ElementsAre(PostedLine{account(SystemAccount::SALES_RETURNS), c.refund - c.vat, 0, "Sales return"},
                            PostedLine{account(SystemAccount::VAT_PAYABLE), c.vat, 0, "VAT on return"},
                            PostedLine{account(SystemAccount::CASH), 0, c.refund, "Refund"}))
        << c.name;
  }
}

TEST_F(AfterSale, ReturnsOfOneLineNeverRefundMoreThanItsTotal) {
  set_business(true, true);
  const auto tiles = add_product({.name = "Tiles", .price = 1'000});
  // 3 x 1,000 - 301 = 2,699, which does not divide by three. At 899.67 a piece, rounding each
  // return by itself would give 900 three times, or 2,700, one more than the customer was charged.
  const auto invoice = sell({.cart = {line(tiles, "3", std::nullopt, 301)}});
  Money refunded = 0;
  // Three separate returns, not three items in one, so each has to take into account what the
  // earlier ones have already refunded.
  for (const auto* quantity : {"1", "1", "1"}) refunded += give_back(invoice, quantity).total_amount;
  EXPECT_EQ(refunded, invoice.total);
}

TEST_F(AfterSale, AReduceBalanceRefundComesOffWhatTheInvoiceOwes) {
  const auto bag = add_product({.name = "Bag", .price = 10'000});
  const auto customer = add_customer("Okello Traders");
  struct Case {
    std::string returned;
    std::string after;
  };
  // The invoice is 70,000 with 20,000 paid, so 50,000 is owed. One bag back leaves 40,000. Six
  // bags are worth 60,000, more than is owed, and the balance stops at 0 instead of going
  // negative. The amount paid stays 20,000 in both cases, since a return is not a payment.
  for (const auto& c : std::vector<Case>{{"1", "20000/40000/partial"}, {"6", "20000/0/paid"}}) {
    const auto invoice = sell(
        {.cart = {line(bag, "7")}, .customer_id = customer, .payments = {tender("cash", 20'000)}});
    const auto sales_return = give_back(invoice, c.returned, "reduce_balance");
    EXPECT_EQ(invoice_state(invoice.id), c.after);
    // The refund is the last line of the entry, and it credits receivables where a cash refund
    // would credit cash.
    EXPECT_EQ(entries_of("sales_return", sales_return.id).back(),
              (PostedLine{account(SystemAccount::ACCOUNTS_RECEIVABLE), 0, sales_return.total_amount, "Refund"}));
  }
  // A credit note settles the refund elsewhere: one bag of five is returned, yet the invoice still
  // owes the full 50,000.
  const auto untouched = sell({.cart = {line(bag, "5")}, .customer_id = customer});
  (void)give_back(untouched, "1", "credit_note");
  EXPECT_EQ(invoice_state(untouched.id), "0/50000/unpaid");
}

TEST_F(AfterSale, RestockedGoodsComeBackAtTheirSnapshotCostAndTheRestLeavesStockAlone) {
  const auto sand = add_product({.name = "Sand", .price = 2'000, .cost = 1'000});
  const auto invoice = sell({.cart = {line(sand, "4")}, .payments = {tender("cash", 8'000)}});
  // The product's cost now differs from the one kept on the sold line, so a return that read the
  // current cost would book 5,000 a unit and fail below.
  db().execute("UPDATE products SET cost_price = 5000 WHERE id = ?", sand);

  const auto restocked = give_back(invoice, "1.5");
  EXPECT_TRUE(restocked.restocked);
  // 1.5 comes back as 2 whole units at the old cost, 2 x 1,000 = 2,000, which is the amount the
  // cost entry then moves out of cost of sales.
  EXPECT_THAT(movements(restocked.id), ElementsAre("2 @1000 Return against INV-HQ-2026-0001"));
  EXPECT_THAT(entries_of("sales_return_cost", restocked.id),
              ElementsAre(PostedLine{account(SystemAccount::INVENTORY), 2'000, 0, "Goods returned to stock"},
                          PostedLine{account(SystemAccount::COGS), 0, 2'000, "Cost of sale reversed"}));

  // The customer is refunded as before, but goods that do not go back on the shelf keep their cost
  // in cost of sales, so there is neither a movement nor a cost entry.
  const auto damaged = give_back(invoice, "1", "cash", false);
  EXPECT_FALSE(damaged.restocked);
  EXPECT_THAT(movements(damaged.id), IsEmpty());
  EXPECT_THAT(entries_of("sales_return_cost", damaged.id), IsEmpty());
  EXPECT_EQ(count("sales_return_items WHERE restock = 0"), 1);
}

TEST_F(AfterSale, EveryReturnOfAFiscalisedInvoiceQueuesItsOwnCreditNote) {
  set_business(true);
  const auto cement = add_product({.name = "Cement bag", .price = 12'000, .cost = 9'600});
  // The two returns are alike in every respect but their id. Because the idempotency key is built
  // from the return's id and not the invoice's, the second credit note is not mistaken for a
  // repeat of the first.
  for (const auto* status : {"not_required", "failed", "pending", "submitted"}) {
    const auto invoice = sell({.cart = {line(cement, "2")}});
    db().execute("UPDATE sales_invoices SET fiscal_status = ? WHERE id = ?", status, invoice.id);
    const auto first = give_back(invoice, "1");
    const auto second = give_back(invoice, "1");
    // A pending invoice counts as well as a submitted one, while not_required and failed queue
    // nothing.
    const bool queues = std::string(status) == "pending" || std::string(status) == "submitted";
    EXPECT_EQ(queued(invoice.id),
              queues ? "credit_note:" + std::to_string(first.id) + " credit_note:" + std::to_string(second.id) : "")
        << status;
  }
}

TEST_F(AfterSale, AReturnIsRefusedAgainstAVoidedInvoiceBeyondWhatIsLeftAndForLinesOfNoSuchInvoice) {
  const auto cement = add_product({.name = "Cement bag", .price = 12'000, .cost = 9'600});
  const auto voided = sell({.cart = {line(cement, "2")}});
  const auto voided_item = item_of(voided, "1");
  (void)void_sale(db(), voided.id, "Mistake", grace());
  // 2.5 sold less 1 returned leaves 1.5, the figure the refusals below count down from.
  const auto invoice = sell({.cart = {line(cement, "2.5")}});
  (void)give_back(invoice, "1");
  const auto other = sell({.cart = {line(cement)}});
  db().execute("INSERT INTO sales_invoices (id, business_id, sale_date) VALUES (900, 2, '2026-06-01')");

  struct Case {
    std::int64_t invoice_id;
    std::vector<ReturnItemInput> items;
    std::string refusal;
  };
  // Items of one request are added up: of the 1.5 left, the first item of 1 leaves 0.5, so the
  // second is refused with that figure and the first is not kept either. The item of the other
  // invoice is the same product, which shows that the line has to belong to the invoice and a
  // matching product is not enough. 0.0005 is refused for its fourth decimal.
  const std::vector<Case> cases = {
      {voided.id, {voided_item}, "This invoice is voided; nothing can be returned against it."},
      {invoice.id, {item_of(invoice, "2")}, "Only 1.5 of Cement bag can still be returned."},
      {invoice.id, {item_of(invoice, "1"), item_of(invoice, "1")}, "Only 0.5 of Cement bag can still be returned."},
      {invoice.id,
       {item_of(other, "1")},
       "unknown invoice_item_id: " + std::to_string(item_of(other, "1").invoice_item_id)},
      {invoice.id, {item_of(invoice, "0")}, "The quantity returned must be above 0, with at most three decimals."},
      {invoice.id, {item_of(invoice, "-1")}, "The quantity returned must be above 0, with at most three decimals."},
      {invoice.id, {item_of(invoice, "0.0005")}, "The quantity returned must be above 0, with at most three decimals."},
      {invoice.id, {}, "create_return requires at least one item"},
      {900, {item_of(invoice, "1")}, "unknown invoice_id: 900"},
  };
  const auto before = state();
  for (const auto& c : cases) {
    EXPECT_EQ(refusal([&] { (void)create_return(db(), c.invoice_id, c.items, "cash", grace()); }), c.refusal);
    EXPECT_EQ(state(), before) << c.refusal;
  }
  // The refused requests used up none of the remainder: 1.5 x 12,000 = 18,000 can still be
  // refunded.
  EXPECT_EQ(give_back(invoice, "1.5").total_amount, 18'000) << "what is left can still come back";
}

// ---- Customer payments

TEST_F(AfterSale, APaymentSettlesTheInvoicesInTheOrderListedAndPostsOnce) {
  const auto customer = add_customer("Okello Traders");
  const auto first = add_open_invoice(customer, 30'000);
  const auto second = add_open_invoice(customer, 50'000, "partial");
  const auto third = add_open_invoice(customer, 40'000);

  // The first invoice is listed twice but settled once. 30,000 and 50,000 are cleared in turn, and
  // the 20,000 left over goes to the third, which owes 40,000 and so ends as partial.
  const auto payment = pay(customer, 100'000, {first, second, first, third}, "momo");
  EXPECT_EQ(payment.payment_number, "RCT-HQ-2026-0001");
  // A payment spread over several invoices names none of them itself; the allocation rows hold the
  // link.
  EXPECT_EQ(payment.invoice_id, std::nullopt);
  EXPECT_EQ(payment.received_at, format_utc(clock_->now()));
  EXPECT_EQ(db().scalar_text("SELECT group_concat(invoice_id || ':' || amount_allocated, ' ') FROM "
                             "payment_allocations WHERE payment_id = ?",
                             payment.id),
            std::to_string(first) + ":30000 " + std::to_string(second) + ":50000 " + std::to_string(third) + ":20000");
  EXPECT_EQ(invoice_state(first), "30000/0/paid");
  EXPECT_EQ(invoice_state(third), "20000/20000/partial");
  // One entry for the whole amount, however many invoices it covers, debited to the account of the
  // payment method.
  EXPECT_THAT(
      entries_of("payment", payment.id),
      ElementsAre(PostedLine{account(SystemAccount::MOBILE_MONEY), 100'000, 0, "Payment received"},
                  PostedLine{account(SystemAccount::ACCOUNTS_RECEIVABLE), 0, 100'000, "Applied to receivable"}));
  EXPECT_EQ(db().scalar_text("SELECT description FROM journal_entries WHERE source_type = 'payment'"),
            "Payment RCT-HQ-2026-0001 allocated");
}

TEST_F(AfterSale, APaymentIsRefusedWithNothingWrittenForBadAmountsMethodsAndInvoices) {
  const auto customer = add_customer("Okello Traders");
  const auto owing = add_open_invoice(customer, 30'000);
  const auto theirs = add_open_invoice(add_customer("Someone else"), 10'000);
  const auto voided = add_open_invoice(customer, 10'000, "unpaid", true);
  // An invoice without a customer, which a payment from any customer may settle; the cases below
  // rely on this.
  db().execute("INSERT INTO sales_invoices (business_id, branch_id, total, balance_due, sale_date) "
               "VALUES (1, 1, 5000, 5000, '2026-06-01')");
  const auto anyones = db().last_insert_rowid();
  // The refusals quote invoice numbers, so the rows get predictable ones, which the number lambda
  // rebuilds from the id. Invoice 900 is added after this update and stays without one, as its
  // refusal does not quote a number.
  db().execute("UPDATE sales_invoices SET invoice_number = 'INV-HQ-2026-00' || id");
  db().execute("INSERT INTO sales_invoices (id, business_id, sale_date, balance_due) VALUES (900, 2, '2026-06-01', 9)");
  const auto number = [](std::int64_t id) { return "INV-HQ-2026-00" + std::to_string(id); };

  struct Case {
    Money amount;
    std::string method;
    std::vector<std::int64_t> invoices;
    std::string refusal;
  };
  const std::string amount_refusal = "the amount received must be a positive whole number of shillings";
  // The cases also fix the order of the checks. An amount of -5 with a bad method and no invoices
  // is refused for the amount. A voided invoice is reported before one of another customer, even
  // when it is listed second. In the last case 30,000 + 5,000 = 35,000 is owed, so 35,001 is one
  // too many, and listing the first invoice twice does not raise the limit to 65,000.
  const std::vector<Case> cases = {
      {0, "cash", {owing}, amount_refusal},
      {-5, "credit", {}, amount_refusal},
      {1'000, "credit", {owing}, "payment method must be one of ['airtel', 'bank', 'card', 'cash', 'momo']"},
      {1'000, "cash", {}, "choose at least one invoice to apply the payment to"},
      {1'000, "cash", {owing, 900}, "one of the invoices does not belong to this business"},
      {1'000, "cash", {9'999}, "one of the invoices does not belong to this business"},
      {1'000, "cash", {theirs, voided}, "invoice " + number(voided) + " is voided and cannot be paid"},
      {1'000, "cash", {anyones, theirs}, "invoice " + number(theirs) + " belongs to another customer"},
      {100'000, "cash", {owing}, "the amount received is more than the chosen invoices owe (UGX 30,000)"},
      {35'001,
       "cash",
       {owing, anyones, owing},
       "the amount received is more than the chosen invoices owe (UGX 35,000)"},
  };
  const auto before = state();
  for (const auto& c : cases) {
    EXPECT_EQ(refusal([&] { (void)pay(customer, c.amount, c.invoices, c.method); }), c.refusal);
    EXPECT_EQ(state(), before) << c.refusal;
  }

  // Typed text that is not a positive whole number gets the same sentence as a bad amount further
  // on, so the user sees one wording wherever it is caught.
  for (const auto* typed : {"0", "-5", "2.5", "true", "", "ten"}) {
    EXPECT_EQ(refusal([&] { (void)received_amount(typed); }), amount_refusal) << typed;
  }
  // Spaces around the number and commas between thousands are accepted.
  EXPECT_EQ(received_amount(" 30,000 "), 30'000);

  (void)pay(customer, 30'000, {owing});
  // What stops the repeat is the balance: the first payment brought it to 0, so a second one of
  // the same size is more than the invoice owes.
  EXPECT_EQ(refusal([&] { (void)pay(customer, 30'000, {owing}); }),
            "the amount received is more than the chosen invoices owe (UGX 0)")
      << "a second submit of the same payment";
}

TEST_F(AfterSale, APaymentIsPostedOnTheBusinessDayItWasReceived) {
  // 01:00 in Kampala on 1 July is 22:00 UTC on 30 June.
  clock_->set(std::chrono::sys_days{std::chrono::year{2026} / std::chrono::June / 30} + std::chrono::hours{22});
  const auto customer = add_customer("Okello Traders");
  // The receipt is stamped in UTC, but the entry needs the local date. Taking the date from the
  // UTC time would post it on 30 June, in the previous month.
  const auto payment = pay(customer, 10'000, {add_open_invoice(customer, 10'000)});
  EXPECT_EQ(db().scalar_text("SELECT entry_date FROM journal_entries WHERE source_type = 'payment' AND source_id = ?",
                             payment.id),
            "2026-07-01");
}

TEST_F(AfterSale, AllocationRefusesAPaymentOfNoneOrAnotherBusiness) {
  const auto customer = add_customer("Okello Traders");
  const auto payment = pay(customer, 1'000, {add_open_invoice(customer, 5'000)});
  db().execute("INSERT INTO users (id, business_id, first_name, last_name, username, password_hash) "
               "VALUES (2, 2, 'Amina', 'Nakato', 'amina', 'x')");
  const auto stranger = load_user(db(), 2).value();
  // The empty allocation list does not matter, because the payment is looked up first. A user of
  // business 2 gets the same wording as for an id that was never issued.
  EXPECT_EQ(refusal([&] { (void)allocate_payment(db(), payment.id, {}, &stranger); }),
            "unknown payment_id: " + std::to_string(payment.id));
  EXPECT_EQ(refusal([&] { (void)allocate_payment(db(), 9'999, {}); }), "unknown payment_id: 9999");
}

// ---- Held carts

TEST_F(AfterSale, AHeldCartComesBackOnceAndOnlyAtItsBranch) {
  const auto sand = add_product({.name = "Sand", .price = 2'000});
  const auto cement = add_product({.name = "Cement bag", .price = 12'000});
  const std::vector<SaleCartLine> cart = {line(sand, "0.25"), line(cement, "2", 11'500, 1'000)};
  const auto hold = hold_sale(db(), kBranch, cart, grace(), "Mama Achieng");
  // The quantity is stored as text, so a decimal such as 0.25 comes back exactly. A line without a
  // price of its own keeps null, and so returns without one instead of with a price fixed at the
  // time of holding.
  EXPECT_EQ(hold.cart_json, "[{\"discount_amount\":0,\"product_id\":" + std::to_string(sand) +
                                ",\"quantity\":\"0.25\",\"unit_price\":null},{\"discount_amount\":1000,"
                                "\"product_id\":" +
                                std::to_string(cement) + ",\"quantity\":\"2\",\"unit_price\":11500}]");

  const auto unknown = "unknown held_sale_id: " + std::to_string(hold.id);
  // Asking from the wrong branch must not use up the hold, as the next call still resumes it at
  // its own branch. The wrong branch and a second resume get the same sentence.
  EXPECT_EQ(refusal([&] { (void)resume_sale(db(), hold.id, kSecondBranch); }), unknown);
  const auto resumed = resume_sale(db(), hold.id, kBranch);
  ASSERT_EQ(resumed.size(), 2U);
  EXPECT_EQ(resumed[0].quantity.to_string(), "0.25");
  EXPECT_EQ(resumed[0].unit_price, std::nullopt);
  EXPECT_EQ(resumed[1].unit_price, 11'500);
  EXPECT_EQ(resumed[1].discount_amount, 1'000);
  EXPECT_EQ(refusal([&] { (void)resume_sale(db(), hold.id, kBranch); }), unknown);

  // An empty cart may be held, and resumes as an empty list, not as an unknown hold.
  const auto empty = hold_sale(db(), kBranch, {}, grace());
  EXPECT_THAT(resume_sale(db(), empty.id, kBranch), IsEmpty());
  // Tests both sides of the limit: one line over is refused, and exactly the maximum is accepted
  // below.
  const std::vector<SaleCartLine> too_long(HELD_CART_MAX_LINES + 1, line(sand));
  EXPECT_EQ(refusal([&] { (void)hold_sale(db(), kBranch, too_long, grace()); }),
            "A held cart keeps at most 1,000 lines.");
  EXPECT_NO_THROW((void)hold_sale(db(), kBranch, std::vector<SaleCartLine>(HELD_CART_MAX_LINES, line(sand)), grace()));
}

}  // namespace
}  // namespace tavrio::sales
