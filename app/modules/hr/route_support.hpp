#pragma once
// What the hr screens share: the employee a path names, the profile's address, the refused quick action that
// returns to its page with the sentence, and the mounting of each group of screens on the one hr router.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/core/access/tables.hpp"
#include "app/modules/hr/tables.hpp"
#include "app/web/http.hpp"
#include "app/web/router.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::hr {

// The permissions the screens ask for.
inline constexpr const char* HR_VIEW = "hr.view";
inline constexpr const char* HR_MANAGE_EMPLOYEES = "hr.manage_employees";
inline constexpr const char* HR_MANAGE_STRUCTURE = "hr.manage_structure";

// "/hr/employees/{id}".
[[nodiscard]] std::string profile_url(std::int64_t employee_id);

// The employee the path's `employee_id` names, within the signed-in user's business; any other id answers 404.
[[nodiscard]] Employee path_employee(web::Request& request, const User& user);

// The business's active employees by last name, then first name: the choices of the leave and contract forms.
[[nodiscard]] std::vector<Employee> active_employees(db::Session& db, std::int64_t business_id);

// Runs a quick action's work, which commits and answers. A refusal (a ValueError) rolls back and answers 303 to
// `back_url` with the sentence as `error`, which that page shows.
[[nodiscard]] web::Response refusal_back_to(web::Request& request, const std::string& back_url,
                                            const std::function<web::Response()>& work);

// The address with one more query parameter, its value percent-encoded.
[[nodiscard]] std::string with_query(std::string url, std::string_view name, std::string_view value);

// The screens beside the people screens, each group added to the hr router.
void add_attendance_routes(web::Router& router);
void add_leave_routes(web::Router& router);
void add_structure_routes(web::Router& router);

}  // namespace tavrio::hr
