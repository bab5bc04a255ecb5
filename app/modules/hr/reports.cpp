#include "app/modules/hr/reports.hpp"

#include <string>

#include "app/config.hpp"
#include "app/core/reports/report_values.hpp"
#include "app/db/session.hpp"
#include "app/modules/hr/tables.hpp"

namespace tavrio::hr {

namespace {

using nlohmann::ordered_json;

// A balance row's leave type is named only when the type is the employee's business's own.
const std::string kLeaveBalanceRows =
    "SELECT e.employee_number, e.first_name || ' ' || e.last_name, ifnull(t.name, 'Unknown'), "
    "ifnull(b.entitled, 0), ifnull(b.taken, 0), ifnull(b.balance, 0), e.id "
    "FROM leave_balances b JOIN employees e ON e.id = b.employee_id "
    "LEFT JOIN leave_types t ON t.id = b.leave_type_id AND t.business_id = e.business_id "
    "WHERE e.business_id = ?1 AND e.status = ?2 AND (?3 IS NULL OR e.branch_id = ?3) AND b.year = ?4 "
    "ORDER BY b.id";

}  // namespace

ReportResult leave_balances_report(db::Session& db, std::int64_t business_id, std::optional<int> year,
                                   std::optional<std::int64_t> branch_id) {
  const int of_year = year.value_or(static_cast<int>(local_today().year()));
  auto rows = ordered_json::array();
  auto query = db.query(kLeaveBalanceRows, business_id, STATUS_ACTIVE, branch_id, of_year);
  while (query.next()) {
    ordered_json row;
    row["employee_number"] = optional_json(query.optional_text(0));
    row["name"] = query.text(1);
    row["leave_type"] = query.text(2);
    row["entitled"] = query.real(3);
    row["taken"] = query.real(4);
    row["balance"] = query.real(5);
    row["employee_id"] = query.int64(6);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tavrio::hr
