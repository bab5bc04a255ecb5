#pragma once
// A user read from a query that joins users to another table.

#include <string>
#include <string_view>

#include "app/core/access/tables.hpp"

namespace tavrio {

namespace db {
class Query;
}

// The columns a user is read from, each named as `table.column`, in the order user_from_row reads them.
[[nodiscard]] std::string user_columns(std::string_view table);
// The user of a row whose user columns (user_columns) start at `first`.
[[nodiscard]] User user_from_row(const db::Query& q, int first = 0);

}  // namespace tavrio
