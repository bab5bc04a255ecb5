#pragma once
// The ledger screens of the accounting router: the chart of accounts with its forms, the journal with a link from
// each entry to its document, manual entries posted as JSON by the page script, the correction of an entry of a
// closed month, and the profit and loss.

#include "app/web/router.hpp"

namespace tavrio::accounting {

[[nodiscard]] web::Router ledger_routes();

}  // namespace tavrio::accounting
