/*
 * Helpers that read form input, prepare page data and pick a branch for the accounting screens.
 * Two of them turn std::overflow_error into the same sentence: bounded_sum at the addition itself,
 * refused_with_400 for an overflow that escapes the work it runs.
 */
#include "app/modules/accounting/screen_support.hpp"

#include <stdexcept>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/money.hpp"
#include "app/base/text.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/access/tables.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/db/session.hpp"

namespace tavrio::accounting {

namespace {

constexpr std::string_view kOwnBranch = "SELECT id FROM branches WHERE id = ? AND business_id = ?";
// With branches 4, 7 and 9 and only 7 flagged, 7 sorts first; with none flagged the id decides and
// 4 wins.
constexpr std::string_view kFallbackBranch =
    "SELECT id FROM branches WHERE business_id = ? ORDER BY is_head_office DESC, id LIMIT 1";

}  // namespace

std::optional<Date> typed_date(std::string_view text) { return parse_date(trim(text)); }

std::optional<std::string> trimmed_or_null(std::string_view text) { return text_or_null(trim(text)); }

nlohmann::json account_choices(const std::vector<ChartOfAccount>& accounts, std::optional<std::int64_t> chosen) {
  auto choices = nlohmann::json::array();
  for (const auto& account : accounts) {
    // An empty `chosen` equals no id, so nothing is selected then.
    choices.push_back({{"id", account.id},
                       {"account_code", account.account_code},
                       {"account_name", account.account_name},
                       {"account_type", account.account_type},
                       {"label", account.account_code + " " + account.account_name},
                       {"selected", chosen == account.id}});
  }
  return choices;
}

std::optional<std::int64_t> default_branch_id(db::Session& db, const User& user) {
  if (user.branch_id) {
    // The query also checks the business, so a branch id belonging to another one falls through to
    // the fallback.
    if (auto own = db.scalar_int64(kOwnBranch, *user.branch_id, user.business_id)) return own;
  }
  return db.scalar_int64(kFallbackBranch, user.business_id);
}

bool user_holds(web::Request& request, std::string_view code) {
  return has_permission(request.db(), get_current_user(request), std::string(code));
}

web::Response refused_with_400(const std::function<web::Response()>& work) {
  try {
    // The qualifier matters: the bare name would find this function again and recurse.
    return tavrio::refused_with_400(work);
  } catch (const std::overflow_error&) {
    throw HttpError(400, std::string(AMOUNTS_TOO_LARGE));
  }
}

Money bounded_sum(Money a, Money b) {
  try {
    return checked_add(a, b);
  } catch (const std::overflow_error&) {
    // Thrown as ValueError so that the core's refused_with_400 answers it like other refusals.
    throw ValueError(std::string(AMOUNTS_TOO_LARGE));
  }
}

}  // namespace tavrio::accounting
