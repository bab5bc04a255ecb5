#pragma once
// Records the tests make directly in the database, in one place.

#include <cstdint>
#include <string>
#include <vector>

namespace tavrio::db {
class Engine;
}

namespace tavrio::testing {

// A role of the business holding the codes given ("module.action"), committed; the permission catalogue is seeded
// first so that every code has its row.
std::int64_t insert_role(db::Engine& engine, std::int64_t business_id, const std::string& name,
                         const std::vector<std::string>& codes, bool system = false);

}  // namespace tavrio::testing
