#pragma once
// The year-end close: one closing entry that brings every income and expense account of a financial year to zero
// against retained earnings, so that the year's result is booked and later balance sheets show it apart from the
// current year's. A year is closed once; its closing entry is never replaced, and it counts as closed even after
// that entry has been reversed. The profit and loss leaves closing entries out, so it still shows what the year did.

#include <optional>

#include "app/modules/accounting/tables.hpp"

namespace tavrio {
struct User;
}

namespace tavrio::db {
class Session;
}

namespace tavrio::accounting {

// Closes the user's business's financial year that starts in `year`, and answers its closing entry, dated the
// year's last day, with its audit row; nothing when the year had no income or expense to close. Refuses with a
// ValueError a year outside FIRST_LEDGER_YEAR to LAST_LEDGER_YEAR, a year already closed, one that has not ended
// by the business's today, and one within twelve months of a year already closed (a change of the start month
// would otherwise close some months twice); the ledger refuses a closing date in a closed period
// (PeriodClosed), and a business without a retained-earnings account raises SystemAccountNotConfigured.
std::optional<JournalEntry> close_financial_year(db::Session& db, int year, const User& user);

}  // namespace tavrio::accounting
