/*
 * Serves the dashboard page and the separate requests that fill its cards. The installed card list
 * is kept as a shared, unchanging vector behind a mutex; a request takes its own pointer to it and
 * then works without the lock. The page sends placeholders with a URL for each card the person may
 * see, and draw_card answers those URLs after checking module and permission again.
 */
#include "app/core/shell/dashboard.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/access/tables.hpp"
#include "app/core/modules/registry.hpp"
#include "app/core/modules/service.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/updater/state.hpp"

namespace tavrio {

namespace {

using nlohmann::json;

constexpr const char* kWhatsNewPath = "/updater/whats-new";
constexpr const char* kCardsPath = "/dashboard/cards/";

using Cards = std::vector<DashboardCard>;

std::mutex& cards_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Starts as an empty list rather than null, so a page served before any installation simply shows
// no cards. Hold cards_mutex() while using the reference.
std::shared_ptr<const Cards>& installed() {
  static std::shared_ptr<const Cards> cards = std::make_shared<const Cards>();
  return cards;
}

// Copies the pointer under the lock; the copy keeps that list alive even if another is installed
// meanwhile.
std::shared_ptr<const Cards> installed_cards() {
  const std::lock_guard lock(cards_mutex());
  return installed();
}

bool module_is_on(const DashboardCard& card, const modules::KeySet& enabled) {
  if (card.module.empty() || enabled.contains(card.module)) return true;
  // A module that is always enabled counts as on even if the set lacks it; a key the registry does
  // not know hides the card.
  const auto* module = modules::REGISTRY().find(card.module);
  return module != nullptr && module->always_enabled();
}

// Whether the person sees the card: its module on for the business, its permission held.
bool may_see(db::Session& db, const User& user, const DashboardCard& card, const modules::KeySet& enabled) {
  return module_is_on(card, enabled) && (card.permission.empty() || has_permission(db, user, card.permission));
}

// The installed cards the person may see, in their order.
std::vector<const DashboardCard*> visible_cards(db::Session& db, const User& user, const Cards& cards) {
  // The pointers lead into cards, so that list must outlive the result.
  std::vector<const DashboardCard*> visible;
  if (cards.empty()) return visible;
  const auto enabled = modules::enabled_keys(db, user.business_id);
  for (const auto& card : cards) {
    if (may_see(db, user, card, enabled)) visible.push_back(&card);
  }
  return visible;
}

json card_placeholders(const std::vector<const DashboardCard*>& cards) {
  auto placeholders = json::array();
  for (const auto* card : cards) {
    placeholders.push_back({{"key", card->key}, {"title", card->title}, {"url", kCardsPath + card->key}});
  }
  return placeholders;
}

web::Response draw_card(web::Request& request) {
  const auto user = get_current_user(request);
  const auto cards = installed_cards();
  const auto& key = request.path_params.at("key");
  const auto card = std::ranges::find(*cards, key, &DashboardCard::key);
  if (card == cards->end()) throw HttpError(404, "Not Found");
  if (!may_see(request.db(), user, *card, modules::enabled_keys(request.db(), user.business_id))) {
    return web::Response::html("");
  }
  return card->draw(request);
}

}  // namespace

void install_dashboard_cards(std::vector<DashboardCard> cards) {
  // The vector is built before the lock is taken, so readers wait only for a pointer assignment.
  auto shared = std::make_shared<const Cards>(std::move(cards));
  const std::lock_guard lock(cards_mutex());
  installed() = std::move(shared);
}

// The release notes of a just-installed version come before the dashboard.
web::Response dashboard_page(web::Request& request) {
  const auto user = get_current_user(request);
  if (updater::get_pending_whats_new()) return web::Response::redirect(kWhatsNewPath);
  const auto greeting_name = user.first_name.empty() ? person_name("", user.last_name, user.username) : user.first_name;
  // The temporary pointer from installed_cards() lives to the end of this statement, and by then
  // the placeholders have copied what they need from the cards.
  const auto cards = card_placeholders(visible_cards(request.db(), user, *installed_cards()));
  return templates()->render(request, "dashboard/index.html",
                            {{"title", "Dashboard"},
                             {"greeting_name", greeting_name},
                             {"has_cards", !cards.empty()},
                             {"cards", cards},
                             {"csrf_token", get_or_issue_csrf_token(request)}});
}

web::Router dashboard_cards_router() {
  web::Router router;
  router.get("/{key}", draw_card);
  return router;
}

}  // namespace tavrio
