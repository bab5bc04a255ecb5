/*
 * Writes accounts to the chart and vets the accounts that journal lines name. Creating and
 * updating follow one path: trim and test the input, fill a ChartOfAccount, store it and hand that
 * same object back. An update first loads the row within the user's business, and that load is
 * what confines the later write to it. The check on journal lines changes nothing: it compares the
 * ids named with those the business owns and throws if any are left over.
 */
#include "app/modules/accounting/accounts.hpp"

#include <set>
#include <vector>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/core/access/tables.hpp"
#include "app/db/session.hpp"

namespace tavrio::accounting {

namespace {

// Finds the row by id alone, without the business, so it may run only on an account that
// load_account has already returned for that business.
constexpr std::string_view kUpdateAccount =
    "UPDATE chart_of_accounts SET account_name = ?, account_type = ?, account_subtype = ?, parent_account_id = ?, "
    "opening_balance = ?, description = ?, is_active = ?, updated_by = ?, updated_at = ? WHERE id = ?";

// The ids among those bound (one JSON array) that are accounts of the business.
constexpr std::string_view kOwnAccountsAmong =
    "SELECT id FROM chart_of_accounts WHERE business_id = ? AND id IN (SELECT value FROM json_each(?))";

}  // namespace

ChartOfAccount create_account(db::Session& db, std::int64_t business_id, std::string_view account_code,
                              const AccountFields& fields, const User& user) {
  const auto code = trim(account_code);
  const auto name = trim(fields.account_name);
  if (code.empty() || name.empty()) throw ValueError("account_code and account_name are required");
  ChartOfAccount account;
  account.business_id = business_id;
  account.account_code = code;
  account.account_name = name;
  account.account_type = fields.account_type;
  account.account_subtype = stored_text(fields.account_subtype);
  account.parent_account_id = fields.parent_account_id;
  account.opening_balance = fields.opening_balance;
  account.description = stored_text(fields.description);
  account.created_by = user.id;
  insert_account(db, account);
  return account;
}

ChartOfAccount update_account(db::Session& db, std::int64_t account_id, const AccountFields& fields, bool is_active,
                              const User& user) {
  auto account = load_account(db, user.business_id, account_id);
  if (!account) throw ValueError(fmt::format("unknown account_id: {}", account_id));
  // The type is compared exactly as given, so a form for a system account has to send back the
  // stored type unchanged. Throwing here comes before any field is altered or written.
  if (account->is_system_account && fields.account_type != account->account_type) {
    throw SystemAccountProtected(
        fmt::format("'{}' is a system account — its type can't be changed", account->account_name));
  }
  const auto name = trim(fields.account_name);
  if (name.empty()) throw ValueError("account_name is required");
  account->account_name = name;
  // For a system account the test above has already proved both types equal, so skipping the
  // assignment keeps the same value.
  if (!account->is_system_account) account->account_type = fields.account_type;
  account->account_subtype = stored_text(fields.account_subtype);
  account->parent_account_id = fields.parent_account_id;
  account->opening_balance = fields.opening_balance;
  account->description = stored_text(fields.description);
  account->is_active = is_active;
  db.execute(kUpdateAccount, account->account_name, account->account_type, account->account_subtype,
             account->parent_account_id, account->opening_balance, account->description, account->is_active, user.id,
             format_utc(utc_now()), account->id);
  return *account;
}

// Lines naming accounts 4, 9 and 4 give the set {4, 9}, bound as "[4,9]". If the business owns
// only 4, the error lists 9, once and in ascending order. With no lines the array is "[]", no row
// answers and nothing is thrown.
void require_own_accounts(db::Session& db, std::int64_t business_id, std::span<const JournalLineEntry> lines) {
  std::set<std::int64_t> named;
  for (const auto& line : lines) named.insert(line.account_id);
  std::set<std::int64_t> own;
  // One bound JSON array keeps the statement the same for any number of ids; plain integers joined
  // by commas need no quoting in JSON.
  auto row = db.query(kOwnAccountsAmong, business_id, fmt::format("[{}]", fmt::join(named, ",")));
  while (row.next()) own.insert(row.int64(0));
  std::vector<std::int64_t> foreign;
  for (const auto id : named) {
    if (!own.contains(id)) foreign.push_back(id);
  }
  if (!foreign.empty()) throw unknown_accounts_error(std::move(foreign));
}

}  // namespace tavrio::accounting
