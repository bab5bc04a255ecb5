#pragma once
// The one place where sale amounts are computed: a line's subtotal, VAT and total, a cart's totals, and the
// trimming of change off the tenders. An invoice's VAT is always the sum of its lines' VAT; nothing works VAT out
// on a total. Every product of a quantity and a price, and every VAT figure, is rounded half up once from the
// exact value. Pure arithmetic: no database. Results beyond 64 bits throw std::overflow_error.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"
#include "app/modules/sales/tables.hpp"

namespace tavrio::sales {

// A decimal to a whole shilling, halves away from zero.
[[nodiscard]] Money round_half_up(const Decimal& value);

// What one line charges. The subtotal is net of VAT and before the line discount in both modes, so that the
// revenue credited (subtotal less discount) means the same whether prices include VAT or not.
struct LineAmounts {
  Money subtotal = 0;
  Money vat = 0;
  Money total = 0;  // VAT included, discount deducted

  friend bool operator==(const LineAmounts&, const LineAmounts&) = default;
};

// Prices include VAT (and the product carries VAT at a rate that is not zero): gross = round(q × p) - d,
// VAT = round(gross × r ÷ (100 + r)), subtotal = gross - VAT + d, total = gross. Otherwise: subtotal = round(q × p),
// VAT = round((subtotal - d) × r ÷ 100) when the product carries VAT, total = subtotal - d + VAT.
[[nodiscard]] LineAmounts line_amounts(const Decimal& quantity, Money unit_price, Money discount, bool vat_applicable,
                                       const Decimal& vat_rate, bool prices_include_vat);

// Sums of the lines' amounts; total = subtotal - discount + VAT, the sum of the line totals.
[[nodiscard]] SaleTotals calculate_totals(std::span<const PricedLine> lines, const Decimal& vat_rate,
                                          bool prices_include_vat = false);

// A tender as the sale keeps it, after change was taken off.
struct KeptTender {
  std::string payment_method;
  Money amount = 0;
  std::optional<std::string> reference;
  Money transaction_fee = 0;

  friend bool operator==(const KeptTender&, const KeptTender&) = default;
};

// What the tenders come to, as handed over.
[[nodiscard]] Money tendered_total(std::span<const SalePaymentInput> tenders);

// The most a till could be handed for a sale of this total: 100 times the total, and never less than
// UGX 10,000,000,000. More than that is a slip at the keyboard, never money in the drawer.
inline constexpr Money kTenderCeilingFloor = 10'000'000'000;
inline constexpr Money kTenderCeilingTimesTotal = 100;
[[nodiscard]] Money largest_tender(Money total);
// Whether the tenders together come to no more than largest_tender(total), however large they are.
[[nodiscard]] bool tendered_within_reach(std::span<const SalePaymentInput> tenders, Money total);

// Change given back is neither a payment nor a debit: what was tendered above the total is cut from the tenders,
// the last entered first; the tenders left with nothing are dropped, with their fees. A fee is never negative and
// never more than what its tender keeps. The kept tenders stay in entered order.
[[nodiscard]] std::vector<KeptTender> trim_change(std::span<const SalePaymentInput> tenders, Money total);

}  // namespace tavrio::sales
