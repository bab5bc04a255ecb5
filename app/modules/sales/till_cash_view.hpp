#pragma once
// How a page shows the working of the cash expected in the drawer (sales/_till_cash.html): the till's close, its
// stored closes and the daily summary show the same three figures the same way.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/base/money.hpp"
#include "app/modules/sales/takings.hpp"

namespace tavrio::sales {

// An amount taken off the cash, "−5,000"; nothing taken off is "0".
[[nodiscard]] std::string taken_off(Money amount);

// The figures the expected cash is worked from: received_text, refunded_text and drawings_text.
[[nodiscard]] nlohmann::json till_cash_json(const TillCash& cash);

}  // namespace tavrio::sales
