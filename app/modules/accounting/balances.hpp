#pragma once
// What the ledger sums to. Every balance is debits less credits: asset and expense accounts show positive
// figures when they hold value, liability, income and equity accounts negative ones, and over all accounts of a
// consistent ledger the balances add up to zero.
//
// The trial balances read the daily roll-up (one row per account and day); only the figures "from the lines",
// the rebuild of the roll-up and the profit and loss read every journal line.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/base/money.hpp"
#include "app/modules/accounting/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::accounting {

// Account id → balance; an account with nothing posted is absent.
using Balances = std::map<std::int64_t, Money>;

// All time, from the roll-up.
[[nodiscard]] Balances trial_balance(db::Session& db, std::int64_t business_id);
// All time, summed from the journal lines: the independent figure the roll-up is checked against.
[[nodiscard]] Balances trial_balance_from_lines(db::Session& db, std::int64_t business_id);
// All debits less all credits of the business's lines: 0 for a balanced ledger.
[[nodiscard]] Money trial_balance_total(db::Session& db, std::int64_t business_id);
// One account's balance from the roll-up, 0 when it has none.
[[nodiscard]] Money account_balance(db::Session& db, std::int64_t business_id, std::int64_t account_id);
// From the roll-up days on or before the date.
[[nodiscard]] Balances trial_balance_as_of(db::Session& db, std::int64_t business_id, Date date);

// Replaces the business's roll-up with one row per account and entry date of its lines (entries without a date
// are left out), in the caller's transaction, and answers how many rows the business has now.
std::int64_t rebuild_ledger_daily_balances(db::Session& db, std::int64_t business_id);

struct ProfitAndLossLine {
  std::int64_t account_id = 0;
  std::string name{};
  Money amount = 0;  // an income account's credits less debits; an expense account's debits less credits
};

struct ProfitAndLoss {
  std::vector<ProfitAndLossLine> income_lines;   // by account name
  std::vector<ProfitAndLossLine> expense_lines;  // by account name
  Money total_income = 0;
  Money total_expense = 0;
  Money net_profit = 0;  // income less expense
};

// The income and expense of the entries dated from `first` to `last`, both included. Year-end closing entries are
// left out, so a closed year still shows what it did.
[[nodiscard]] ProfitAndLoss profit_and_loss(db::Session& db, std::int64_t business_id, Date first, Date last);

}  // namespace tavrio::accounting
