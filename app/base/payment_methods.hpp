#pragma once
// How every screen names a payment method code in words: a till's tenders, a customer's payment, an expense and
// a payment to a supplier alike.

#include <array>
#include <string_view>
#include <utility>

namespace tavrio {

// "credit" labels a sale with nothing paid now.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> PAYMENT_METHOD_LABELS = {{
    {"cash", "Cash"},
    {"momo", "MTN MoMo"},
    {"airtel", "Airtel Money"},
    {"card", "Card"},
    {"bank", "Bank"},
    {"credit", "Credit"},
}};

// The label of a method code; a code not listed is its own label.
[[nodiscard]] constexpr std::string_view payment_method_label(std::string_view method) {
  for (const auto& [code, label] : PAYMENT_METHOD_LABELS) {
    if (code == method) return label;
  }
  return method;
}

}  // namespace tavrio
