/*
 * Fetches supplier names from the database while the object is being built and answers later calls
 * from memory, so a report naming a supplier on each row runs no query per row.
 */
#include "app/core/ports/supplier_names.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "app/core/background/background.hpp"
#include "app/db/session.hpp"

namespace tavrio {

SupplierNames::SupplierNames(db::Session& db, const std::vector<std::int64_t>& supplier_ids) {
  using Named = std::pair<std::int64_t, std::string>;
  const auto by_id = index_by_id<Named, std::int64_t>(
      supplier_ids,
      [&db](const std::vector<std::int64_t>& batch) {
        std::vector<Named> rows;
        // The batch is bound as one JSON text, such as [4,9], which json_each unfolds into rows,
        // so the statement's text stays the same whatever the batch's size.
        auto row = db.query("SELECT id, company_name FROM suppliers WHERE id IN (SELECT value FROM json_each(?))",
                            nlohmann::json(batch).dump());
        while (row.next()) rows.emplace_back(row.int64(0), row.text(1));
        return rows;
      },
      [](const Named& row) { return row.first; });
  for (const auto& [id, row] : by_id) names_.emplace(id, row.second);
}

std::string SupplierNames::operator()(std::int64_t supplier_id) const {
  // An id that was not given to the constructor ends here as well, since nothing is read after
  // construction.
  const auto found = names_.find(supplier_id);
  return found == names_.end() ? UNKNOWN_SUPPLIER : found->second;
}

}  // namespace tavrio
