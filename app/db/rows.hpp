#pragma once
// Reading the rows a statement selects into records, through the caller's row mapping.

#include <optional>
#include <string>
#include <string_view>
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

// Whether the table has the column (a table that does not exist has none): for readers of a table whose later
// columns arrive with another module's migration.
[[nodiscard]] inline bool has_column(Session& db, std::string_view table, std::string_view column) {
  return db.scalar_int64("SELECT 1 FROM pragma_table_info(?) WHERE name = ?", table, column).has_value();
}

}  // namespace tavrio::db
