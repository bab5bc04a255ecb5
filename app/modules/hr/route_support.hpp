#pragma once
// What the hr screens share: the employee a path names, the profile's address, the refused quick action that
// returns to its page with the sentence, and the mounting of each group of screens on the one hr router.

#include <cstdint>
#include <functional>
#include <string>

#include "app/core/access/tables.hpp"
#include "app/modules/hr/tables.hpp"
#include "app/web/http.hpp"
#include "app/web/router.hpp"

namespace tavrio::hr {

// "/hr/employees/{id}".
[[nodiscard]] std::string profile_url(std::int64_t employee_id);

// The employee the path's `employee_id` names, within the signed-in user's business; any other id answers 404.
[[nodiscard]] Employee path_employee(web::Request& request, const User& user);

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
