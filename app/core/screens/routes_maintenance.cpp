/*
 * Serves a workspace search fragment to signed-in people and an audit-log page to holders of the
 * settings permission. Both handlers read their filters from the query string, fetch data for the
 * current user or business, and pass it through small functions that shape it into JSON for a
 * template. Nothing here writes to the database or keeps state between requests. The audit page
 * builds one map of user names and uses it for the rows, the lookup table and the filter's
 * options, so a person has the same name in all three.
 */
#include "app/core/screens/routes_maintenance.hpp"

#include <map>

#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/access/tables.hpp"
#include "app/core/audit/audit_log.hpp"
#include "app/core/shell/navigation.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/search.hpp"
#include "app/core/shell/shown_time.hpp"

namespace tavrio {

namespace {

using nlohmann::json;
using web::query_text;

constexpr const char* kSearchPath = "/core/search";

// Empty text counts as blank too, because the search for a non-space character then finds nothing.
bool is_blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// Both values are encoded so that their own characters cannot split the address: without it, the
// "&" in "tea & milk" would start a new parameter. Without a group the address covers all groups.
std::string search_url(const std::string& query, const std::optional<std::string>& group = std::nullopt) {
  std::string url = std::string(kSearchPath) + "?q=" + web::percent_encode(query);
  if (group) url += "&group=" + web::percent_encode(*group);
  return url;
}

json search_view(const std::string& query, const std::optional<std::string>& selected_group,
                 const std::vector<SearchGroup>& groups) {
  auto shown = json::array();
  for (const auto& group : groups) {
    auto entry = to_json(group);
    // A full group may have been cut at the limit, so it gets a link to its own results. The test
    // cannot tell a cut list from one that holds exactly the limit, hence "may". When a group is
    // already selected the link would lead to the same page, so it is left out.
    const bool more_may_match = !selected_group && group.results.size() >= SEARCH_GROUP_LIMIT;
    entry["show_all_url"] = more_may_match ? json(search_url(query, group.type)) : json(nullptr);
    shown.push_back(std::move(entry));
  }
  // `searched` lets the template tell a blank search box from a real query that found nothing.
  return {{"query", query},
          {"groups", std::move(shown)},
          {"selected_group", selected_group ? json(*selected_group) : json(nullptr)},
          {"all_groups_url", search_url(query)},
          {"searched", !is_blank(query)}};
}

// The values fill the struct by position, so their order must stay that of its fields; swapping
// two would compile and filter by the wrong column.
AuditLogFilters filters_of(const web::Request& request) {
  return {query_text(request, "user_id"), query_text(request, "table_name"), query_text(request, "action"),
          query_text(request, "date_from"), query_text(request, "date_to")};
}

// Gives the filters back to the form as they were typed. `any` is true as soon as one of the five
// is not empty.
json filters_json(const AuditLogFilters& filters) {
  return {{"user_id", filters.user_id},
          {"table_name", filters.table_name},
          {"action", filters.action},
          {"date_from", filters.date_from},
          {"date_to", filters.date_to},
          {"any", !(filters.user_id.empty() && filters.table_name.empty() && filters.action.empty() &&
                    filters.date_from.empty() && filters.date_to.empty())}};
}

// Strings are returned without the quotes that dump() would put round them; numbers, booleans and
// nested values are shown as their JSON text.
std::string shown_value(const json& value) {
  if (value.is_null()) return "—";
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// "field: old → new" lines of a row's changes; text that is not a JSON object is shown as it is.
json change_lines(const std::optional<std::string>& changes) {
  auto lines = json::array();
  // A row with no recorded changes gives an empty list, not a blank line.
  if (!changes) return lines;
  // With exceptions off, bad JSON comes back as a discarded value. That is not an object, so it
  // takes the plain-text branch below instead of failing the whole page.
  const auto parsed = json::parse(*changes, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) {
    lines.push_back({{"field", ""}, {"old", ""}, {"new", *changes}});
    return lines;
  }
  for (const auto& [field, pair] : parsed.items()) {
    // An array of exactly two is read as old and new: {"price": [100, 120]} gives old 100 and new
    // 120. Any other value, such as {"price": 120} or an array of three, is shown whole as the new
    // value, with old left empty.
    const bool is_pair = pair.is_array() && pair.size() == 2;
    lines.push_back({{"field", field},
                     {"old", is_pair ? shown_value(pair[0]) : ""},
                     {"new", is_pair ? shown_value(pair[1]) : shown_value(pair)}});
  }
  return lines;
}

// An ordered map, so whatever is built from it lists people by id and not by name.
std::map<std::int64_t, std::string> names_by_id(const std::vector<BusinessUser>& users) {
  std::map<std::int64_t, std::string> names;
  for (const auto& user : users) names[user.id] = person_name(user.first_name, user.last_name, user.username);
  return names;
}

json rows_json(const std::vector<AuditLogRow>& rows, const std::map<std::int64_t, std::string>& names) {
  auto list = json::array();
  for (const auto& row : rows) {
    // A row can name a user who is not in the map; for id 7 it then shows "User 7" and the row is
    // kept.
    const auto name = names.find(row.user_id);
    list.push_back({{"id", row.id},
                    {"created_at", shown_time_to_second(row.created_at)},
                    {"user_id", row.user_id},
                    {"user_name", name == names.end() ? "User " + std::to_string(row.user_id) : name->second},
                    {"table_name", row.table_name},
                    {"record_id", row.record_id},
                    {"action", row.action},
                    {"changes", change_lines(row.changes)}});
  }
  return list;
}

json users_by_id_json(const std::map<std::int64_t, std::string>& names) {
  auto object = json::object();
  // JSON object keys must be strings, so the template has to look a person up by the id's text.
  for (const auto& [id, name] : names) object[std::to_string(id)] = name;
  return object;
}

json user_options(const std::map<std::int64_t, std::string>& names, const std::string& selected) {
  auto options = json::array();
  for (const auto& [id, name] : names) {
    // Compared as text because the filter is raw query text: an empty or non-numeric filter simply
    // selects nobody, with no parsing that could fail.
    options.push_back({{"id", id}, {"name", name}, {"selected", std::to_string(id) == selected}});
  }
  return options;
}

json table_options(const std::vector<std::string>& tables, const std::string& selected) {
  auto options = json::array();
  for (const auto& table : tables) options.push_back({{"name", table}, {"selected", table == selected}});
  return options;
}

// Gathers the filtered rows, the table names and the people of the user's business for one page.
// `at_limit` is set when the row count reaches the limit, which includes the case where exactly
// that many rows matched.
web::Response audit_log_view(web::Request& request) {
  const auto user = require_permission(request, std::string(SETTINGS_PERMISSION));
  auto& db = request.db();
  const auto filters = filters_of(request);
  const auto rows = audit_log_rows(db, user.business_id, filters);
  const auto tables = audited_tables(db, user.business_id);
  const auto names = names_by_id(business_users(db, user.business_id));
  return templates()->render(request, "settings/audit_log.html",
                            {{"title", "Audit Log"},
                             {"rows", rows_json(rows, names)},
                             {"row_limit", AUDIT_LOG_ROW_LIMIT},
                             {"at_limit", rows.size() >= AUDIT_LOG_ROW_LIMIT},
                             {"users_by_id", users_by_id_json(names)},
                             {"distinct_tables", tables},
                             {"filters", filters_json(filters)},
                             {"user_options", user_options(names, filters.user_id)},
                             {"table_options", table_options(tables, filters.table_name)}});
}

}  // namespace

// Needs only a signed-in user, not the settings permission; the user is handed to `search` along
// with the query.
web::Response workspace_search(web::Request& request) {
  const auto user = get_current_user(request);
  const auto query = query_text(request, "q");
  // Present but empty is a group like any other, and names none of them.
  const auto selected_group = web::first_value(request.query(), "group");
  // The same optional group goes to the search and to the view, so the results and the links
  // around them agree on whether one group is selected.
  const auto groups = search(request.db(), user, query, selected_group);
  return templates()->render(request, "core/_search.html", search_view(query, selected_group, groups));
}

web::Router maintenance_router() {
  web::Router router;
  router.get(kSearchPath, workspace_search);
  router.get("/core/audit-log", audit_log_view);
  return router;
}

}  // namespace tavrio
