/*
 * Builds the list of records a document can be linked to by running one query per kind and turning
 * the rows into targets. The kinds sit in a table, so a new one is a new row there rather than new
 * code.
 */
#include "app/modules/documents/attach_targets.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "app/db/session.hpp"

namespace tavrio::documents {

namespace {

// `newest` selects the id and the label of business ?1's newest ?2 records, highest id first.
struct AttachKind {
  std::string_view module;
  std::string_view kind;
  std::string_view newest;
};

// The array order is the order of the list. NULLIF turns an empty name into NULL so that COALESCE
// moves on: customer 12 with neither business name nor contact person is labelled "Customer 12".
constexpr std::array<AttachKind, 4> kKinds{{
    {"sales", "Sales invoice",
     "SELECT id, COALESCE(invoice_number, '') FROM sales_invoices WHERE business_id = ?1 ORDER BY id DESC LIMIT ?2"},
    {"purchasing", "Purchase order",
     "SELECT id, COALESCE(NULLIF(po_number, ''), 'Purchase order ' || id) FROM purchase_orders WHERE business_id = ?1 "
     "ORDER BY id DESC LIMIT ?2"},
    {"crm", "Customer",
     "SELECT id, COALESCE(NULLIF(business_name, ''), NULLIF(contact_person, ''), 'Customer ' || id) FROM customers "
     "WHERE business_id = ?1 ORDER BY id DESC LIMIT ?2"},
    {"hr", "Employee",
     "SELECT id, first_name || ' ' || last_name FROM employees WHERE business_id = ?1 ORDER BY id DESC LIMIT ?2"},
}};

}  // namespace

std::vector<AttachTarget> attachment_targets(db::Session& db, std::int64_t business_id) {
  std::vector<AttachTarget> targets;
  for (const auto& kind : kKinds) {
    auto rows = db.query(kind.newest, business_id, ATTACH_TARGETS_PER_KIND);
    while (rows.next()) {
      const auto id = rows.int64(0);
      // For employee 5 the value is "hr:5" and the label starts with "Employee · ".
      targets.push_back({std::string(kind.module), id, fmt::format("{}:{}", kind.module, id),
                         fmt::format("{} · {}", kind.kind, rows.text(1))});
    }
  }
  return targets;
}

}  // namespace tavrio::documents
