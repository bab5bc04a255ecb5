#pragma once
// What a customer owes, weighed up live from the sales records; nothing stores a balance. Reads only.

#include <cstdint>

#include "app/core/base/money.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::crm {

// The sum of balance_due over the customer's invoices that are "unpaid" or "partial" and not voided, across every
// branch; 0 when there are none. Paid and voided invoices never count, and the opening balance is not added.
[[nodiscard]] Money customer_balance(db::Session& db, std::int64_t customer_id);

}  // namespace tavrio::crm
