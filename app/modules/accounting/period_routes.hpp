#pragma once
// The period and year-end screens: the months of the books, opening a month by hand, a month's close checklist
// with its close button, reopening a closed month, and the year-end close. Viewing needs only the router's
// "accounting.view"; every change needs "accounting.close_period".

#include "app/web/router.hpp"

namespace tavrio::accounting {

[[nodiscard]] web::Router period_routes();

}  // namespace tavrio::accounting
