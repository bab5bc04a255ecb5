#pragma once
// The rows a full-text index finds for a query, for tests that check an index follows its table: the rowids of
// `index_table` (one of the schema's FTS5 tables) that MATCH `query`, in rowid order, read in a session of its own.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/engine.hpp"
#include "app/db/session.hpp"

namespace tavrio::testing {

inline std::vector<std::int64_t> fts_matches(db::Engine& engine, std::string_view index_table,
                                             const std::string& query) {
  const std::string table(index_table);
  db::Session s(engine);
  std::vector<std::int64_t> ids;
  auto rows = s.query("SELECT rowid FROM " + table + " WHERE " + table + " MATCH ? ORDER BY rowid", query);
  while (rows.next()) ids.push_back(rows.int64(0));
  return ids;
}

}  // namespace tavrio::testing
