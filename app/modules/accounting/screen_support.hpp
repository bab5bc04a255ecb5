#pragma once
// What the accounting screens share: how a typed date is read, the account choices of a form, the user's default
// branch, the permission flags of a page and the 400 answer of a refused POST without a page of its own.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/money.hpp"
#include "app/modules/accounting/tables.hpp"
#include "app/web/http.hpp"

namespace tavrio {
struct User;
}

namespace tavrio::accounting {

// A date typed into a form or a query, read as "YYYY-MM-DD" after trimming; nothing for blank or unreadable text.
[[nodiscard]] std::optional<Date> typed_date(std::string_view text);

// A typed text trimmed, nothing when that leaves it empty.
[[nodiscard]] std::optional<std::string> trimmed_or_null(std::string_view text);

// The accounts as a form's choices, by code, with the one chosen marked.
[[nodiscard]] nlohmann::json account_choices(const std::vector<ChartOfAccount>& accounts,
                                             std::optional<std::int64_t> chosen = std::nullopt);

// The user's own branch when set and found; else the business's head office; else its branch with the lowest id.
[[nodiscard]] std::optional<std::int64_t> default_branch_id(db::Session& db, const User& user);

// Whether the signed-in user holds the permission code.
[[nodiscard]] bool user_holds(web::Request& request, std::string_view code);

// The core's refused_with_400 (a ValueError or a ledger refusal answers 400, and the error answer rolls the
// request's transaction back), with a sum beyond 64 bits answered 400 as well.
[[nodiscard]] web::Response refused_with_400(const std::function<web::Response()>& work);

// Sums beyond 64 bits, as the person sees them refused.
inline constexpr std::string_view AMOUNTS_TOO_LARGE = "Those amounts are too large.";
// a + b, refused (ValueError) with AMOUNTS_TOO_LARGE beyond 64 bits.
[[nodiscard]] Money bounded_sum(Money a, Money b);

}  // namespace tavrio::accounting
