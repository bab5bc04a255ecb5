#include "app/modules/crm/balance.hpp"

#include "app/db/session.hpp"

namespace tavrio::crm {

Money customer_balance(db::Session& db, std::int64_t customer_id) {
  return db
      .scalar_int64("SELECT COALESCE(SUM(balance_due), 0) FROM sales_invoices WHERE customer_id = ? "
                    "AND payment_status IN ('unpaid', 'partial') AND voided_at IS NULL",
                    customer_id)
      .value_or(0);
}

}  // namespace tavrio::crm
