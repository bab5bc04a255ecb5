#pragma once
// The inventory module's generator of the notification loop, "low_stock": once a day for each branch with
// positions at or below their threshold, a notice to the holders of "inventory.view" naming the products.

#include <chrono>
#include <cstdint>

namespace tavrio::db {
class Session;
}

namespace tavrio::inventory {

// One outbox event per branch of the business (active or not) with low positions, keyed by the branch and the
// day; the first eight products are named and the rest counted. Answers how many events it wrote.
int low_stock_notices(db::Session& db, std::int64_t business_id, std::chrono::year_month_day today);

}  // namespace tavrio::inventory
