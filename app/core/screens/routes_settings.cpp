/*
 * Shows a business's document counters and lets a settings manager correct the prefix and next
 * number of one. An update passes from the posted fields through a branch check and a counter
 * lookup to correct_counter, and is committed inside the action handed to answer_form_post. The
 * list and a refused correction are both drawn by numbering_page, which in the second case puts
 * the typed values back in the row they were meant for. A post that names no counter of the
 * business just returns to the list.
 */
#include "app/core/screens/routes_settings.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/base/json_values.hpp"
#include "app/base/text.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/organisation/branches.hpp"
#include "app/core/organisation/sequences.hpp"
#include "app/core/shell/navigation.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

using nlohmann::json;

constexpr const char* kNumberingPath = "/core/document-numbering";
constexpr const char* kWholeBusiness = "Whole business";

User settings_manager(web::Request& request) { return require_permission(request, std::string(SETTINGS_PERMISSION)); }

// A correction as posted: the counter it names and the values typed.
struct TypedCorrection {
  std::string key;
  int year = 0;
  std::optional<std::int64_t> branch_id;
  std::string prefix;
  std::int64_t next_number = 0;

  // All three parts must agree. Two absent branches compare equal, so a business-wide correction
  // matches the business-wide counter and not a branch's counter of the same key and year.
  [[nodiscard]] bool names(const DocumentCounter& counter) const {
    return counter.key == key && counter.year == year && counter.branch_id == branch_id;
  }
};

// "Sales invoice" of "sales_invoice".
std::string document_kind_label(const std::string& key) {
  auto label = key;
  std::ranges::replace(label, '_', ' ');
  // front() on an empty string is undefined, hence the test.
  if (!label.empty()) label.front() = ascii_upper(label.front());
  return label;
}

std::map<std::int64_t, std::string> branch_names(db::Session& db, std::int64_t business_id) {
  std::map<std::int64_t, std::string> names;
  for (const auto& branch : branch_records(db, business_id)) names[branch.id] = branch.branch_name;
  return names;
}

// Expects branch_names to hold the branch of the counter, as at() throws for an id it lacks. A
// refused row shows the typed prefix and number in its fields, but next_document is still
// formatted from the stored ones, since nothing was changed. branch_id is sent as text, empty for
// the business-wide counter, which is the form posted_branch_id reads back.
json counter_row(const DocumentCounter& counter, const std::map<std::int64_t, std::string>& branch_names,
                 const std::optional<TypedCorrection>& refused) {
  const bool is_refused = refused && refused->names(counter);
  return {{"key", counter.key},
          {"label", document_kind_label(counter.key)},
          {"year", counter.year},
          {"branch_id", counter.branch_id ? std::to_string(*counter.branch_id) : ""},
          {"branch_name", counter.branch_id ? branch_names.at(*counter.branch_id) : kWholeBusiness},
          {"prefix", is_refused ? refused->prefix : counter.prefix},
          {"next_number", is_refused ? refused->next_number : counter.next_number},
          {"next_document", format_document_number(counter.prefix, counter.year, counter.next_number)},
          {"refused", is_refused}};
}

// The counters with their forms; after a refused correction, its sentence and the values typed in its row.
web::Response numbering_page(web::Request& request, std::int64_t business_id,
                             const std::optional<TypedCorrection>& refused = std::nullopt,
                             const std::optional<std::string>& error = std::nullopt) {
  auto& db = request.db();
  const auto names = branch_names(db, business_id);
  auto rows = json::array();
  for (const auto& counter : business_counters(db, business_id)) rows.push_back(counter_row(counter, names, refused));
  json context = {{"title", "Document numbering"},
                  {"sequences", std::move(rows)},
                  {"csrf_token", get_or_issue_csrf_token(request)}};
  // The key is left out of the context altogether when there is no error.
  if (error) context["error"] = *error;
  return templates()->render(request, "settings/document_numbering.html", std::move(context));
}

web::Response document_numbering_list(web::Request& request) {
  const auto user = settings_manager(request);
  return numbering_page(request, user.business_id);
}

// The counter's branch as posted: blank for the business-wide counter (nothing), else a whole number.
std::optional<std::int64_t> posted_branch_id(const std::string& field) {
  if (trim(field).empty()) return std::nullopt;
  return whole_number(json(field));
}

web::Response document_numbering_update(web::Request& request) {
  const auto user = settings_manager(request);
  auto& db = request.db();
  const auto key = web::required_form_text(request, "key");
  const auto year = web::required_form_int(request, "year");
  const auto branch_field = web::required_form_text(request, "branch_id");
  const auto prefix = web::required_form_text(request, "prefix");
  const auto next_number = web::required_form_int(request, "next_number");

  // A branch outside the business, or a counter that does not exist, changes nothing.
  const bool whole_business = trim(branch_field).empty();
  const auto branch_id = posted_branch_id(branch_field);
  // An empty branch_id alone cannot tell a blank field from text that is not a whole number, so
  // whole_business is taken from the field itself. Without it, "abc" could be taken for the
  // business-wide counter.
  const bool branch_known = whole_business || (branch_id && find_business_branch(db, user.business_id, *branch_id));
  // The year is tested before it is narrowed to int; otherwise 4294969321 would typically turn
  // into 2025 and name a real counter.
  if (!branch_known || !std::in_range<int>(year)) return web::Response::redirect(kNumberingPath);
  const TypedCorrection typed{key, static_cast<int>(year), branch_id, prefix, next_number};
  // The lookup uses the user's business id along with the posted key, year and branch, so the form
  // cannot choose the business.
  const auto counter = find_counter(db, user.business_id, typed.key, typed.year, typed.branch_id);
  if (!counter) return web::Response::redirect(kNumberingPath);
  return answer_form_post(
      request,
      [&] {
        (void)correct_counter(db, user.business_id, *counter, typed.prefix, typed.next_number, user.id);
        // Reached only when correct_counter returns normally; an exception from it skips the
        // commit.
        db.commit();
        return web::Response::redirect(kNumberingPath);
      },
      [&](const std::string& error) { return numbering_page(request, user.business_id, typed, error); });
}

}  // namespace

// The routes carry no guard of their own; both handlers call settings_manager first.
web::Router settings_router() {
  web::Router router;
  router.get(kNumberingPath, document_numbering_list);
  router.post("/core/document-numbering/update", document_numbering_update);
  return router;
}

}  // namespace tavrio
