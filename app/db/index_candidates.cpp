/*
 * Runs the caller's limited query and tells a complete id list from one cut short.
 */
#include "app/db/index_candidates.hpp"

#include "app/db/session.hpp"

namespace tavrio::db {

IndexCandidates index_candidates(Session& db, std::string_view query, const std::string& expression,
                                 std::size_t bound) {
  IndexCandidates candidates;
  // One row past the bound settles it: with a bound of 200, 200 ids are complete, a 201st means
  // many.
  auto rows = db.query(query, expression, static_cast<std::int64_t>(bound + 1));
  while (rows.next()) candidates.ids.push_back(rows.int64(0));
  if (candidates.ids.size() > bound) return {.many = true, .ids = {}};
  return candidates;
}

}  // namespace tavrio::db
