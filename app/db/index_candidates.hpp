#pragma once
// The first step of a search through a trigram index (an FTS5 table whose rowids are the ids of the rows it
// indexes): the ids of the rows that may hold the text. When they are few, the search reads those rows and sorts
// the matches; when many rows hold the text, reading them all costs more than walking the rows in the answer's
// order until enough of them match, which a common text does early.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrio::db {

class Session;

struct IndexCandidates {
  // More rows than the bound may hold the text; their ids are not kept.
  bool many = false;
  // Otherwise the id of every row that may hold it: none when no row can.
  std::vector<std::int64_t> ids{};
};

// The candidates that `query` answers for the MATCH `expression`; the query takes the expression and then a row
// limit, e.g. "SELECT rowid FROM x_search WHERE x_search MATCH ? LIMIT ?". Reads at most `bound` + 1 rows.
[[nodiscard]] IndexCandidates index_candidates(Session& db, std::string_view query, const std::string& expression,
                                               std::size_t bound);

}  // namespace tavrio::db
