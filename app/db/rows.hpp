#pragma once
// Reading the rows a statement selects into records, through the caller's row mapping.

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/db/session.hpp"

namespace tavrio::db {

// Every row the statement selects, mapped.
template <class Row, class Map, class... Args>
std::vector<Row> rows_of(Session& db, Map map, const std::string& sql, const Args&... args) {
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

// The one row a write's RETURNING gives; a write that returned none is a fault of the statement.
template <class Row>
Row only_row(std::vector<Row> rows, const char* what) {
  if (rows.empty()) throw std::logic_error(std::string(what) + " returned no row");
  return std::move(rows.front());
}

}  // namespace tavrio::db
