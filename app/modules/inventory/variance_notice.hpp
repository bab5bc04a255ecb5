#pragma once
// The inventory module's "unusual_variance" generator of the notification loop: once a day for each stock take
// still counting whose lines need a recount, a notice to the holders of "inventory.stocktake".

#include <chrono>
#include <cstdint>

namespace tavrio::db {
class Session;
}

namespace tavrio::inventory {

// One outbox event per counting stock take of the business with lines needing a recount, keyed by the stock take
// and the day: how many lines, their value at cost and the line of the highest value. Answers how many events it
// wrote.
int unusual_variance_notices(db::Session& db, std::int64_t business_id, std::chrono::year_month_day today);

}  // namespace tavrio::inventory
