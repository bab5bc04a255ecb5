/*
 * Turns the three figures of a till's cash into display text, writing the refunds and drawings as
 * amounts taken off.
 */
#include "app/modules/sales/till_cash_view.hpp"

#include <string>

#include <nlohmann/json.hpp>

namespace tavrio::sales {

std::string taken_off(Money amount) { return amount == 0 ? "0" : "\u2212" + format_money(amount); }

nlohmann::json till_cash_json(const TillCash& cash) {
  return {{"received_text", format_money(cash.received)},
          {"refunded_text", taken_off(cash.refunded)},
          {"drawings_text", taken_off(cash.drawings)}};
}

}  // namespace tavrio::sales
