/*
 * Turns supplier quotations into stored, comparable totals and carries a chosen one through to an
 * approved award. A recorded quotation is checked, its treatment text is resolved to a VAT
 * percentage, and the money is worked out in wide millionths so that fractional quantities stay
 * exact until a rounding step. The row is inserted with its pre-tax sum and then overwritten with
 * the VAT-inclusive total, which ranking and awards read later. An award row is written before
 * approval is asked for, because the request points at its id; the same stamping step ends both
 * the immediate and the decided path.
 */
#include "app/modules/procurement/rates.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/rounding.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/approvals/engine.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/procurement/requisitions.hpp"

namespace tavrio::procurement {

namespace {

// Treatments that carry no VAT, after trimming and lower-casing.
constexpr std::array<std::string_view, 6> kNoVatTreatments{"none",       "zero",       "exempt",
                                                          "inclusive",  "zero_rated", "zero-rated"};
// The decimal scale in the wide type, so that products with it are not computed in 64 bits.
constexpr WideInt kScale = Decimal::kScale;
// 100 percent expressed in Decimal millionths: dividing by it turns a percentage back into a
// fraction.
constexpr WideInt kHundredPercent = WideInt{100} * Decimal::kScale;

// std::isdigit is undefined for a negative char, which a non-ASCII byte can be where char is
// signed, so the cast has to come first.
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Whether a percent sign follows position `at`, after optional white space.
bool percent_sign_at(std::string_view text, std::size_t at) {
  while (at < text.size() && kWhiteSpace.find(text[at]) != std::string_view::npos) ++at;
  // The bound is tested again because skipping the blanks can run to the end of the text.
  return at < text.size() && text[at] == '%';
}

// The first number of the text (digits with an optional decimal part) that a percent sign follows.
std::optional<std::string_view> percentage_in(std::string_view text) {
  // In "vat 16.5 %" the scan stops at "1", reads "16", then ".5", skips the blank, sees the sign
  // and returns "16.5". A number without a sign is passed over: "2 items, 18%" gives "18". The
  // result is a view into the argument, so the argument must outlive it.
  for (std::size_t start = 0; start < text.size(); ++start) {
    if (!is_digit(text[start])) continue;
    auto whole_end = start;
    while (whole_end < text.size() && is_digit(text[whole_end])) ++whole_end;
    // The point belongs to the number only when a digit follows it, so "16.%" yields no percentage
    // at all.
    if (whole_end + 1 < text.size() && text[whole_end] == '.' && is_digit(text[whole_end + 1])) {
      auto fraction_end = whole_end + 1;
      while (fraction_end < text.size() && is_digit(text[fraction_end])) ++fraction_end;
      if (percent_sign_at(text, fraction_end)) return text.substr(start, fraction_end - start);
    }
    if (percent_sign_at(text, whole_end)) return text.substr(start, whole_end - start);
  }
  return std::nullopt;
}

// The default flag sorts ahead of the id, so an older default rate wins over a newer ordinary one.
// A business without a "vat" row gets zero, not an error.
Decimal business_vat_percent(db::Session& db, std::int64_t business_id) {
  auto row = db.query(
      "SELECT rate FROM tax_rates WHERE business_id = ? AND tax_type = 'vat' ORDER BY is_default DESC, id DESC "
      "LIMIT 1",
      business_id);
  return row.next() ? decimal_column(row, 0) : Decimal{};
}

// rate × quantity in millionths of a shilling, exact.
WideInt basic_millionths(const QuotedCharges& charges) { return WideInt{charges.rate} * charges.quantity.millionths(); }

// Starting from a WideInt keeps the whole sum wide, where plain Money values would be added in 64
// bits. The result is a multiple of kScale, so these charges never bring in a fraction of a
// shilling, and it is negative when the discount exceeds the other two.
WideInt charges_millionths(const QuotedCharges& charges) {
  return (WideInt{charges.transport} + charges.other_charges - charges.discount) * kScale;
}

// Shared by the multiplication check in evaluated_rate and the narrowing check in whole, so both
// kinds of overflow read the same to the user.
constexpr std::string_view kTooLarge = "the quotation's amounts are too large";

// The range test must precede the cast, which would otherwise silently change a value that does
// not fit in 64 bits.
Money whole(WideInt value) {
  if (!fits_int64(value)) throw ValueError(std::string(kTooLarge));
  return static_cast<Money>(value);
}

// Zero passes for each amount and for the delivery days, and missing delivery days are not tested.
// The quantity is left to record_supplier_rate, which demands more than zero.
void require_not_negative(const SupplierRateCreate& rate) {
  const auto& c = rate.charges;
  if (c.rate < 0 || c.transport < 0 || c.discount < 0 || c.other_charges < 0) {
    throw ValueError("supplier rate money values cannot be negative");
  }
  if (rate.delivery_days && *rate.delivery_days < 0) throw ValueError("delivery days cannot be negative");
}

// A score that was not given passes, and so does zero.
void require_not_negative(const RecommendationScores& scores) {
  for (const auto& score : {scores.price_score, scores.quality_score, scores.delivery_score}) {
    if (score && *score < Decimal{}) throw ValueError("recommendation scores cannot be negative");
  }
}

// An absent score stays absent instead of turning into "0.00", which would read as a real score.
std::optional<std::string> score_text(const std::optional<Decimal>& score) {
  return score ? std::optional(score->to_fixed(2)) : std::nullopt;
}

std::optional<std::string> date_or_null(const std::optional<Date>& day) {
  return day ? std::optional(format_date(*day)) : std::nullopt;
}

// Refuses an award while the requisition's approval is not granted; a pending one with the award's own sentence.
void require_requisition_approved(db::Session& db, std::int64_t requisition_id) {
  try {
    (void)approvals::require_approved(db, REQUISITION_ENTITY, requisition_id, std::string(REQUISITION_ENTITY));
  } catch (const approvals::ApprovalRequired& refusal) {
    // Only an open request gets the award's own sentence. The request is passed on with the new
    // exception so that a handler can still reach it; other refusals, such as a rejection, are
    // rethrown unchanged below.
    if (refusal.request() && refusal.request()->is_open()) {
      throw approvals::ApprovalRequired("this requisition is awaiting approval; a supplier cannot be awarded yet",
                                        refusal.request());
    }
    throw;
  }
}

// The rate, when it was recorded against an RFQ of the requisition.
std::optional<SupplierRate> rate_of_requisition(db::Session& db, std::int64_t rate_id, std::int64_t requisition_id) {
  // The inner join leaves out rates that have no RFQ, so a price stored outside an RFQ cannot be
  // awarded even if its id is known.
  return db::first_of(db::rows_of<SupplierRate>(
      db, supplier_rate_from_row,
      fmt::format("SELECT {} FROM supplier_rates r JOIN rfqs f ON f.id = r.rfq_id WHERE r.id = ? AND "
                  "f.requisition_id = ?",
                  SUPPLIER_RATE_COLUMNS),
      rate_id, requisition_id));
}

// Missing pieces do not block the award: an unknown supplier is titled "supplier", and a
// requisition without a number is shown by its id.
std::string award_title(db::Session& db, const Requisition& requisition, const SupplierRate& rate) {
  auto supplier = db.query("SELECT company_name FROM suppliers WHERE id = ?", rate.supplier_id);
  const auto name = supplier.next() ? supplier.text(0) : std::string("supplier");
  const auto number =
      requisition.requisition_number.empty() ? std::to_string(requisition.id) : requisition.requisition_number;
  return fmt::format("Award — {} — requisition {} — UGX {}", name, number, format_money(rate.evaluated_rate));
}

// The "approved_at IS NULL" condition makes a repeated call harmless: the first approver and time
// stay. Callers are recommend_supplier, when no approval request is raised, and the approval
// handler at the end of this file.
void approve_award(db::Session& db, std::int64_t selection_id, const User& user) {
  const auto now = format_utc(utc_now());
  db.execute(
      "UPDATE supplier_selections SET approved_by = ?, approved_at = ?, updated_at = ? WHERE id = ? AND "
      "approved_at IS NULL",
      user.id, now, now, selection_id);
}

}  // namespace

Decimal configured_vat_percent(db::Session& db, std::int64_t business_id, std::string_view treatment) {
  const auto folded = ascii_lower(trim(treatment));
  // The match is on the whole folded text and comes before the other lookups, so "Exempt" gives 0
  // here instead of falling through to the business's own rate.
  if (std::ranges::find(kNoVatTreatments, folded) != kNoVatTreatments.end()) return {};
  // An explicit "0%" is also a found number and gives 0; only a text without any percentage goes
  // on to the business rate.
  if (const auto number = percentage_in(folded)) {
    return Decimal::parse_or_throw(*number, "the VAT percentage of the treatment cannot be read");
  }
  return business_vat_percent(db, business_id);
}

// For 2.5 units at 1,000 with 18 percent VAT, transport 200 and discount 50, basic is 2,500, VAT
// is 450 and the evaluated total is 2,500 + 450 + 150 = 3,100. VAT is taken on basic alone, not on
// transport or other charges.
EvaluatedRate evaluated_rate(const QuotedCharges& charges, const Decimal& vat_percent) {
  const auto basic = basic_millionths(charges);
  WideInt vat_numerator = 0;
  // Both factors are already in millionths, so their product can outgrow even the wide type; the
  // builtin reports that instead of overflowing, which would be undefined for signed values.
  if (__builtin_mul_overflow(basic, WideInt{vat_percent.millionths()}, &vat_numerator)) {
    throw ValueError(std::string(kTooLarge));
  }
  // The numerator carries two scales, one from the amount and one from the percentage, plus the
  // factor 100, and the divisor removes all three.
  const auto vat = whole(divide_rounded_wide(vat_numerator, kHundredPercent * kScale, Rounding::HalfUp));
  // VAT goes in as the whole shillings already rounded above, which is what lets rate_vat_amount
  // recover it later by subtraction.
  const auto evaluated =
      divide_rounded_wide(basic + WideInt{vat} * kScale + charges_millionths(charges), kScale, Rounding::HalfUp);
  return {whole(evaluated), vat};
}

// Integer division drops the fraction of rate × quantity: 333 × 1.5 = 499.5 counts as 499. The
// charges are whole shillings, so their division is exact.
Money pre_tax_rate(const QuotedCharges& charges) {
  return whole(basic_millionths(charges) / kScale + charges_millionths(charges) / kScale);
}

Money rate_vat_amount(const SupplierRate& rate) {
  const QuotedCharges charges{.quantity = rate.quantity,
                              .rate = rate.rate,
                              .transport = rate.transport,
                              .discount = rate.discount,
                              .other_charges = rate.other_charges};
  // The rounding has to match evaluated_rate. With 333 × 1.5 at 18 percent, VAT is 90 and the
  // evaluated total 589.5 becomes 590; the sum before VAT, 499.5, becomes 500, and 590 − 500 gives
  // the 90 back.
  const auto before_vat =
      divide_rounded_wide(basic_millionths(charges) + charges_millionths(charges), kScale, Rounding::HalfUp);
  return whole(WideInt{rate.evaluated_rate} - before_vat);
}

// Quantity, signs and the supplier are the caller's to check; the amounts are refused here only
// when the pre-tax sum does not fit. The bound values must stay in the order of the column list.
SupplierRate insert_supplier_rate(db::Session& db, const SupplierRateCreate& row) {
  const auto& c = row.charges;
  db.execute(
      "INSERT INTO supplier_rates (supplier_id, product_id, specification, brand, unit, quantity, rate, vat_treatment, "
      "transport, discount, other_charges, evaluated_rate, quotation_date, valid_until, delivery_days, payment_terms, "
      "quotation_ref, document_id, entered_by, rfq_id, currency) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      row.supplier_id, row.product_id, row.specification, row.brand, row.unit, c.quantity.to_string(), c.rate,
      row.vat_treatment, c.transport, c.discount, c.other_charges, pre_tax_rate(c),
      format_date(row.quotation_date.value_or(local_today())), date_or_null(row.valid_until), row.delivery_days,
      row.payment_terms, row.quotation_ref, row.document_id, row.entered_by, row.rfq_id, row.currency);
  return find_supplier_rate(db, db.last_insert_rowid()).value();
}

SupplierRate record_supplier_rate(db::Session& db, std::int64_t rfq_id, SupplierRateCreate rate, const User& user) {
  const auto rfq = find_rfq(db, user.business_id, rfq_id);
  if (!rfq) throw ValueError("RFQ not found");
  if (!supplier_is_eligible(db, user.business_id, rate.supplier_id)) {
    throw ValueError("that supplier is not active and cannot submit a rate");
  }
  // The quantity is cut to its stored precision before the test, so 0.00001 becomes 0 and is
  // refused. Writing it back makes the stored quantity and the evaluated total rest on the same
  // number.
  rate.charges.quantity = procurement_quantity(rate.charges.quantity);
  if (rate.charges.quantity <= Decimal{}) throw ValueError("supplier rate quantity must be greater than zero");
  require_not_negative(rate);
  // Worked out before the insert, so an unreadable percentage or an amount that is too large
  // refuses the quotation with no row written.
  const auto evaluated =
      evaluated_rate(rate.charges, configured_vat_percent(db, rfq->business_id, rate.vat_treatment)).evaluated;
  rate.rfq_id = rfq->id;
  rate.entered_by = user.id;
  const auto stored = insert_supplier_rate(db, rate);
  // Replaces the pre-tax sum the insert put there. The row is read again afterwards because the
  // copy in stored still holds the old total.
  db.execute("UPDATE supplier_rates SET evaluated_rate = ? WHERE id = ?", evaluated, stored.id);
  return find_supplier_rate(db, stored.id).value();
}

std::vector<RateComparison> compare_rates(db::Session& db, std::int64_t requisition_item_id) {
  const auto item = find_requisition_item(db, requisition_item_id);
  if (!item) throw ValueError("requisition item not found");
  // In SQL a comparison with NULL is not true, so lines without a product need their own branch.
  // The numbered parameters let the one product value serve both.
  const auto rates = db::rows_of<SupplierRate>(
      db, supplier_rate_from_row,
      fmt::format("SELECT {} FROM supplier_rates r JOIN rfqs f ON f.id = r.rfq_id WHERE f.requisition_id = ?1 AND "
                  "(r.product_id = ?2 OR (?2 IS NULL AND r.product_id IS NULL)) ORDER BY r.evaluated_rate, r.id",
                  SUPPLIER_RATE_COLUMNS),
      item->requisition_id, item->product_id);
  std::vector<RateComparison> ranked;
  ranked.reserve(rates.size());
  for (const auto& rate : rates) {
    // The rank is the row's position, so equal totals do not share one: 3,000, 3,000 and 3,500
    // rank 1, 2 and 3.
    ranked.push_back({.supplier_rate = rate,
                      .rank = static_cast<std::int64_t>(ranked.size()) + 1,
                      .vat_amount = rate_vat_amount(rate)});
  }
  return ranked;
}

// Every refusal made here comes before the insert. The row must then exist before
// request_approval, which is given its id, and is read again at the end because approve_award may
// have stamped it.
SupplierSelection recommend_supplier(db::Session& db, std::int64_t requisition_id, std::int64_t supplier_rate_id,
                                     std::string_view reason, const RecommendationScores& scores, const User& user) {
  const auto written_reason = trimmed(reason);
  if (written_reason.empty()) throw ValueError("a supplier recommendation requires a written reason");
  const auto requisition = requisition_for_user(db, requisition_id, user);
  require_requisition_approved(db, requisition.id);
  const auto rate = rate_of_requisition(db, supplier_rate_id, requisition.id);
  if (!rate) throw ValueError("supplier rate not found");
  require_not_negative(scores);
  db.execute(
      "INSERT INTO supplier_selections (requisition_id, supplier_rate_id, reason, price_score, quality_score, "
      "delivery_score, recommended_by) VALUES (?, ?, ?, ?, ?, ?, ?)",
      requisition.id, rate->id, written_reason, score_text(scores.price_score), score_text(scores.quality_score),
      score_text(scores.delivery_score), user.id);
  const auto selection_id = db.last_insert_rowid();
  const auto request = approvals::request_approval(
      db, SUPPLIER_AWARD_ENTITY, selection_id, rate->evaluated_rate, user,
      {.title = award_title(db, requisition, *rate), .link = std::string(REQUISITIONS_PAGE)});
  // No request means nobody has to decide, so the recommender is stamped as approver at once.
  // Otherwise the award stays unapproved until the handler runs.
  if (!request) approve_award(db, selection_id, user);
  return find_supplier_selection(db, selection_id).value();
}

// No RFQ is joined, so prices recorded outside an RFQ appear here although compare_rates leaves
// them out.
std::vector<SupplierRate> rate_history(db::Session& db, std::int64_t product_id, std::int64_t supplier_id) {
  return db::rows_of<SupplierRate>(
      db, supplier_rate_from_row,
      fmt::format("SELECT {} FROM supplier_rates r WHERE r.product_id = ? AND r.supplier_id = ? ORDER BY "
                  "r.quotation_date, r.id",
                  SUPPLIER_RATE_COLUMNS),
      product_id, supplier_id);
}

// Several scorecards may exist for one period; the highest id counts as the newest.
std::optional<SupplierPerformance> supplier_scorecard(db::Session& db, std::int64_t supplier_id,
                                                      std::string_view period) {
  return db::first_of(db::rows_of<SupplierPerformance>(
      db, supplier_performance_from_row,
      fmt::format("SELECT {} FROM supplier_performance p WHERE p.supplier_id = ? AND p.period = ? ORDER BY p.id DESC "
                  "LIMIT 1",
                  SUPPLIER_PERFORMANCE_COLUMNS),
      supplier_id, period));
}

std::optional<SupplierRate> find_supplier_rate(db::Session& db, std::int64_t rate_id) {
  return db::first_of(db::rows_of<SupplierRate>(
      db, supplier_rate_from_row, fmt::format("SELECT {} FROM supplier_rates r WHERE r.id = ?", SUPPLIER_RATE_COLUMNS),
      rate_id));
}

std::vector<SupplierRate> rfq_rates(db::Session& db, std::int64_t rfq_id) {
  return db::rows_of<SupplierRate>(
      db, supplier_rate_from_row,
      fmt::format("SELECT {} FROM supplier_rates r WHERE r.rfq_id = ? ORDER BY r.id", SUPPLIER_RATE_COLUMNS), rfq_id);
}

// An award by its id, approved or not, or nothing when there is none.
std::optional<SupplierSelection> find_supplier_selection(db::Session& db, std::int64_t selection_id) {
  return db::first_of(db::rows_of<SupplierSelection>(
      db, supplier_selection_from_row,
      fmt::format("SELECT {} FROM supplier_selections a WHERE a.id = ?", SUPPLIER_SELECTION_COLUMNS), selection_id));
}

// Awards still waiting and rejected ones are listed too; approved_at tells them apart from
// approved ones.
std::vector<SupplierSelection> requisition_awards(db::Session& db, std::int64_t requisition_id) {
  return db::rows_of<SupplierSelection>(
      db, supplier_selection_from_row,
      fmt::format("SELECT {} FROM supplier_selections a WHERE a.requisition_id = ? ORDER BY a.id",
                  SUPPLIER_SELECTION_COLUMNS),
      requisition_id);
}

approvals::EntityHandler supplier_award_approval_entity() {
  return {.entity_type = std::string(SUPPLIER_AWARD_ENTITY),
          .label = "Supplier award",
          .on_approved =
              [](db::Session& db, const approvals::ApprovalRequest& request, const User& user) {
                // The request's entity id is the supplier_selections id that recommend_supplier
                // handed to the engine.
                approve_award(db, request.entity_id, user);
              },
          .amount_hint = "Evaluated total of the winning quote"};
}

}  // namespace tavrio::procurement
