/*
 * Prices sale lines in whole shillings, adds them into cart totals and cuts change off the
 * tenders. Each line is rounded by itself before the cart sums it, so the totals need no rounding
 * of their own. The tender functions then work against the finished total, and nothing is kept
 * between calls.
 */
#include "app/modules/sales/amounts.hpp"

#include <algorithm>
#include <limits>

namespace tavrio::sales {

namespace {

// round(gross × r ÷ (100 + r)), the VAT inside a VAT-inclusive amount.
Money vat_inside(Money gross, const Decimal& rate) {
  // Rate and 100 are both in millionths, so the scale cancels out: 11,800 at 18% holds 11,800 × 18
  // ÷ 118 = 1,800.
  const WideInt denominator = WideInt{100} * Decimal::kScale + rate.millionths();
  return narrow_to_int64(divide_rounded_wide(WideInt{gross} * rate.millionths(), denominator, Rounding::HalfUp),
                         "money amount out of range");
}

}  // namespace

Money round_half_up(const Decimal& value) { return value.round_to_money(Rounding::HalfUp); }

LineAmounts line_amounts(const Decimal& quantity, Money unit_price, Money discount, bool vat_applicable,
                         const Decimal& vat_rate, bool prices_include_vat) {
  const auto extended = apply_rate(unit_price, quantity);
  if (prices_include_vat && vat_applicable && !vat_rate.is_zero()) {
    const auto gross = checked_sub(extended, discount);
    const auto vat = vat_inside(gross, vat_rate);
    // Adding the discount back keeps subtotal - discount + VAT equal to the total: 12,800 less
    // 1,000 is gross 11,800, VAT 1,800 at 18%, subtotal 11,000.
    return {.subtotal = checked_add(checked_sub(gross, vat), discount), .vat = vat, .total = gross};
  }
  const auto net = checked_sub(extended, discount);
  const auto vat = vat_applicable ? percent_of(net, vat_rate) : Money{0};
  return {.subtotal = extended, .vat = vat, .total = checked_add(net, vat)};
}

SaleTotals calculate_totals(std::span<const PricedLine> lines, const Decimal& vat_rate, bool prices_include_vat) {
  SaleTotals totals;
  for (const auto& line : lines) {
    const auto amounts = line_amounts(line.quantity, line.unit_price, line.discount_amount, line.vat_applicable,
                                      vat_rate, prices_include_vat);
    totals.subtotal = checked_add(totals.subtotal, amounts.subtotal);
    totals.vat = checked_add(totals.vat, amounts.vat);
    totals.discount = checked_add(totals.discount, line.discount_amount);
  }
  totals.total = checked_add(checked_sub(totals.subtotal, totals.discount), totals.vat);
  return totals;
}

Money tendered_total(std::span<const SalePaymentInput> tenders) {
  Money tendered = 0;
  for (const auto& tender : tenders) tendered = checked_add(tendered, tender.amount);
  return tendered;
}

Money largest_tender(Money total) {
  const WideInt times_total = WideInt{total} * kTenderCeilingTimesTotal;
  const WideInt ceiling = std::max<WideInt>(times_total, kTenderCeilingFloor);
  // Capped before the cast, so 100 times a huge total cannot wrap.
  return static_cast<Money>(std::min<WideInt>(ceiling, std::numeric_limits<Money>::max()));
}

bool tendered_within_reach(std::span<const SalePaymentInput> tenders, Money total) {
  // Summed in WideInt, so tenders that would make tendered_total throw still get an answer.
  WideInt tendered = 0;
  for (const auto& tender : tenders) tendered += tender.amount;
  return tendered <= largest_tender(total);
}

std::vector<KeptTender> trim_change(std::span<const SalePaymentInput> tenders, Money total) {
  Money excess = std::max<Money>(0, checked_sub(tendered_total(tenders), total));

  std::vector<Money> kept(tenders.size());
  // For a total of 5,000 and tenders of 6,000 then 7,000, the excess of 8,000 takes all of the
  // second and 1,000 of the first.
  for (std::size_t i = tenders.size(); i-- > 0;) {
    // The inner max keeps clamp's upper bound from falling below 0 on a negative tender, which is
    // then cut by nothing.
    const auto cut = std::clamp<Money>(excess, 0, std::max<Money>(tenders[i].amount, 0));
    kept[i] = tenders[i].amount - cut;
    excess -= cut;
  }

  std::vector<KeptTender> result;
  for (std::size_t i = 0; i < tenders.size(); ++i) {
    if (kept[i] <= 0) continue;
    const auto fee = std::clamp<Money>(tenders[i].transaction_fee, 0, kept[i]);
    result.push_back({tenders[i].payment_method, kept[i], tenders[i].reference, fee});
  }
  return result;
}

}  // namespace tavrio::sales
