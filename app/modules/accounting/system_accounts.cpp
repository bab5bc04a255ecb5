// Account roles: their settings keys and the lookup of a business's account for a role.

#include <charconv>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/db/session.hpp"
#include "app/modules/accounting/ledger.hpp"

namespace tavrio::accounting {

namespace {

constexpr std::string_view kSettingKeyPrefix = "accounting.system_account.";

constexpr std::string_view kSettingValue = "SELECT value FROM settings WHERE business_id = ? AND key = ?";
constexpr std::string_view kSettingValues =
    "SELECT key, value FROM settings WHERE business_id = ?1 AND key IN (SELECT value FROM json_each(?2))";

// system_account_value indexes SYSTEM_ACCOUNTS by the role, so the table must follow the enumeration.
constexpr bool listed_in_enumeration_order() {
  for (std::size_t i = 0; i < SYSTEM_ACCOUNTS.size(); ++i) {
    if (static_cast<std::size_t>(SYSTEM_ACCOUNTS[i].role) != i) return false;
  }
  return true;
}
static_assert(listed_in_enumeration_order());
static_assert(SYSTEM_ACCOUNTS.back().role == SystemAccount::CASH_OVER_SHORT);

// The account id a settings value holds: decimal digits and nothing else.
std::optional<std::int64_t> account_id_of(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  std::int64_t id = 0;
  const char* const end = value->data() + value->size();
  const auto [stop, error] = std::from_chars(value->data(), end, id);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return id;
}

SystemAccountNotConfigured not_configured(std::int64_t business_id, SystemAccount role) {
  return SystemAccountNotConfigured(fmt::format(
      "system account '{}' is not configured for business {} — accounting hasn't been set up for this business yet",
      system_account_value(role), business_id));
}

}  // namespace

std::string system_account_setting_key(SystemAccount role) {
  return std::string(kSettingKeyPrefix).append(system_account_value(role));
}

std::int64_t resolve_system_account(db::Session& db, std::int64_t business_id, SystemAccount role) {
  const auto id = account_id_of(db.scalar_text(kSettingValue, business_id, system_account_setting_key(role)));
  if (!id) throw not_configured(business_id, role);
  return *id;
}

std::vector<std::int64_t> resolve_system_accounts(db::Session& db, std::int64_t business_id,
                                                  std::span<const SystemAccount> roles) {
  std::vector<std::string> keys;
  for (const auto role : roles) keys.push_back(system_account_setting_key(role));
  // The keys are the roles' own names (letters, digits, dots and underscores): nothing in them needs escaping.
  std::vector<std::optional<std::int64_t>> found(roles.size());
  auto rows = db.query(kSettingValues, business_id, fmt::format("[\"{}\"]", fmt::join(keys, "\",\"")));
  while (rows.next()) {
    const auto key = rows.text(0);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) found[i] = account_id_of(rows.optional_text(1));
    }
  }
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < roles.size(); ++i) {
    if (!found[i]) throw not_configured(business_id, roles[i]);
    ids.push_back(*found[i]);
  }
  return ids;
}

}  // namespace tavrio::accounting
