#pragma once
// The payroll screens under "/payroll". The router carries only the module switch and the CSRF check; each route
// asks for its own permission.

#include "app/web/router.hpp"

namespace tavrio::payroll {

[[nodiscard]] web::Router router();

// The statutory rates screen and its actions, added to the payroll router.
void add_rate_routes(web::Router& router);

// The pay set-up screens (each employee's salary, allowances, deductions and loans, the allowance and deduction
// types, the staff loans), added to the payroll router.
void add_pay_setup_routes(web::Router& router);

}  // namespace tavrio::payroll
