/*
 * Holds the small steps the hr screens repeat: building the profile address, turning a path's id
 * into an employee, listing active employees, and sending a refused action back to its page. The
 * last of these puts the refusal's sentence into the address through with_query.
 */
#include "app/modules/hr/route_support.hpp"

#include <utility>

#include <fmt/format.h>

#include "app/base/errors.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/hr/employees.hpp"

namespace tavrio::hr {

std::string profile_url(std::int64_t employee_id) { return fmt::format("/hr/employees/{}", employee_id); }

Employee path_employee(web::Request& request, const User& user) {
  // The lookup takes the user's business as well as the id, so another business's employee gets
  // the same 404 as an id that does not exist.
  auto employee = find_employee(request.db(), user.business_id, web::path_int(request, "employee_id"));
  if (!employee) throw HttpError(404, "Employee not found");
  return std::move(*employee);
}

std::vector<Employee> active_employees(db::Session& db, std::int64_t business_id) {
  return db::rows_of<Employee>(db, employee_from_row,
                               fmt::format("SELECT {} FROM employees WHERE business_id = ? AND status = 'active' "
                                           "ORDER BY last_name, first_name, id",
                                           EMPLOYEE_COLUMNS),
                               business_id);
}

std::string with_query(std::string url, std::string_view name, std::string_view value) {
  // An address that already has a query gets '&': "/a?tab=x" becomes "/a?tab=x&error=...", while
  // "/a" becomes "/a?error=...".
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += name;
  url += '=';
  url += web::percent_encode(value);
  return url;
}

web::Response refusal_back_to(web::Request& request, const std::string& back_url,
                              const std::function<web::Response()>& work) {
  try {
    return work();
  } catch (const ValueError& refusal) {
    // Undoes whatever the work wrote before it refused. Exceptions other than ValueError pass
    // through to the caller.
    request.db().rollback();
    return web::Response::redirect(with_query(back_url, "error", refusal.what()));
  }
}

}  // namespace tavrio::hr
