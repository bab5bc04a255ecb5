#pragma once
// The purchasing entries as the ledger takes them: lines named by account role, signed debit-or-credit.

#include <cstdint>
#include <string>
#include <vector>

#include "app/base/money.hpp"
#include "app/modules/accounting/ledger.hpp"

namespace tavrio::purchasing {

class PostingLines {
 public:
  PostingLines(db::Session& db, std::int64_t business_id) : db_(db), business_id_(business_id) {}

  void debit(accounting::SystemAccount role, Money amount, std::string description);
  void credit(accounting::SystemAccount role, Money amount, std::string description);
  // A debit when the amount is above 0, a credit of its size when below, nothing at 0.
  void signed_debit(accounting::SystemAccount role, Money amount, std::string description);

  [[nodiscard]] bool empty() const { return lines_.empty(); }
  [[nodiscard]] const std::vector<accounting::JournalLineEntry>& lines() const { return lines_; }

 private:
  db::Session& db_;
  std::int64_t business_id_;
  std::vector<accounting::JournalLineEntry> lines_;
};

}  // namespace tavrio::purchasing
