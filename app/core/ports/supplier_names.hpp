#pragma once
// Supplied by the core itself, reading the suppliers table; called by the purchasing reports and the creditors
// ageing.
//
// Suppliers' company names for the reports that list them, read in batches of ids.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tavrio::db {
class Session;
}

namespace tavrio {

// Shown for a supplier whose row is missing.
inline constexpr const char* UNKNOWN_SUPPLIER = "Unknown";

class SupplierNames {
 public:
  // Reads the names of the ids (repeats and all) in batches of at most 500.
  SupplierNames(db::Session& db, const std::vector<std::int64_t>& supplier_ids);

  // The company name, or UNKNOWN_SUPPLIER.
  [[nodiscard]] std::string operator()(std::int64_t supplier_id) const;

 private:
  std::map<std::int64_t, std::string> names_;
};

}  // namespace tavrio
