#pragma once
// The page frame's context step: what every rendered page needs around its content — the signed-in user, the
// rail of the enabled modules with its badges, the Settings and System links, the back link, the branches,
// the business and the banners — or the signed-out keys when nobody is signed in.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/core/shell/route_support.hpp"
#include "app/web/app.hpp"

namespace tavrio {

// The page frame's keys for one request, in five parts: those every page of the same kind of user shows alike
// (the modules and codes, the role's name), the rail drawn with the page's current item and its badges (kept
// for each such pair), the page's navigation (the links, the workspace list and the back link, kept per path),
// the person's (the user, the business's name, the branch switcher, kept per set of values they are drawn
// from), and this request's own (the logo, the way back to this page, the banners). The first four are shared
// between requests.
struct NavigationFrames {
  std::shared_ptr<const nlohmann::json> shared;
  std::shared_ptr<const nlohmann::json> rail;        // nothing for a page nobody is signed in to
  std::shared_ptr<const nlohmann::json> navigation;  // the same
  std::shared_ptr<const nlohmann::json> person;      // the same
  nlohmann::json own;
};

// The frame for the request. It reads through a database session of its own and takes the user from the
// request's user marker (a route guard already resolved the cookie), resolving the cookie itself only when no
// guard ran. The kept part is looked up by the business's frame version, which every change it is drawn from
// bumps in its own transaction. The rail comes drawn as data (`rail_groups`, `nav_groups`) and as the layout's
// HTML of it (`rail_html`, rendered by `engine` from "_rail.html" once per kept rail).
[[nodiscard]] NavigationFrames navigation_frames(web::Request& request, const TemplateEngine& engine);

// The context step of the page renderer: both parts of the frame, the request's own over the kept one.
void add_navigation(web::Request& request, PageContext& page);

// The same keys merged into one object, the rail drawn by the installed page renderer.
[[nodiscard]] nlohmann::json _nav_context(web::Request& request);

// A request layer that keeps the request's badge counts (on the request), so that a second render in the same
// request does not count again; it lets a user's pages share his counts for a few seconds, and a writing request
// drops its user's kept counts when it ends. Without it every render counts.
[[nodiscard]] web::Middleware navigation_counts_scope();

}  // namespace tavrio
