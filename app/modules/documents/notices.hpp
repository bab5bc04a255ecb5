#pragma once
// What the document store adds to the rail's badges and the notification loop: the count of sign-off rows waiting
// for a decision, and a weekly notice per document whose paper expires soon.

#include <chrono>
#include <cstdint>

#include "app/core/shell/badge_counts.hpp"

namespace tavrio::documents {

// Pending sign-off rows of the business's documents, whoever the named approver.
std::int64_t count_document_approvals(db::Session& db, const WatchCountScope& scope, std::int64_t cap);

// One "document_expiry" event per document and ISO week, for each live, unarchived document whose expiry is up to
// today plus the expiry look-ahead, however long ago it passed. Answers how many events it wrote.
int document_expiry_notices(db::Session& db, std::int64_t business_id, std::chrono::year_month_day today);

}  // namespace tavrio::documents
