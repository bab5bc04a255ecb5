#pragma once
// Closing a month. Once a period is closed its figures are final: the ledger refuses every entry dated in it,
// and a correction is posted in an open period as a prior-period adjustment.
//
// Before a month closes, its checklist is built: a fixed set of queries on the whole ledger and on the month (every
// entry balances, the roll-up equals the lines, stock agrees with its movements and with the inventory accounts,
// the month's bank lines are matched, its payroll is paid, and the warnings on stock takes, disputed supplier
// invoices and till closes). A failing blocking item stops the close unless the person gives an override reason;
// the reason and the items it overrode are written to the audit row. The checklist is built on demand, never
// stored, and never refuses: an item whose query fails counts as failed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/errors.hpp"
#include "app/modules/accounting/tables.hpp"

namespace tavrio {
struct User;
}

namespace tavrio::db {
class Session;
}

namespace tavrio::accounting {

// One check of the checklist.
struct ChecklistItem {
  std::string key{};     // stable: "trial_balance", "bank_matched", ...
  std::string title{};   // what must be true
  std::string detail{};  // one sentence of explanation
  bool passed = true;
  bool blocking = true;
  std::int64_t count = 0;             // how many offending things were found
  std::optional<std::string> link{};  // where they are fixed
};

struct Checklist {
  FiscalPeriod period;
  std::vector<ChecklistItem> items;  // in their fixed order

  // The failed items that stop the close, and those that only warn.
  [[nodiscard]] std::vector<ChecklistItem> blockers() const;
  [[nodiscard]] std::vector<ChecklistItem> warnings() const;
  [[nodiscard]] bool ready() const { return blockers().empty(); }
};

// The refusal to close a period with failing blocking items and no override reason.
class PeriodNotReady final : public ValueError {
 public:
  PeriodNotReady(FiscalPeriod period, std::vector<ChecklistItem> blockers);
  [[nodiscard]] const FiscalPeriod& period() const { return period_; }
  [[nodiscard]] const std::vector<ChecklistItem>& blockers() const { return blockers_; }

 private:
  FiscalPeriod period_;
  std::vector<ChecklistItem> blockers_;
};

// The checklist of one of the business's periods, read at this moment.
[[nodiscard]] Checklist build_checklist(db::Session& db, std::int64_t business_id, const FiscalPeriod& period);

// Closes one of the user's business's periods after its checklist, with the audit row of the outcome. Refuses an
// unknown period and one already closed; raises PeriodNotReady, changing nothing, when blocking items fail and
// the override reason is blank.
FiscalPeriod close_period(db::Session& db, std::int64_t period_id, const User& user,
                          std::string_view override_reason = {});

// Opens a closed period of the user's business again, with the trimmed reason in its audit row. Refuses a blank
// reason (before looking the period up), an unknown period and one that is not closed.
FiscalPeriod reopen_period(db::Session& db, std::int64_t period_id, std::string_view reason, const User& user);

}  // namespace tavrio::accounting
