/*
 * Carries a quotation from priced lines to a stored draft and then through its status changes.
 * Creating one writes a header, prices and stores the lines, then saves their sums. Sending
 * compares stored line prices with the margin policies and, where one falls short, consults the
 * approval engine. The engine's decision comes back through the handler at the end, which moves a
 * waiting quotation to approved or draft; sending is then a separate call. Money and quantities
 * are multiplied in wide integers, with quantities counted in millionths.
 */
#include "app/modules/quotations/services.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/rounding.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/approvals/engine.hpp"
#include "app/core/organisation/sequences.hpp"
#include "app/core/ports/margin_policies.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"

namespace tavrio::quotations {

namespace {

constexpr std::string_view kSequence = "quotation";
// Goes with kQuantityStep: quantities are written with this many decimals, so accepting finer ones
// there would lose digits on storage.
constexpr int kQuantityPlaces = 4;
constexpr std::int64_t kQuantityStep = Decimal::kScale / 10'000;  // millionths in the fourth decimal
constexpr WideInt kHundredthsPerPercent = 100;

// Audit stamps are in UTC, while the quotation's own date and the expiry cut-off use the local
// day.
std::string now_text() { return format_utc(utc_now()); }

// Does not look at the current status, so the caller must have checked that the move is allowed.
void set_status(db::Session& db, std::int64_t quotation_id, std::string_view status, const User& user) {
  db.execute("UPDATE quotations SET status = ?, updated_by = ?, updated_at = ? WHERE id = ?", status, user.id,
             now_text(), quotation_id);
}

// Moves a quotation held by its approval to the decision's status; any other status is left alone.
void settle_awaiting(db::Session& db, std::int64_t quotation_id, std::string_view status, const User& decider) {
  // The status test sits in the UPDATE itself, so a late decision on a quotation since revised or
  // sent changes no row.
  db.execute("UPDATE quotations SET status = ?, updated_by = ?, updated_at = ? WHERE id = ? AND status = ?", status,
             decider.id, now_text(), quotation_id, AWAITING_APPROVAL);
}

Decimal checked_quantity(const Decimal& quantity) {
  if (quantity <= Decimal{}) throw ValueError("quotation line quantity must be greater than zero");
  // 1.2345 is 1,234,500 millionths, a multiple of 100, and passes; 1.23456 is 1,234,560, leaves 60
  // and is refused.
  if (quantity.millionths() % kQuantityStep != 0) {
    throw ValueError("quotation line quantity has more than four decimals");
  }
  return quantity;
}

// value × 100 ÷ base to two places, rounded half up, as a Decimal.
Decimal percent_of_base(WideInt value, WideInt base) {
  // The first hundred makes a percentage, the second keeps two decimals through the integer
  // division. A gain of 200 on a cost of 800 gives 200 × 10,000 ÷ 800 = 2500 hundredths, that is
  // 25.00. The base must not be 0; line_figures checks that before calling.
  const auto hundredths = divide_rounded_wide(value * kHundredthsPerPercent * kHundredthsPerPercent, base,
                                              Rounding::HalfUp);
  return Decimal::from_millionths(narrow_to_int64(hundredths * (Decimal::kScale / 100), "mark-up out of range"));
}

// Goes through text so that the figure in memory has the same two decimals that insert_item
// stores.
Decimal two_places(const Decimal& value) { return Decimal::parse(value.to_fixed(2)).value(); }

// The minimum margin governing a line: its product's category's policy, else the business-wide one; free-text
// lines meet only the business-wide one.
std::optional<Decimal> minimum_margin_of(db::Session& db, std::int64_t business_id,
                                         std::optional<std::int64_t> product_id) {
  std::optional<std::int64_t> category_id;
  if (product_id) category_id = db.scalar_int64("SELECT category_id FROM products WHERE id = ?", *product_id);
  const auto policy = find_margin_policy(db, business_id, category_id);
  // Nothing means no policy applies, and is_below_margin_policy then sets no lower limit for the
  // line.
  return policy ? std::optional(policy->minimum_margin_percent) : std::nullopt;
}

// Below when the price after the discount, (price × quantity − discount) ÷ quantity, is not above 0 or yields a
// margin over the cost strictly less than the minimum; compared exactly on cross-multiplied wide integers.
bool line_is_below(const QuotationItem& item, const Decimal& minimum) {
  const WideInt quantity = item.quantity.millionths();
  // Both terms are shillings × millionths: the price already carries the scale through the
  // quantity, the whole-line discount has to be multiplied by it.
  const WideInt net = WideInt{item.unit_price} * quantity - WideInt{item.discount} * Decimal::kScale;
  // Besides settling the case by itself, this keeps net positive for the comparison below, which
  // is valid only when multiplying by net does not turn the inequality round.
  if (net <= 0) return true;
  const WideInt profit = net - WideInt{item.unit_cost} * quantity;
  // Stands for profit ÷ net × 100 < minimum without a division. Price 1000, cost 800, quantity 2
  // and discount 200 leave net 1800 and profit 200, a margin of about 11.1 percent: below a
  // minimum of 12, not below one of 11. A margin exactly at the minimum passes.
  return profit * 100 * Decimal::kScale < WideInt{minimum.millionths()} * net;
}

// Whether the request signs the quotation off: approved, for at least its total.
bool signs_off(const approvals::ApprovalRequest& request, Money total) {
  // A request without an amount counts as 0 and so covers no positive total. Approval for
  // 1,000,000 covers a total of 900,000 but not one of 1,100,000.
  return request.status == "approved" && request.amount.value_or(0) >= total;
}

// A pending or approved request that covers the total is kept, so sending again while waiting does
// not open a second one.
bool needs_fresh_request(const std::optional<approvals::ApprovalRequest>& request, Money total) {
  if (!request) return true;
  // An open request for less than the total is replaced by the engine; an approved one for less signs nothing off.
  return request->status == "expired" || request->status == "rejected" || request->status == "cancelled" ||
         request->amount.value_or(0) < total;
}

// Shared by creation and revision; the input's lines are not looked at here. The totals are left
// out of the INSERT, so each caller has to fill them in afterwards.
Quotation insert_header(db::Session& db, const QuotationInput& input, const User& user,
                        std::optional<std::int64_t> revision_of) {
  const auto number = next_number(db, std::string(kSequence), user.branch_id);
  db.execute(
      "INSERT INTO quotations (business_id, quotation_number, customer_id, lead_id, date, valid_until, description, "
      "delivery_period, payment_terms, terms_conditions, status, revision_of, prepared_by, created_by, updated_by) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'draft', ?, ?, ?, ?)",
      user.business_id, number, input.customer_id, input.lead_id, format_date(local_today()), input.valid_until,
      text_or_null(input.description.value_or("")), input.delivery_period, input.payment_terms,
      input.terms_conditions, revision_of, user.id, user.id, user.id);
  // The row id must be read before any other insert on this session. Reading the row back gives
  // the caller the number and date as stored.
  return *find_quotation(db, user.business_id, db.last_insert_rowid());
}

// Takes the quotation from the parameter; the item's own id and quotation_id are ignored. Quantity
// and mark-up are stored as fixed-decimal text, which quotation_item_from_row parses again.
void insert_item(db::Session& db, std::int64_t quotation_id, const QuotationItem& item) {
  db.execute(
      "INSERT INTO quotation_items (quotation_id, product_id, description, quantity, unit, unit_cost, markup_percent, "
      "unit_price, discount, vat, line_total) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      quotation_id, item.product_id, item.description, item.quantity.to_fixed(kQuantityPlaces), item.unit,
      item.unit_cost, item.markup_percent.to_fixed(2), item.unit_price, item.discount, item.vat, item.line_total);
}

void store_totals(db::Session& db, std::int64_t quotation_id, Money subtotal, Money discount, Money vat, Money total) {
  db.execute("UPDATE quotations SET subtotal = ?, discount = ?, vat = ?, total = ? WHERE id = ?", subtotal, discount,
             vat, total, quotation_id);
}

}  // namespace

LineFigures line_figures(const QuotationLineInput& line) {
  // Checked outside the try block, so a bad quantity is refused with its own sentence and not as
  // an amount that is too large.
  const WideInt quantity = checked_quantity(line.quantity).millionths();
  const WideInt extended = WideInt{line.unit_price} * quantity;
  // Whole shillings raised to the scale of the extended price, so that the line total is rounded
  // only after everything is added. Quantity 2.5 at 1001 is 2502.5, a subtotal of 2503; with
  // discount 100 and VAT 450 the line total is 2852.5, rounded to 2853.
  const WideInt adjustments = (WideInt{line.vat} - WideInt{line.discount}) * Decimal::kScale;
  try {
    LineFigures figures{
        .subtotal = narrow_to_int64(divide_rounded_wide(extended, Decimal::kScale, Rounding::HalfUp), "subtotal"),
        .line_total = narrow_to_int64(divide_rounded_wide(extended + adjustments, Decimal::kScale, Rounding::HalfUp),
                                      "line total")};
    if (line.markup_percent) {
      figures.markup_percent = two_places(*line.markup_percent);
    } else if (line.unit_cost != 0) {
      // Reached only with a cost other than 0, which is the divisor; at cost 0 the mark-up keeps
      // its default. A price under the cost gives a negative mark-up.
      figures.markup_percent = percent_of_base(WideInt{line.unit_price} - line.unit_cost, line.unit_cost);
    }
    return figures;
  } catch (const std::overflow_error&) {
    throw ValueError("the quotation line's amounts are too large");
  }
}

std::optional<Quotation> find_quotation(db::Session& db, std::int64_t business_id, std::int64_t quotation_id) {
  // The business is part of the lookup, so an id belonging to another business gives the same
  // empty answer as an unknown one.
  return db::first_of(db::rows_of<Quotation>(
      db, quotation_from_row,
      fmt::format("SELECT {} FROM quotations q WHERE q.id = ? AND q.business_id = ?", QUOTATION_COLUMNS),
      quotation_id, business_id));
}

// Revising, sending, accepting and rejecting begin with this call, so an unknown quotation stops
// them before they write anything.
Quotation quotation_for_user(db::Session& db, std::int64_t quotation_id, const User& user) {
  auto quotation = find_quotation(db, user.business_id, quotation_id);
  if (!quotation) throw ValueError("quotation not found");
  return *quotation;
}

std::vector<QuotationItem> quotation_items(db::Session& db, std::int64_t quotation_id) {
  return db::rows_of<QuotationItem>(
      db, quotation_item_from_row,
      fmt::format("SELECT {} FROM quotation_items i WHERE i.quotation_id = ? ORDER BY i.id", QUOTATION_ITEM_COLUMNS),
      quotation_id);
}

Quotation create_quotation(db::Session& db, const QuotationInput& input, const User& user) {
  // Both limits are checked before insert_header, so a refused list takes no number from the
  // sequence.
  if (input.lines.empty()) throw ValueError("a quotation requires at least one line");
  if (input.lines.size() > MAX_QUOTATION_LINES) {
    throw ValueError(fmt::format("a quotation holds at most {} lines", MAX_QUOTATION_LINES));
  }
  auto quotation = insert_header(db, input, user, std::nullopt);
  try {
    for (const auto& line : input.lines) {
      // Can throw after the header and earlier lines are written; the caller then has to roll
      // back, or a partial quotation stays in its transaction.
      const auto figures = line_figures(line);
      insert_item(db, quotation.id,
                  {.product_id = line.product_id,
                   .description = trimmed(line.description),
                   .quantity = line.quantity,
                   .unit = line.unit,
                   .unit_cost = line.unit_cost,
                   .markup_percent = figures.markup_percent,
                   .unit_price = line.unit_price,
                   .discount = line.discount,
                   .vat = line.vat,
                   .line_total = figures.line_total});
      // The sums are kept in the struct, which is also what is returned, so store_totals must
      // write these same four values. The total adds up the rounded line totals.
      quotation.subtotal = checked_add(quotation.subtotal, figures.subtotal);
      quotation.discount = checked_add(quotation.discount, line.discount);
      quotation.vat = checked_add(quotation.vat, line.vat);
      quotation.total = checked_add(quotation.total, figures.line_total);
    }
  } catch (const std::overflow_error&) {
    throw ValueError("the quotation's totals are too large");
  }
  store_totals(db, quotation.id, quotation.subtotal, quotation.discount, quotation.vat, quotation.total);
  return quotation;
}

Quotation revise_quotation(db::Session& db, std::int64_t quotation_id, const User& user) {
  const auto earlier = quotation_for_user(db, quotation_id, user);
  // Refusing a revised quotation keeps the chain single: the next change has to start from the
  // newest revision.
  if (earlier.status == ACCEPTED || earlier.status == REVISED) throw ValueError("this quotation cannot be revised");
  // The revision gets its own number, today's date and the revising user as preparer. Its new id
  // also means that approvals given to the earlier quotation do not count for it.
  auto revision = insert_header(db,
                                {.customer_id = earlier.customer_id,
                                 .lead_id = earlier.lead_id,
                                 .description = earlier.description,
                                 .valid_until = earlier.valid_until,
                                 .delivery_period = earlier.delivery_period,
                                 .payment_terms = earlier.payment_terms,
                                 .terms_conditions = earlier.terms_conditions},
                                user, earlier.id);
  // Copied in SQL because Quotation and QuotationItem do not hold the currency columns, and so
  // that stored figures are carried over without being worked out again.
  db.execute(
      "UPDATE quotations SET (subtotal, discount, vat, total, currency, exchange_rate, base_amount) = "
      "(SELECT subtotal, discount, vat, total, currency, exchange_rate, base_amount FROM quotations WHERE id = ?1) "
      "WHERE id = ?2",
      earlier.id, revision.id);
  // The parameters swap roles here: ?1 is the new quotation and ?2 the earlier one. ORDER BY id
  // inserts the lines in their old order, which quotation_items relies on when it sorts by id.
  db.execute(
      "INSERT INTO quotation_items (quotation_id, product_id, description, quantity, unit, unit_cost, markup_percent, "
      "unit_price, discount, vat, line_total, currency, exchange_rate, base_amount) "
      "SELECT ?1, product_id, description, quantity, unit, unit_cost, markup_percent, unit_price, discount, vat, "
      "line_total, currency, exchange_rate, base_amount FROM quotation_items WHERE quotation_id = ?2 ORDER BY id",
      revision.id, earlier.id);
  set_status(db, earlier.id, REVISED, user);
  // Read again because the struct from insert_header dates from before the totals were copied.
  return *find_quotation(db, user.business_id, revision.id);
}

bool is_below_margin_policy(db::Session& db, const Quotation& quotation) {
  // Policies are looked up at the time of the call, so a change made after the quotation was
  // created counts when it is sent. One line below its minimum is enough.
  for (const auto& item : quotation_items(db, quotation.id)) {
    const auto minimum = minimum_margin_of(db, quotation.business_id, item.product_id);
    if (minimum && line_is_below(item, *minimum)) return true;
  }
  return false;
}

Quotation send_quotation(db::Session& db, std::int64_t quotation_id, const User& user) {
  auto quotation = quotation_for_user(db, quotation_id, user);
  // Awaiting approval is let in so that a repeated send can pick up the engine's latest answer.
  if (quotation.status != DRAFT && quotation.status != APPROVED && quotation.status != AWAITING_APPROVAL) {
    throw ValueError("only a draft or approved quotation can be sent");
  }
  // Applies to an approved quotation too: its status alone does not let it through, the request
  // must still cover the total.
  if (is_below_margin_policy(db, quotation)) {
    auto request = approvals::latest_request(db, QUOTATION_ENTITY, quotation.id);
    if (needs_fresh_request(request, quotation.total)) {
      request = approvals::request_approval(
          db, QUOTATION_ENTITY, quotation.id, quotation.total, user,
          {.title = fmt::format("Quotation {} below margin policy — UGX {}", quotation.quotation_number,
                                format_money(quotation.total)),
           .link = fmt::format("/quotations/{}", quotation.id)});
    }
    // An empty request after asking means that no approval rule matched, and the quotation goes
    // out. One that comes back already approved for the total passes as well.
    if (request && !signs_off(*request, quotation.total)) {
      // Written before the throw so that the caller's commit keeps it together with the request; a
      // rollback would lose both.
      set_status(db, quotation.id, AWAITING_APPROVAL, user);
      throw ApprovalRequired("quotation requires margin approval before it can be sent");
    }
  }
  set_status(db, quotation.id, SENT, user);
  quotation.status = SENT;
  return quotation;
}

Quotation accept_quotation(db::Session& db, std::int64_t quotation_id, const User& user) {
  auto quotation = quotation_for_user(db, quotation_id, user);
  if (quotation.status != SENT) throw ValueError("only sent quotations can be accepted");
  set_status(db, quotation.id, ACCEPTED, user);
  // Brings the struct in line with the row just updated, which saves reading it again.
  quotation.status = ACCEPTED;
  return quotation;
}

Quotation reject_quotation(db::Session& db, std::int64_t quotation_id, const User& user) {
  auto quotation = quotation_for_user(db, quotation_id, user);
  if (quotation.status != SENT) throw ValueError("only sent quotations can be rejected");
  set_status(db, quotation.id, REJECTED, user);
  quotation.status = REJECTED;
  return quotation;
}

int expire_sent_quotations(db::Session& db, std::optional<std::string> today) {
  // Dates in year-month-day text sort in calendar order, so comparing text is enough. The test is
  // strict: a quotation valid until the 31st is still sent on the 31st and expires when run on the
  // 1st. Those without a valid-until stay sent, and updated_by keeps the last user.
  return db.execute("UPDATE quotations SET status = 'expired', updated_at = ? WHERE status = 'sent' AND valid_until "
                    "IS NOT NULL AND valid_until < ?",
                    now_text(), today.value_or(format_date(local_today())));
}

approvals::EntityHandler quotation_approval_entity() {
  return {.entity_type = std::string(QUOTATION_ENTITY),
          .label = "Quotation below margin policy",
          .on_approved =
              [](db::Session& db, const approvals::ApprovalRequest& request, const User& user) {
                // Compares with the total as stored now, not with what it was when the request was
                // made; a quotation that no longer exists gives no total and is skipped.
                const auto total = db.scalar_int64("SELECT total FROM quotations WHERE id = ?", request.entity_id);
                if (total && signs_off(request, *total)) settle_awaiting(db, request.entity_id, APPROVED, user);
              },
          .on_rejected =
              [](db::Session& db, const approvals::ApprovalRequest& request, const User& user, const std::string&) {
                // Back in draft it can be sent again, and since needs_fresh_request treats a
                // rejected request as spent, that opens a new one if the price is still too low.
                settle_awaiting(db, request.entity_id, DRAFT, user);
              },
          .amount_hint = "Quotation total"};
}

}  // namespace tavrio::quotations
