/*
 * Runs the declared data checks for the signed-in user's business on a page view and turns their
 * results into JSON for the template, while a POST address for each rebuild runs that rebuild and
 * sends the browser back to a full run. Both handlers ask for the settings permission first and
 * then fetch the installed checks for themselves, so they share no state. The page's buttons and
 * the registered addresses come from the same slot table and the same prefix, which keeps the two
 * in step.
 */
#include "app/core/screens/routes_integrity.hpp"

#include <array>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "app/base/status_words.hpp"
#include "app/base/text.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/maintenance/integrity.hpp"
#include "app/core/shell/navigation.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

using nlohmann::json;

constexpr std::string_view kIntegrityPath = "/core/integrity";
// A rebuild lands on the full run, not the startup one, so the person sees the complete checks
// repeated after the change.
constexpr std::string_view kAfterRebuild = "/core/integrity?full=true";
constexpr std::string_view kRebuildPrefix = "/core/integrity/rebuild-";

// A query flag as a link or a form sends it: "true", "1", "yes" or "on"; anything else is off.
bool query_flag(const web::Request& request, const std::string& name) {
  static constexpr std::array<std::string_view, 4> kOn{"true", "1", "yes", "on"};
  // A missing parameter becomes empty text, which is not in the list and so counts as off.
  // Trimming and lower-casing make " Yes " count as on.
  const auto value = ascii_lower(trim(web::first_value(request.query(), name).value_or("")));
  return std::ranges::find(kOn, value) != kOn.end();
}

// Visitor that turns an offence's value into page text. std::visit needs a call that fits each
// alternative of the variant, so a new kind of value needs an overload here.
struct ValueText {
  std::string operator()(std::monostate) const { return "—"; }
  std::string operator()(std::int64_t number) const { return std::to_string(number); }
  std::string operator()(const std::string& text) const { return text; }
  std::string operator()(const integrity::NamedAmounts& amounts) const {
    std::string joined;
    for (const auto& [name, amount] : amounts) {
      // The separator goes in only once something has been written: amounts 5 for "A" and 7 for
      // "B" give "A: 5, B: 7", and an empty list gives empty text.
      joined += fmt::format("{}{}: {}", joined.empty() ? "" : ", ", name, amount);
    }
    return joined;
  }
};

json offence_json(const integrity::Offence& offence) {
  auto fields = json::array();
  for (const auto& field : offence) {
    fields.push_back({{"name", field.name}, {"value", std::visit(ValueText{}, field.value)}});
  }
  return {{"fields", std::move(fields)}};
}

json result_json(const integrity::CheckResult& result) {
  auto offenses = json::array();
  for (const auto& offence : result.offenses) offenses.push_back(offence_json(offence));
  // The error is JSON null when the check reported none, so the template can test for it directly.
  return {{"key", result.key},
          {"name", result.name},
          {"description", result.description},
          {"passed", result.passed},
          {"checked_count", result.checked_count},
          {"offense_count", integrity::offense_count(result)},
          {"offense_text", counted(static_cast<long long>(integrity::offense_count(result)), "problem")},
          {"has_offenses", !result.offenses.empty()},
          {"offenses", std::move(offenses)},
          {"sampled", result.sampled},
          {"error", result.error ? json(*result.error) : json(nullptr)}};
}

// The rebuilds a module declared, as the page's buttons.
json rebuild_buttons(const integrity::DeclaredChecks& checks) {
  auto buttons = json::array();
  for (const auto& slot : integrity::CHECK_SLOTS) {
    // A button needs both a rebuild name on the slot and a declared check under its key. Without
    // the second test the page would offer buttons that `rebuild` answers with a 404.
    if (slot.rebuild.empty() || !checks.contains(slot.key)) continue;
    buttons.push_back({{"label", slot.rebuild_label}, {"action", std::string(kRebuildPrefix).append(slot.rebuild)}});
  }
  return buttons;
}

web::Response integrity_page(web::Request& request) {
  const auto user = require_permission(request, std::string(SETTINGS_PERMISSION));
  const bool full = query_flag(request, "full");
  const auto checks = integrity::installed_checks();
  const auto results = integrity::run_checks(request.db(), user.business_id,
                                             full ? integrity::Run::Full : integrity::Run::Startup, *checks);
  auto shown = json::array();
  // Starts true, so a business with no results at all is shown as passed; one failed result turns
  // it off for good.
  bool all_passed = true;
  for (const auto& result : results) {
    shown.push_back(result_json(result));
    all_passed = all_passed && result.passed;
  }
  auto rebuilds = rebuild_buttons(*checks);
  // Read before the array is moved into the template's values, since a moved-from array can no
  // longer be relied on to tell.
  const bool has_rebuilds = !rebuilds.empty();
  return templates()->render(request, "settings/integrity.html",
                             {{"title", "Data integrity"},
                              {"results", std::move(shown)},
                              {"ran_full", full},
                              {"all_passed", all_passed},
                              {"rebuilds", std::move(rebuilds)},
                              {"has_rebuilds", has_rebuilds},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

// Runs the rebuild of the slot for the user's business and commits; a slot whose check nobody declared has no
// rebuild to run.
web::Response rebuild(web::Request& request, std::string_view slot_key) {
  const auto user = require_permission(request, std::string(SETTINGS_PERMISSION));
  const auto checks = integrity::installed_checks();
  const auto declared = checks->find(slot_key);
  // Addresses are registered for every slot that names a rebuild, whether or not its check is
  // declared, so the missing ones are turned away here.
  if (declared == checks->end()) throw HttpError(404, "No such rebuild");
  auto& db = request.db();
  (void)declared->second.rebuild(db, user.business_id);
  // Reached only when the rebuild returned normally; an exception from it skips the commit.
  db.commit();
  return web::Response::redirect(std::string(kAfterRebuild));
}

}  // namespace

web::Router integrity_router() {
  web::Router router;
  router.get(kIntegrityPath, integrity_page);
  for (const auto& slot : integrity::CHECK_SLOTS) {
    if (slot.rebuild.empty()) continue;
    // The handler is called long after this loop has ended, so it holds its own copy of the slot's
    // key instead of a reference to the loop variable.
    router.post(std::string(kRebuildPrefix).append(slot.rebuild),
                [key = slot.key](web::Request& request) { return rebuild(request, key); });
  }
  return router;
}

}  // namespace tavrio
