#pragma once
// The daily notice of fiscal submissions that failed for good and wait for a person to look at them.

#include <chrono>
#include <cstdint>

namespace tavrio::db {
class Session;
}

namespace tavrio::efris {

// One "integration_failed" event a day while the business has failed entries; answers the events written.
int failed_integration_notices(db::Session& db, std::int64_t business_id, std::chrono::year_month_day today);

}  // namespace tavrio::efris
