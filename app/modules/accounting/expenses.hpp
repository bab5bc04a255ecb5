#pragma once
// Money paid out at once: business expenses with the input VAT paid on top, and the owner's drawings, which are
// equity rather than an expense, so that profit is not understated. Each writes its record and posts it; the
// record and its entry commit together with the caller's transaction or not at all.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/base/clock.hpp"
#include "app/base/money.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "app/modules/accounting/tables.hpp"

namespace tavrio {
struct User;
}

namespace tavrio::db {
class Session;
}

namespace tavrio::accounting {

// The account role that pays, by payment method: for expenses, and for drawings (which a card cannot pay).
inline constexpr std::array<std::pair<std::string_view, SystemAccount>, 5> EXPENSE_PAYMENT_ACCOUNTS{{
    {"cash", SystemAccount::CASH},
    {"momo", SystemAccount::MOBILE_MONEY},
    {"airtel", SystemAccount::MOBILE_MONEY},
    {"card", SystemAccount::BANK},
    {"bank", SystemAccount::BANK},
}};
inline constexpr std::array<std::pair<std::string_view, SystemAccount>, 4> DRAWING_SOURCE_ACCOUNTS{{
    {"airtel", SystemAccount::MOBILE_MONEY},
    {"bank", SystemAccount::BANK},
    {"cash", SystemAccount::CASH},
    {"momo", SystemAccount::MOBILE_MONEY},
}};

// What a person records for an expense. Empty optional texts are stored as nothing.
struct ExpenseFields {
  Date expense_date{};
  std::int64_t category_account_id = 0;  // the account the cost is booked to
  Money amount = 0;                      // before VAT
  Money vat_amount = 0;                  // the input VAT paid on top
  std::string payment_method{};          // one of EXPENSE_PAYMENT_ACCOUNTS
  std::optional<std::int64_t> supplier_id{};
  std::optional<std::string> reference{};
  std::optional<std::string> description{};
  std::optional<std::string> receipt_path{};
  std::optional<std::int64_t> branch_id{};
};

// Records the expense under the next "expense" number of its branch and posts it: the category debited by the
// amount, VAT input by the VAT (a line only when there is VAT), the paying account credited by both. Refuses,
// before anything is written, an amount of 0 or less, VAT below 0 and a method outside EXPENSE_PAYMENT_ACCOUNTS;
// the ledger's refusals (a category of another business, a role not configured) pass through.
Expense record_expense(db::Session& db, const ExpenseFields& fields, const User& user);

// What the owner took out, and when and how.
struct DrawingFields {
  std::optional<std::int64_t> branch_id{};
  Money amount = 0;
  std::string reason{};
  std::string payment_method = "cash";  // one of DRAWING_SOURCE_ACCOUNTS
  std::optional<UtcTime> drawn_at{};    // nothing: now
};

// Records the drawing with its trimmed reason and posts it from the paying account to the owner's drawings,
// dated by the business's calendar day of `drawn_at`. Refuses, in this order and before anything is written, an
// amount of 0 or less, a blank reason and a method outside DRAWING_SOURCE_ACCOUNTS; SystemAccountNotConfigured
// and the ledger's refusals pass through.
CashDrawing record_drawing(db::Session& db, std::int64_t business_id, const DrawingFields& fields, const User& user);

}  // namespace tavrio::accounting
