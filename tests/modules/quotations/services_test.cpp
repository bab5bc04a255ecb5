// Quotations and leads: the line arithmetic and the money rule, the margin gate, sending through the approval
// engine, revisions, the lifecycle's refusals, leads, and billing and delivering an accepted quotation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/core/ports/delivery_notes.hpp"
#include "app/modules/quotations/leads.hpp"
#include "app/modules/quotations/routes.hpp"
#include "app/modules/sales/quotation_invoices.hpp"
#include "tests/modules/quotations/quotation_fixture.hpp"

namespace tavrio::quotations {
namespace {

using accounting::refusal_sentence;
using ::testing::HasSubstr;

// The tests in this class need no fixed product. Each creates its own quotation, usually from
// free-text lines, so no stock or invoice is involved.
class QuotationTest : public QuotationFixture {};

// The subtotal and the line total are each rounded once, both from the exact product. 2.5 x 1,001
// is 2,502.5, stored as 2,503. The line total is 2,502.5 - 500 + 360 = 2,362.5, stored as 2,363.
// Building the total on the rounded subtotal would round twice, which the last case catches.
TEST_F(QuotationTest, LineFiguresRoundOnceHalfAwayFromZero) {
  struct Case {
    const char* quantity;
    Money cost, price, discount, vat;
    // Left empty, the markup is derived from cost and price: (1,000 - 800) / 800 is 25%. A cost of
    // 0 gives 0.00 instead of a division by zero.
    std::optional<Decimal> markup;
    Money subtotal, line_total;
    // Compared as text with two decimals. The given 12.345 becomes 12.35, again half away from
    // zero, and is kept although cost 300 and price 1,000 would derive a far larger figure.
    const char* stored_markup;
  };
  const std::vector<Case> cases = {
      {"2.5", 0, 1'001, 500, 360, std::nullopt, 2'503, 2'363, "0.00"},
      {"1", 800, 1'000, 0, 0, std::nullopt, 1'000, 1'000, "25.00"},
      {"1", 0, 1'000, 0, 0, std::nullopt, 1'000, 1'000, "0.00"},
      {"3", 300, 1'000, 0, 0, dec("12.345"), 3'000, 3'000, "12.35"},
      {"0.5", 0, 1, 1, 0, std::nullopt, 1, -1, "0.00"},  // 0.5 - 1 = -0.5 rounds to -1, not 1 - 1
  };
  for (const auto& c : cases) {
    auto line = priced(std::nullopt, c.quantity, c.cost, c.price, c.discount, c.vat);
    line.markup_percent = c.markup;
    const auto figures = line_figures(line);
    EXPECT_EQ(figures.subtotal, c.subtotal) << c.quantity << " x " << c.price;
    EXPECT_EQ(figures.line_total, c.line_total) << c.quantity << " x " << c.price;
    EXPECT_EQ(figures.markup_percent.to_fixed(2), c.stored_markup) << c.quantity << " x " << c.price;
  }
  // Zero is refused outright, so a line cannot stand on a quotation without charging for
  // something.
  EXPECT_THAT(refusal_sentence<ValueError>([&] { (void)line_figures(priced(std::nullopt, "0", 0, 1)); }),
              HasSubstr("greater than zero"));
  // Five decimals are refused, not rounded to four, since rounding would silently change what was
  // quoted.
  EXPECT_THAT(refusal_sentence<ValueError>([&] { (void)line_figures(priced(std::nullopt, "1.00001", 0, 1)); }),
              HasSubstr("four decimals"));
  // 1,000 times the largest 64-bit amount does not fit in Money. It has to be refused, because a
  // wrapped total would look like an ordinary figure.
  EXPECT_THAT(refusal_sentence<ValueError>([&] { (void)line_figures(priced(std::nullopt, "1000", 0, INT64_MAX)); }),
              HasSubstr("too large"));
}

// Quantities may be text or numbers, but money must be a JSON integer. That keeps binary fractions
// out of the sums.
TEST_F(QuotationTest, LinesJsonTakesOnlyWholeShillingsAndArraysOfObjects) {
  // Text carries 1.1 exactly, which a JSON floating-point number could not.
  EXPECT_EQ(parse_lines_json(R"([{"quantity": "1.1", "unit_price": 1000}])").at(0).quantity, dec("1.1"));
  // An omitted discount counts as 0. An explicit null is another matter: the vat case below is
  // refused.
  EXPECT_EQ(parse_lines_json(R"([{"quantity": 2, "unit_price": 1000}])").at(0).discount, 0);
  // The type decides, not the value: 1000.0 and "1000" are refused although both mean a whole
  // amount. The last figure is one more than a signed 64-bit integer holds, so it must not wrap to
  // a negative price. All five give the same money sentence.
  for (const auto* refused :
       {R"([{"quantity": 1, "unit_price": 1000.0}])", R"([{"quantity": 1, "unit_price": true}])",
        R"([{"quantity": 1, "unit_price": "1000"}])", R"([{"quantity": 1, "vat": null}])",
        R"([{"quantity": 1, "unit_price": 9223372036854775808}])"}) {
    EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)parse_lines_json(refused); }), std::string(MONEY_REFUSAL))
        << refused;
  }
  EXPECT_EQ(refusal_sentence<ValueError>([] { (void)parse_lines_json(R"({"quantity": 1})"); }),
            "line items must be a JSON array");
  EXPECT_EQ(refusal_sentence<ValueError>([] { (void)parse_lines_json(R"([1])"); }), "Each line must be an item");
  EXPECT_EQ(refusal_sentence<ValueError>([] { (void)parse_lines_json("not json"); }), "lines_json is not JSON");
  EXPECT_THAT(refusal_sentence<ValueError>([] { (void)parse_lines_json(R"([{"quantity": "lots"}])"); }),
              HasSubstr("must be a number"));
  // The loop runs from 0 to 1,000 inclusive, so the array holds 1,001 items, one over the limit.
  std::string many = "[";
  for (int i = 0; i <= 1000; ++i) many += std::string(i ? "," : "") + R"({"quantity": 1})";
  EXPECT_THAT(refusal_sentence<ValueError>([&] { (void)parse_lines_json(many + "]"); }), HasSubstr("at most 1000"));
}

// Figures are summed from lines that are already rounded, so the header agrees with what the
// reader sees on each line.
TEST_F(QuotationTest, ADraftSumsItsLinesAndAnEmptyOneTakesNoNumber) {
  // A snapshot of every sequence as one text. With no sequences yet, group_concat gives NULL,
  // which becomes an empty text so that the comparison still works.
  const auto before = db().scalar_text("SELECT group_concat(next_number) FROM document_sequences").value_or("");
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)quote({}); }), "a quotation requires at least one line");
  // The lines are checked before a number is used up, otherwise each refused quotation would leave
  // a gap in the numbering.
  EXPECT_EQ(db().scalar_text("SELECT group_concat(next_number) FROM document_sequences").value_or(""), before);
  const auto draft = quote({priced(std::nullopt, "2.5", 0, 1'001, 500, 360), priced(std::nullopt, "1", 800, 1'000)});
  EXPECT_EQ(draft.status, "draft");
  EXPECT_THAT(draft.quotation_number, ::testing::StartsWith("QUO-2026-"));
  // 2,503 + 1,000. The total below is 2,363 + 1,000 = 3,363, which also equals 3,503 - 500 + 360.
  EXPECT_EQ(draft.subtotal, 3'503);
  EXPECT_EQ(draft.discount, 500);
  EXPECT_EQ(draft.vat, 360);
  EXPECT_EQ(draft.total, 3'363);
  // Read back from the database, so the stored row is tested and not just the returned object.
  EXPECT_EQ(find_quotation(db(), kShop, draft.id)->total, 3'363);
  EXPECT_EQ(quotation_items(db(), draft.id).at(0).quantity.to_fixed(4), "2.5000");
}

// The margin is taken on the price after discount: (1,000 - 800) / 1,000 is 20%, while the markup
// on the same line is 25%. A line exactly at the floor passes.
TEST_F(QuotationTest, TheMarginGateJudgesEachLineAgainstItsCategorysPolicy) {
  const auto paint = add_category("Paint");
  // Tins belong to the Paint category and can meet either floor. The loose product has no
  // category, so just the business floor applies to it.
  const auto tins = add_product({.name = "Tin", .category = paint});
  const auto loose = add_product({.name = "Loose"});
  struct Case {
    const char* name;
    std::optional<std::string> business_floor, paint_floor;
    QuotationLineInput line;
    bool below;
  };
  // With a discount of 900 the line brings in 100 against a cost of 800, far below 20%. A price of
  // 0 has no margin to compute and counts as below even a floor of 0.00.
  const std::vector<Case> cases = {
      {"no policy", std::nullopt, std::nullopt, priced(tins, "1", 800, 1'000), false},
      {"exactly at 20", "20.00", std::nullopt, priced(loose, "1", 800, 1'000), false},
      {"under 20.01", "20.01", std::nullopt, priced(loose, "1", 800, 1'000), true},
      {"free text meets the business floor", "20.01", std::nullopt, priced(std::nullopt, "1", 800, 1'000), true},
      {"free text skips a category floor", std::nullopt, "50.00", priced(std::nullopt, "1", 800, 1'000), false},
      {"category wins over a newer default", "50.00", "10.00", priced(tins, "1", 800, 1'000), false},
      {"price 0 is below", "0.00", std::nullopt, priced(loose, "1", 0, 0), true},
      {"the discount counts", "20.00", std::nullopt, priced(loose, "1", 800, 1'000, 900), true},
  };
  for (const auto& c : cases) {
    // Policies are cleared for each case, or a floor from an earlier case would decide a later
    // one.
    db().execute("DELETE FROM margin_policies");
    // The category policy goes in first, so the business default is the newer row. Picking simply
    // the latest policy would then fail the case where 10.00 must win over 50.00.
    if (c.paint_floor) add_policy(paint, *c.paint_floor);
    if (c.business_floor) add_policy(std::nullopt, *c.business_floor);
    EXPECT_EQ(is_below_margin_policy(db(), quote({c.line})), c.below) << c.name;
  }
}

// Follows a quotation at 20% margin under a 30% floor through no rule, a pending request, an
// approval and a rejection.
TEST_F(QuotationTest, SendingBelowPolicyGoesThroughTheApprovalQueue) {
  add_policy(std::nullopt, "30.00");
  const auto unruled = quote({priced(std::nullopt, "1", 800, 1'000)});
  EXPECT_EQ(send_quotation(db(), unruled.id, grace()).status, "sent");  // no rule: sent at once

  // From here on a rule covers quotations, and the returned user is the one who decides the
  // requests.
  const auto approver = add_quotation_rule();
  const auto draft = quote({priced(std::nullopt, "1", 800, 1'000)});
  // The exception reports that approval is needed, yet the new status and the request must survive
  // it. Rolling them back would leave nothing to approve.
  EXPECT_THROW((void)send_quotation(db(), draft.id, grace()), ApprovalRequired);
  EXPECT_EQ(status_of(draft.id), "awaiting_approval");
  // A second attempt while the request is pending throws again but adds no duplicate, hence the
  // count of 1 below.
  EXPECT_THROW((void)send_quotation(db(), draft.id, grace()), ApprovalRequired);
  EXPECT_EQ(requests_of(draft.id), 1);

  (void)approvals::approve(db(), approvals::latest_request(db(), QUOTATION_ENTITY, draft.id)->id, approver);
  // Deciding the request moves the quotation itself; no separate call updates it. Approval does
  // not send it, so a second send is still needed.
  EXPECT_EQ(status_of(draft.id), "approved");
  EXPECT_EQ(send_quotation(db(), draft.id, grace()).status, "sent");

  const auto second = quote({priced(std::nullopt, "1", 800, 1'000)});
  EXPECT_THROW((void)send_quotation(db(), second.id, grace()), ApprovalRequired);
  (void)approvals::reject(db(), approvals::latest_request(db(), QUOTATION_ENTITY, second.id)->id, approver, "Too low");
  // A rejection puts the quotation back to draft, where it can be changed and tried again.
  EXPECT_EQ(status_of(second.id), "draft");
  // The old rejection does not answer for the new attempt. Sending opens a second request, which
  // gives the count of 2.
  EXPECT_THROW((void)send_quotation(db(), second.id, grace()), ApprovalRequired);
  EXPECT_EQ(requests_of(second.id), 2);
}

// An approval counts just up to the amount it was asked for, so a small sign-off cannot carry a
// larger quotation through the gate.
TEST_F(QuotationTest, ASignOffForLessThanTheTotalSignsNothingOff) {
  add_policy(std::nullopt, "30.00");
  const auto approver = add_quotation_rule();
  // 10 x 1,000,000 with a cost of 800,000 each: a 20% margin, below the 30% floor.
  const auto big = quote({priced(std::nullopt, "10", 800'000, 1'000'000)});  // total 10,000,000
  // The cost calculator asked for 500,000 of this quotation and was approved.
  const auto costing = approvals::request_approval(db(), QUOTATION_ENTITY, big.id, 500'000, grace());
  // The status is set by hand to the one a blocked send leaves behind, so the approval meets a
  // quotation that is waiting.
  db().execute("UPDATE quotations SET status = 'awaiting_approval' WHERE id = ?", big.id);
  (void)approvals::approve(db(), costing->id, approver);
  // 500,000 is less than 10,000,000, so the approval leaves the quotation waiting.
  EXPECT_EQ(status_of(big.id), "awaiting_approval");
  // Sending does not accept the earlier sign-off. It raises a new request, and the latest one now
  // carries the full total.
  EXPECT_THROW((void)send_quotation(db(), big.id, grace()), ApprovalRequired);
  EXPECT_EQ(approvals::latest_request(db(), QUOTATION_ENTITY, big.id)->amount, 10'000'000);
}

// A revision is a new draft with its own number that points back to the old quotation. The same
// call closes the old one, so the two are not open side by side.
TEST_F(QuotationTest, ARevisionCopiesTheQuotationAndRetiresTheOldOne) {
  // The two lines differ in quantity, price and discount, so a copy that loses a field or swaps
  // the order shows up. Together they come to 2,363 + 5 = 2,368.
  auto input = QuotationInput{.valid_until = "2026-06-30",
                              .terms_conditions = "Half on order",
                              .lines = {priced(std::nullopt, "2.5", 0, 1'001, 500, 360), priced(std::nullopt, "1", 0, 5)}};
  const auto sent = create_quotation(db(), input, grace());
  (void)send_quotation(db(), sent.id, grace());
  const auto revision = revise_quotation(db(), sent.id, grace());
  EXPECT_NE(revision.quotation_number, sent.quotation_number);
  EXPECT_EQ(revision.status, "draft");
  EXPECT_EQ(revision.revision_of, sent.id);
  EXPECT_EQ(revision.valid_until, "2026-06-30");
  EXPECT_EQ(revision.total, sent.total);
  EXPECT_EQ(revision.terms_conditions, "Half on order");
  const auto old_items = quotation_items(db(), sent.id);
  const auto new_items = quotation_items(db(), revision.id);
  // An assertion that stops the test, because the lines below index into the vector.
  ASSERT_EQ(new_items.size(), 2U);
  EXPECT_EQ(new_items[0].line_total, old_items[0].line_total);
  EXPECT_EQ(new_items[1].unit_price, 5);
  EXPECT_EQ(status_of(sent.id), "revised");
  // A revised quotation is closed: sending, revising, accepting and rejecting are each refused
  // with a sentence of their own.
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)send_quotation(db(), sent.id, grace()); }),
            "only a draft or approved quotation can be sent");
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)revise_quotation(db(), sent.id, grace()); }),
            "this quotation cannot be revised");
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)accept_quotation(db(), sent.id, grace()); }),
            "only sent quotations can be accepted");
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)reject_quotation(db(), sent.id, grace()); }),
            "only sent quotations can be rejected");
}

// The stranger is the same user moved to another business, so the business alone causes the
// refusal. An id from elsewhere and an id that does not exist give the same sentence, which
// reveals nothing about other businesses.
TEST_F(QuotationTest, AnotherBusinesssQuotationIsNoQuotation) {
  const auto draft = quote({priced(std::nullopt, "1", 0, 5)});
  auto stranger = grace();
  stranger.business_id = sales::kOtherShop;
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)send_quotation(db(), draft.id, stranger); }),
            "quotation not found");
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)revise_quotation(db(), 9'999, grace()); }), "quotation not found");
}

// Three quotations separate the two conditions: one sent and past its date, one sent with time
// left, and one past its date but still a draft. Just the first meets both, so the returned count
// is 1.
TEST_F(QuotationTest, OnlySentQuotationsPastTheirDateExpire) {
  const auto old = create_quotation(db(), {.valid_until = "2026-06-01", .lines = {priced(std::nullopt, "1", 0, 5)}},
                                    grace());
  const auto fresh = create_quotation(db(), {.valid_until = "2026-07-01", .lines = {priced(std::nullopt, "1", 0, 5)}},
                                      grace());
  const auto draft = create_quotation(db(), {.valid_until = "2026-06-01", .lines = {priced(std::nullopt, "1", 0, 5)}},
                                      grace());
  (void)send_quotation(db(), old.id, grace());
  (void)send_quotation(db(), fresh.id, grace());
  EXPECT_EQ(expire_sent_quotations(db(), "2026-06-15"), 1);
  EXPECT_EQ(status_of(old.id), "expired");
  EXPECT_EQ(status_of(fresh.id), "sent");
  EXPECT_EQ(status_of(draft.id), "draft");
}

// A lead has a fixed list of statuses but no order among them, so even a won lead can go back to
// new. A word outside the list is refused.
TEST_F(QuotationTest, LeadsMoveFreelyAmongTheirStatuses) {
  const auto lead = create_lead(db(), {.description = "  Roofing for a school ", .estimated_value = 4'000'000}, grace());
  EXPECT_EQ(lead.status, "new");
  EXPECT_EQ(lead.description, "Roofing for a school");
  // No salesperson was given, so the lead goes to the user who created it.
  EXPECT_EQ(lead.salesperson_id, grace().id);
  EXPECT_EQ(update_lead_status(db(), lead.id, "won", grace()).status, "won");
  EXPECT_EQ(update_lead_status(db(), lead.id, "new", grace()).status, "new");
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)update_lead_status(db(), lead.id, "closed", grace()); }),
            "unsupported lead status: closed");
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)update_lead_status(db(), 9'999, "won", grace()); }),
            "lead not found");
  // Both texts are trimmed. Notes of nothing but spaces are stored as no notes, not as an empty
  // text.
  const auto activity = log_activity(db(), lead.id, " call ", std::string("  "), grace());
  EXPECT_EQ(activity.activity_type, "call");
  EXPECT_EQ(activity.notes, std::nullopt);
}

// Takes quotations on to invoices and delivery notes, which need a catalogue product that the
// other tests can do without.
class QuotationBillingTest : public QuotationFixture {
 protected:
  // The base set-up runs first because adding the product needs its database. VAT is switched off
  // for the product so that invoice totals are plain price arithmetic.
  void SetUp() override {
    QuotationFixture::SetUp();
    cement_ = add_product({.name = "Cement", .price = 40'000, .cost = 30'000, .vat_applicable = false});
  }

  // Walks the real path from draft to sent to accepted, since a quotation can be accepted only
  // once sent. It relies on no margin policy being set; with a policy and a rule, sending could
  // throw.
  Quotation accepted(std::vector<QuotationLineInput> lines) {
    const auto draft = quote(std::move(lines), add_customer("Kasozi"));
    (void)send_quotation(db(), draft.id, grace());
    return accept_quotation(db(), draft.id, grace());
  }

  // Invoices through the sales module. Without a note the invoice has to move the stock itself.
  sales::SalesInvoice bill(std::int64_t quotation_id, std::optional<std::int64_t> note = std::nullopt) {
    return sales::invoice_from_quotation(
        db(), {.quotation_id = quotation_id, .branch_id = sales::kBranch, .delivery_note_id = note}, grace());
  }

  // Counts movements over the whole table, so compare it before and after a step instead of
  // relying on the figure itself.
  std::int64_t movements() { return db().scalar_int64("SELECT COUNT(*) FROM stock_movements").value_or(0); }

  std::int64_t cement_ = 0;
};

// The first line is quoted at 38,000 while the catalogue says 40,000, so a total of 115,000 proves
// that the quoted price and discount are billed. Invoicing takes no payment, and a second attempt
// is refused.
TEST_F(QuotationBillingTest, TheInvoiceTakesTheStoredLinesOnce) {
  const auto quotation = accepted({priced(cement_, "2", 30'000, 38'000, 1'000), priced(cement_, "1", 30'000, 40'000)});
  const auto invoice = bill(quotation.id);
  EXPECT_EQ(invoice.quotation_id, quotation.id);
  EXPECT_EQ(db().scalar_int64("SELECT COUNT(*) FROM sales_invoice_items WHERE invoice_id = ?", invoice.id), 2);
  EXPECT_EQ(invoice.total, 2 * 38'000 - 1'000 + 40'000);
  EXPECT_EQ(db().scalar_int64("SELECT COUNT(*) FROM payments WHERE invoice_id = ?", invoice.id), 0);
  EXPECT_THAT(refusal_sentence<ValueError>([&] { (void)bill(quotation.id); }), HasSubstr("was already invoiced as"));
}

TEST_F(QuotationBillingTest, OnlyAnAcceptedQuotationOfCatalogueLinesIsBilled) {
  const auto draft = quote({priced(cement_, "1", 0, 40'000)});
  EXPECT_THAT(refusal_sentence<ValueError>([&] { (void)bill(draft.id); }),
              HasSubstr("only an accepted quotation can be invoiced"));
  // One free-text line is enough to refuse the whole quotation. Billing just the catalogue line
  // would invoice less than the customer accepted.
  const auto free_text = accepted({priced(std::nullopt, "1", 0, 40'000), priced(cement_, "1", 0, 40'000)});
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)bill(free_text.id); }),
            "these quotation lines are not catalogue products and cannot be billed from the till: Line");
}

// Stock leaves once, either with the delivery note or with the invoice. An invoice for goods
// already moved must add neither a stock movement nor a cost of goods line.
TEST_F(QuotationBillingTest, ANoteThatMovedTheStockLeavesTheStockAlone) {
  const auto quotation = accepted({priced(cement_, "2", 30'000, 40'000), priced(std::nullopt, "1", 0, 100)});
  EXPECT_THAT(refusal_sentence<ValueError>([&] {
                (void)create_delivery_note_from_quotation(db(), 9'999, "", grace());
              }),
              HasSubstr("quotation not found"));
  const auto note = create_delivery_note_from_quotation(db(), quotation.id, "  Site 4 ", grace());
  EXPECT_EQ(note.delivery_location, "Site 4");
  // Of the two lines just the cement reaches the note, as free text has no product to deliver.
  EXPECT_EQ(db().scalar_int64("SELECT COUNT(*) FROM delivery_items WHERE delivery_note_id = ?", note.id), 1);
  EXPECT_THAT(refusal_sentence<ValueError>([&] {
                (void)create_delivery_note_from_quotation(db(), quotation.id, "", grace());
              }),
              HasSubstr("already has a delivery note"));

  // A fresh quotation without free text, because the mixed one above could not be billed.
  const auto product_only = accepted({priced(cement_, "2", 30'000, 40'000)});
  const auto moved = create_delivery_note_from_quotation(db(), product_only.id, "", grace());
  // Marks the note as moved without recording a movement, so any movement counted afterwards comes
  // from the invoice.
  db().execute("UPDATE delivery_notes SET stock_moved_at = '2026-06-15 09:00:00' WHERE id = ?", moved.id);
  const auto before = movements();
  const auto invoice = bill(product_only.id, moved.id);
  EXPECT_EQ(movements(), before);
  EXPECT_EQ(db().scalar_int64("SELECT COUNT(*) FROM journal_lines l JOIN journal_entries e ON e.id = l.entry_id "
                              "WHERE e.source_type = 'sales_invoice' AND e.source_id = ? AND "
                              "l.description = 'Cost of goods sold'",
                              invoice.id),
            0);
  const auto another = accepted({priced(cement_, "1", 30'000, 40'000)});
  // The note belongs to the earlier quotation. Accepting it here would skip the stock movement for
  // goods that never left.
  EXPECT_THAT(refusal_sentence<ValueError>([&] { (void)bill(another.id, moved.id); }),
              HasSubstr("is not for quotation"));
}

}  // namespace
}  // namespace tavrio::quotations
