#include "app/modules/reports/routes.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/kept_values.hpp"
#include "app/base/log.hpp"
#include "app/base/number_text.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/modules/registry.hpp"
#include "app/core/organisation/branch_context.hpp"
#include "app/core/organisation/business_profile.hpp"
#include "app/core/reports/report_access.hpp"
#include "app/core/reports/reports.hpp"
#include "app/core/shell/error_handlers.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/db/session.hpp"
#include "app/modules/reports/results_table.hpp"

namespace tavrio::reports {

namespace {

using nlohmann::json;

constexpr std::string_view kHomePath = "/reports";
constexpr std::string_view kFavouritesHeading = "Favourites";
constexpr std::string_view kSomethingWentWrong = "Something went wrong.";
// The home page's groups of report cards.
constexpr std::string_view kReportListFragment = "reports/_report_list.html";

constexpr std::string_view kStarredKeys =
    "SELECT DISTINCT report_key FROM saved_reports WHERE business_id = ? AND user_id = ?";
constexpr std::string_view kUnstar =
    "DELETE FROM saved_reports WHERE business_id = ? AND user_id = ? AND report_key = ?";
constexpr std::string_view kStar =
    "INSERT INTO saved_reports (business_id, user_id, report_key, name) VALUES (?, ?, ?, ?)";

// The accountant's export pack, served by the accounting router.
constexpr std::string_view kExportPackPath = "/accounting/export-pack";

// The pack's link for those the accounting router lets in, else nothing (and no form).
json export_pack_url(const ReportViewer& viewer) {
  const bool may_download = viewer.enabled_modules.contains("accounting") && viewer.holds("accounting.view");
  return may_download ? json(std::string(kExportPackPath)) : json(nullptr);
}

// A visible report of the path's key; any other key is a report that does not exist.
ReportSpec visible_report(const ReportViewer& viewer, const web::Request& request) {
  const auto key = request.path_params.at("key");
  try {
    auto report = get_report(key);
    if (viewer.may_see(report)) return report;
  } catch (const UnknownReport&) {
  }
  throw HttpError(404, "Report not found");
}

std::set<std::string> starred_keys(db::Session& db, const User& user) {
  std::set<std::string> keys;
  auto row = db.query(kStarredKeys, user.business_id, user.id);
  while (row.next()) keys.insert(row.text(0));
  return keys;
}

// "/reports/trial_balance", or with an action "/reports/trial_balance/run".
std::string report_path(const ReportSpec& report, std::string_view action = "") {
  auto path = std::string(kHomePath) + "/" + report.key;
  if (!action.empty()) path.append("/").append(action);
  return path;
}

json report_json(const ReportSpec& report, const std::set<std::string>& starred) {
  return {{"key", report.key},
          {"name", report.name},
          {"module", report.module},
          {"description", report.description},
          {"url", report_path(report)},
          {"favourite_url", report_path(report, "favourite")},
          {"is_favourite", starred.contains(report.key)},
          {"page_url", report.page_url ? json(*report.page_url) : json(nullptr)}};
}

// A report of the registry with what the home page shows of it, but for whether it is starred.
struct ListedReport {
  const ReportSpec* report;
  json shown;
};

// The registry's reports by module, then name, each drawn once; kept while that registry is the one installed.
struct ReportCatalogue {
  std::shared_ptr<const std::vector<ReportSpec>> registry;
  std::vector<ListedReport> sorted;
};

std::shared_ptr<const ReportCatalogue> catalogue_of(std::shared_ptr<const std::vector<ReportSpec>> registry) {
  auto catalogue = std::make_shared<ReportCatalogue>();
  for (const auto& report : *registry) catalogue->sorted.push_back({&report, report_json(report, {})});
  std::ranges::stable_sort(catalogue->sorted, [](const ListedReport& a, const ListedReport& b) {
    return std::tie(a.report->module, a.report->name) < std::tie(b.report->module, b.report->name);
  });
  catalogue->registry = std::move(registry);
  return catalogue;
}

std::shared_ptr<const ReportCatalogue> report_catalogue() {
  static std::mutex mutex;
  static std::shared_ptr<const ReportCatalogue> kept;
  auto installed = installed_reports();
  const std::lock_guard lock(mutex);
  if (!kept || kept->registry != installed) kept = catalogue_of(std::move(installed));
  return kept;
}

std::vector<const ListedReport*> visible_reports(const ReportViewer& viewer, const ReportCatalogue& catalogue) {
  std::vector<const ListedReport*> visible;
  for (const auto& listed : catalogue.sorted) {
    if (viewer.may_see(*listed.report)) visible.push_back(&listed);
  }
  return visible;
}

json report_group(std::string heading, const std::vector<const ListedReport*>& reports,
                  const std::set<std::string>& starred) {
  auto listed = json::array();
  for (const auto* report : reports) {
    auto shown = report->shown;
    shown["is_favourite"] = starred.contains(report->report->key);
    listed.push_back(std::move(shown));
  }
  return {{"heading", std::move(heading)}, {"reports", std::move(listed)}};
}

// "Favourites" first when something visible is starred, then one group per module in the reports' order.
json report_groups(const std::vector<const ListedReport*>& visible, const std::set<std::string>& starred) {
  std::vector<const ListedReport*> favourites;
  std::vector<std::pair<std::string, std::vector<const ListedReport*>>> by_module;
  for (const auto* listed : visible) {
    const auto& report = *listed->report;
    if (starred.contains(report.key)) favourites.push_back(listed);
    if (by_module.empty() || by_module.back().first != report.module) by_module.push_back({report.module, {}});
    by_module.back().second.push_back(listed);
  }
  auto groups = json::array();
  if (!favourites.empty()) groups.push_back(report_group(std::string(kFavouritesHeading), favourites, starred));
  for (const auto& [module, reports] : by_module)
    groups.push_back(report_group(modules::module_name(module), reports, starred));
  return groups;
}

// What a drawing of the report list is made of, as one text: the reports listed in order, the starred ones among
// them and the form token their star buttons post.
std::string report_list_key(const std::vector<const ListedReport*>& visible, const std::set<std::string>& starred,
                            const std::string& csrf_token) {
  std::string key = csrf_token;
  for (const auto* listed : visible) {
    key.append(starred.contains(listed->report->key) ? "\n*" : "\n").append(listed->report->key);
  }
  return key;
}

// A drawing of the report list stands for its renderer, its catalogue and what report_list_key spells out: a star, a
// grant or revoke, a module switched, a new token, another renderer or catalogue each make another key, so a kept
// list never stands for anything that has changed since it was drawn.
using DrawnReportListKey =
    std::tuple<std::shared_ptr<const PageRenderer>, std::shared_ptr<const ReportCatalogue>, std::string>;
constexpr std::size_t kMaxKeptReportLists = 64;

KeptValues<DrawnReportListKey, std::string>& drawn_report_lists() {
  static KeptValues<DrawnReportListKey, std::string> lists(kMaxKeptReportLists);
  return lists;
}

// The groups of report cards, drawn once for what they are made of and then reused.
std::string report_list_html(const std::shared_ptr<const PageRenderer>& renderer,
                             const std::shared_ptr<const ReportCatalogue>& catalogue,
                             const std::vector<const ListedReport*>& visible, const std::set<std::string>& starred,
                             const std::string& csrf_token) {
  const DrawnReportListKey key{renderer, catalogue, report_list_key(visible, starred, csrf_token)};
  return *drawn_report_lists().find_or_make(key, [&] {
    const json view{{"report_groups", report_groups(visible, starred)}, {"csrf_token", csrf_token}};
    return renderer->engine().render(std::string(kReportListFragment), view);
  });
}

web::Response reports_home(web::Request& request) {
  const auto viewer = report_viewer(request);
  const auto starred = starred_keys(request.db(), viewer.user);
  const auto catalogue = report_catalogue();
  const auto visible = visible_reports(viewer, *catalogue);
  auto favourite_keys = json::array();
  for (const auto* listed : visible) {
    if (starred.contains(listed->report->key)) favourite_keys.push_back(listed->report->key);
  }
  const auto today = local_today();
  const auto csrf_token = get_or_issue_csrf_token(request);
  const auto renderer = templates();
  return renderer->render(
      request, "reports/index.html",
      {{"title", "Reports"},
       {"report_list_html", report_list_html(renderer, catalogue, visible, starred, csrf_token)},
       {"lists_reports", !visible.empty()},
       {"favourite_keys", std::move(favourite_keys)},
       {"pack_default_from", format_date(financial_year_start(request.db(), viewer.user.business_id, today))},
       {"pack_default_to", format_date(today)},
       {"export_pack_url", export_pack_url(viewer)},
       {"csrf_token", csrf_token}});
}

// Unstarring deletes every row of the user's for the key (the table has no unique key).
web::Response report_favourite_toggle(web::Request& request) {
  const auto viewer = report_viewer(request);
  const auto report = visible_report(viewer, request);
  auto& db = request.db();
  if (db.execute(kUnstar, viewer.user.business_id, viewer.user.id, report.key) == 0) {
    db.execute(kStar, viewer.user.business_id, viewer.user.id, report.key, report.name);
  }
  db.commit();
  return web::Response::redirect(std::string(kHomePath));
}

json branch_choices(db::Session& db, const ReportViewer& viewer) {
  auto choices = json::array();
  for (const auto& branch : report_branches(db, viewer)) {
    choices.push_back({{"id", branch.id}, {"name", branch.branch_name}});
  }
  return choices;
}

// The shared form of every report: a date range (this month so far, in the business's zone) and a branch.
json report_parameters() {
  const auto today = local_today();
  const auto parameter = [](std::string_view name, std::string_view label, std::string_view type,
                            const std::string& value) {
    return json{{"name", name},
                {"label", label},
                {"type", type},
                {"value", value},
                {"is_date", type == "date"},
                {"is_branch", type == "branch"}};
  };
  return json::array({parameter("date_from", "From date", "date", format_date(today.year() / today.month() / 1)),
                      parameter("date_to", "To date", "date", format_date(today)),
                      parameter("branch_id", "Branch", "branch", "")});
}

web::Response report_detail(web::Request& request) {
  const auto viewer = report_viewer(request);
  const auto report = visible_report(viewer, request);
  auto& db = request.db();
  return templates()->render(request, "reports/detail.html",
                             {{"title", report.name},
                              {"report", report_json(report, starred_keys(db, viewer.user))},
                              {"parameters", report_parameters()},
                              {"branches", branch_choices(db, viewer)},
                              {"can_view_all_branches", viewer.may_choose_any_branch()},
                              {"pdf_export_url", report.pdf_url ? json(*report.pdf_url) : json(nullptr)},
                              {"run_url", report_path(report, "run")},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

std::optional<std::chrono::year_month_day> posted_date(const web::Request& request, const std::string& field,
                                                       std::string_view label) {
  const auto posted = web::form_text(request, field);
  const auto text = trim(posted);
  if (text.empty()) return std::nullopt;
  const auto day = parse_date(text);
  if (!day) throw HttpError(422, "Invalid " + ascii_lower(label));
  return day;
}

// A branch is honoured only for a holder of "reports.view_all_branches" and only when it is the business's; such a
// holder who leaves it empty gets every branch. Anyone else always gets their default branch.
std::optional<std::int64_t> posted_branch(db::Session& db, const web::Request& request, const ReportViewer& viewer) {
  const auto posted = web::form_text(request, "branch_id");
  const auto text = trim(posted);
  std::optional<std::int64_t> asked;
  if (!text.empty()) {
    asked = parse_int64(text);
    if (!asked) throw HttpError(422, "Invalid branch");
  }
  if (!asked && viewer.may_choose_any_branch()) return std::nullopt;
  return honoured_branch_id(db, viewer, asked);
}

ReportParameters posted_parameters(web::Request& request, const ReportViewer& viewer) {
  return {.date_from = posted_date(request, "date_from", "From date"),
          .date_to = posted_date(request, "date_to", "To date"),
          .branch_id = posted_branch(request.db(), request, viewer)};
}

// The sentence of a refusal meant for the person; anything else is logged under a reference and shown as the
// fixed sentence, so that database internals never reach the screen.
json failure_view(const ReportSpec& report, const std::exception& failure) {
  if (dynamic_cast<const ValueError*>(&failure) != nullptr || dynamic_cast<const UnknownReport*>(&failure) != nullptr) {
    return {{"error", failure.what()}};
  }
  const auto reference = new_reference();
  log::get("tavrio.reports")->error("Reference {}: report {} failed — {}", reference, report.key, failure.what());
  return {{"error", kSomethingWentWrong}, {"reference", reference}};
}

// Runs the report on a read snapshot, so that a long report never holds the write lock the POST began with.
ReportResult run_unlocked(db::Session& db, std::int64_t business_id, const ReportSpec& report,
                          const ReportParameters& parameters) {
  const db::TransactionPause unlocked(db);
  db.begin(db::TxMode::Read);
  return report.run(db, business_id, parameters);
}

BranchNames branch_names(db::Session& db, std::int64_t business_id) {
  BranchNames names;
  for (const auto& branch : business_branches(db, business_id)) names.emplace(branch.id, branch.branch_name);
  return names;
}

// "1 Dec 2026 to 27 Dec 2026", "Up to 27 Dec 2026", "From 1 Dec 2026" or "Every date", for the printed heading.
std::string period_text(const ReportParameters& parameters) {
  const auto day = [](const std::chrono::year_month_day& d) { return cell_text(format_date(d)); };
  if (parameters.date_from && parameters.date_to) return day(*parameters.date_from) + " to " + day(*parameters.date_to);
  if (parameters.date_to) return "Up to " + day(*parameters.date_to);
  if (parameters.date_from) return "From " + day(*parameters.date_from);
  return "Every date";
}

std::string branch_text(const ReportParameters& parameters, const BranchNames& branches) {
  if (!parameters.branch_id) return "All branches";
  const auto found = branches.find(*parameters.branch_id);
  return found != branches.end() ? found->second : std::string("All branches");
}

web::Response run_report_page(web::Request& request) {
  const auto viewer = report_viewer(request);
  const auto report = visible_report(viewer, request);
  const auto parameters = posted_parameters(request, viewer);
  const auto page = page_number(web::form_text(request, "page"));
  const auto branches = branch_names(request.db(), viewer.user.business_id);
  json view = {{"report", report_json(report, {})},
               {"run_url", report_path(report, "run")},
               {"period", period_text(parameters)},
               {"branch_name", branch_text(parameters, branches)}};
  try {
    view.update(table_page(result_table(run_unlocked(request.db(), viewer.user.business_id, report, parameters)),
                           page, branches));
  } catch (const std::exception& failure) {
    view.update(failure_view(report, failure));
  }
  return templates()->render(request, "reports/_results.html", view);
}

}  // namespace

web::Router router() {
  web::Router routes;
  routes.get("/", reports_home);
  routes.post("/{key}/favourite", report_favourite_toggle);
  routes.get("/{key}", report_detail);
  routes.post("/{key}/run", run_report_page);
  return routes;
}

}  // namespace tavrio::reports
