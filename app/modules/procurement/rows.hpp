#pragma once
// Reading rows of the procurement tables into their records, for the module's own units.

#include <optional>
#include <string>
#include <vector>

#include "app/db/session.hpp"

namespace tavrio::procurement {

// Every row the statement selects, mapped.
template <class Row, class Map, class... Args>
std::vector<Row> rows_of(db::Session& db, Map map, const std::string& sql, const Args&... args) {
  std::vector<Row> rows;
  auto query = db.query(sql, args...);
  while (query.next()) rows.push_back(map(query));
  return rows;
}

// The first of the rows, or nothing.
template <class Row>
std::optional<Row> first_of(std::vector<Row> rows) {
  return rows.empty() ? std::nullopt : std::optional<Row>(std::move(rows.front()));
}

}  // namespace tavrio::procurement
