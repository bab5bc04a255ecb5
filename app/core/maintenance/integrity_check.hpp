#pragma once
// What a module hands the registrar for one integrity check (integrity.hpp): the check, and the rebuild its
// offences name as their fix.

#include <cstdint>
#include <functional>

namespace tavrio::db {
class Session;
}

namespace tavrio::integrity {

struct CheckResult;

// A check of one business, reading through the caller's session.
using IntegrityCheck = std::function<CheckResult(db::Session& db, std::int64_t business_id)>;
// A rebuild a check names as its fix: adds and flushes in the caller's transaction, answers how many rows it wrote.
using IntegrityRebuild = std::function<std::int64_t(db::Session& db, std::int64_t business_id)>;

}  // namespace tavrio::integrity
