/*
 * Gathers journal lines in memory, turning each account role into the business's own account as
 * the line is added. Nothing here checks the balance, so the caller must make debits equal credits
 * before posting lines().
 */
#include "app/modules/purchasing/postings.hpp"

namespace tavrio::purchasing {

void PostingLines::debit(accounting::SystemAccount role, Money amount, std::string description) {
  lines_.push_back({.account_id = accounting::resolve_system_account(db_, business_id_, role),
                    .debit = amount,
                    .description = std::move(description)});
}

void PostingLines::credit(accounting::SystemAccount role, Money amount, std::string description) {
  lines_.push_back({.account_id = accounting::resolve_system_account(db_, business_id_, role),
                    .credit = amount,
                    .description = std::move(description)});
}

void PostingLines::signed_debit(accounting::SystemAccount role, Money amount, std::string description) {
  // At most one of the two conditions holds, so the description is moved only once.
  if (amount > 0) debit(role, amount, std::move(description));
  if (amount < 0) credit(role, -amount, std::move(description));
}

}  // namespace tavrio::purchasing
