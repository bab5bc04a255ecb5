#pragma once
// The page frame's context step: what every rendered page needs around its content — the signed-in user, the
// rail of the enabled modules with its badges, the Settings and System links, the back link, the branches,
// the business and the banners — or the signed-out keys when nobody is signed in.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/web/app.hpp"

namespace tavrio {

// The context step of the page renderer. It reads through a database session of its own and takes the user
// from the request's user marker (a route guard already resolved the cookie), resolving the cookie itself only
// when no guard ran.
[[nodiscard]] nlohmann::json _nav_context(web::Request& request);

// A request layer that keeps the badge counts made for the request it serves, so that a second render in the
// same request does not count again. Without it every render counts.
[[nodiscard]] web::Middleware navigation_counts_scope();

// First and last name joined by one space (empty parts skipped), else the username.
[[nodiscard]] std::string person_name(std::string_view first_name, std::string_view last_name,
                                      std::string_view username);
// The first letter of each of the first two words of a name, upper-cased.
[[nodiscard]] std::string name_initials(std::string_view name);

}  // namespace tavrio
