#pragma once
// One kind of record the search box finds, as the module that owns its table declares it, and the fixed order
// the kinds are listed in.

#include <array>
#include <string>
#include <string_view>

namespace tavrio {

// `query` selects the id, the label and the secondary text of the rows of business ?1 where one of the searched
// columns is LIKE the pattern ?2; it is our own fixed text, never built from a request.
struct SearchTarget {
  std::string type;        // the group's name, one of SEARCH_TARGET_ORDER
  std::string kind;        // the singular name shown beside a hit
  std::string module;      // searched only while this module is enabled
  std::string permission;  // and the user holds this code
  std::string query;
  std::string url;  // "{id}" stands for the row's id
  std::string icon;
  bool branch_scoped = false;
};

// The record kinds in the order their groups are shown.
inline constexpr std::array<std::string_view, 11> SEARCH_TARGET_ORDER = {
    "Customers", "Suppliers",    "Items",           "Jobs",           "Quotations", "Invoices",
    "Requisitions", "RFQs", "Purchase orders", "Delivery notes", "Employees"};

}  // namespace tavrio
