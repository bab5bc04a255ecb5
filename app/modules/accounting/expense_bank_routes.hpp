#pragma once
// The expense, drawing and bank screens of the accounting router: recording an expense (with a photo of its
// receipt) and an owner's drawing, keeping the bank accounts, and reconciling a statement's lines by hand against
// the journal.

#include "app/web/router.hpp"

namespace tavrio::accounting {

[[nodiscard]] web::Router expense_bank_routes();

}  // namespace tavrio::accounting
