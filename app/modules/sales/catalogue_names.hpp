#pragma once
// The till's search for a text that many products hold: the first few holders in name order. Reading every
// holder from the trigram index and sorting them costs as much as walking the name index, and a walk that meets
// the holders late (a text held only by names far down the alphabet) reads most of the catalogue. Instead each
// business's active products are kept in memory in name order, their names and SKUs in one block of text, where
// one substring search walks them all in well under a millisecond.
//
// The copy stands for the products as of a count of their changes that the database keeps (see the migration
// that adds product_name_changes); a search that reads another count builds a new copy first. Reads only.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tavrio::db {
class Session;
}

namespace tavrio::sales {

// The ids of the first `limit` active products of the business whose name or SKU holds the text, ignoring ASCII
// case, by name then id: what `LIKE '%text%'` over names and SKUs finds, in that order. Nothing when the copy
// cannot answer, and the caller walks the name index instead: a text or a name that is not well-formed UTF-8 (on
// which LIKE reads characters its own way) or holds a NUL; a copy that is out of date while another caller builds
// the next one, or while this session's own write is open (what it reads may still be rolled back).
[[nodiscard]] std::optional<std::vector<std::int64_t>> first_holders_by_name(db::Session& db,
                                                                             std::int64_t business_id,
                                                                             std::string_view text,
                                                                             std::size_t limit);

}  // namespace tavrio::sales
