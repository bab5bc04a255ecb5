#pragma once
// The invoice window the daily summary and the sales reports count sales in: a business's invoices that are not
// voided, with a sale date within the bounds given (a missing bound sets none), of one branch when given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/modules/sales/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::sales {

struct SaleWindow {
  std::int64_t business_id = 0;
  std::optional<Date> date_from{};
  std::optional<Date> date_to{};
  std::optional<std::int64_t> branch_id{};
  bool include_voided = false;  // the price-override log reads voided invoices too
};

// The window as a condition on the invoices aliased "i", over the parameters ?1 (the business), ?2 and ?3 (the
// bounds as "YYYY-MM-DD") and ?4 (the branch), each always bound: a bound not given is left out of the text, so a
// given one reads the business's range of sale dates from its index.
[[nodiscard]] std::string sale_window_sql(const SaleWindow& window);
// The condition when its value is given; otherwise one that keeps the parameter in the text and always holds.
[[nodiscard]] std::string condition_when_given(bool given, std::string_view condition, std::string_view parameter);
// A day as bound to ?2 or ?3: "YYYY-MM-DD", or nothing.
[[nodiscard]] std::optional<std::string> bound_date(const std::optional<Date>& day);

struct UserTotal {
  std::optional<std::int64_t> user_id{};
  std::string user_name{};  // first and last name; "Unknown" without a user or for one not found
  Money amount = 0;
  std::int64_t count = 0;
};

// The window's invoices per seller (those without one form one group): their totals and number, largest first.
[[nodiscard]] std::vector<UserTotal> sales_by_seller(db::Session& db, const SaleWindow& window);

}  // namespace tavrio::sales
