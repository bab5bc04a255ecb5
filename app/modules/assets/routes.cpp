/*
 * Turns web requests into calls on the asset services and their results into pages. A read handler
 * checks its permission, loads rows of the user's own business, turns them into JSON with the
 * small builders and renders a template. A write handler checks its permission, reads the form,
 * calls one service, commits once and redirects, so an exception on the way leaves the commit
 * unreached. The form helpers decide how bad input is answered: a ValueError is a refusal shown to
 * the user, a RequestValidationError is a malformed form. The services are handed the request's
 * session and the commit is made here, after they return.
 */
#include "app/modules/assets/routes.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/money.hpp"
#include "app/base/number_text.hpp"
#include "app/base/status_words.hpp"
#include "app/base/text.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/organisation/branch_context.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/tables.hpp"
#include "app/modules/assets/depreciation.hpp"
#include "app/modules/assets/register.hpp"

namespace tavrio::assets {

namespace {

using nlohmann::json;

// The codes handed to require_permission. Each handler names one; the detail page also tests three
// of them to decide which actions it offers.
constexpr const char* kView = "assets.view";
// Covers more than editing assets: the new-asset form, the depreciation run and the categories,
// reading pages included, all ask for it.
constexpr const char* kManage = "assets.manage";
// Needed both to hand an asset out and to take it back.
constexpr const char* kAssign = "assets.assign";
constexpr const char* kDispose = "assets.dispose";
constexpr const char* kMaintain = "assets.record_maintenance";
// Upper limit on the rows listed on the depreciation run page; older entries are left out there.
constexpr std::int64_t kRecentEntries = 50;

// Both the link in each asset's JSON and the redirect after an action come from here, so it must
// stay in step with the asset route in router() and the "/assets" mount.
std::string detail_url(std::int64_t asset_id) { return fmt::format("/assets/{}", asset_id); }

// The clock is read in UTC and then turned into the computer's local date, so around midnight the
// day can differ from the UTC one.
Date today() { return computer_local_date(utc_now()); }

// A missing value becomes JSON null rather than empty text, so a template can tell "not set" from
// a value.
json date_json(const std::optional<Date>& day) { return day ? json(format_date(*day)) : json(nullptr); }
json text_json(const std::optional<std::string>& text) { return json_text_or_null(text); }
// Serves any optional whole number, not just ids: useful life in years and maintenance frequency
// in days go through it too.
json id_json(const std::optional<std::int64_t>& id) { return id ? json(*id) : json(nullptr); }

// The form's text trimmed, nothing when blank.
std::optional<std::string> optional_text(const web::Request& request, const std::string& name) {
  return text_or_null(web::form_text(request, name));
}

// An optional whole number that the handler converts itself: a refusal (400) with the field named, not a
// malformed form.
std::optional<std::int64_t> converted_int(const web::Request& request, const std::string& name) {
  // Blank text counts as absent and returns before the parse, so an untouched optional field is
  // not refused; "abc" is.
  const auto text = optional_text(request, name);
  if (!text) return std::nullopt;
  const auto number = parse_int64(*text);
  if (!number) throw ValueError(fmt::format("{} must be a whole number: '{}'", name, *text));
  return number;
}

// A date field the request validation reads: malformed (422) when it is not a calendar date.
std::optional<Date> form_date(const web::Request& request, const std::string& name, bool required) {
  // Blank and missing are the same here: with `required` both are refused as "field required",
  // without it both give nothing. A caller that passes true may therefore dereference the result.
  const auto text = optional_text(request, name);
  if (!text) {
    if (required) throw RequestValidationError({{"form", name, "field required"}});
    return std::nullopt;
  }
  const auto day = parse_date(*text);
  if (!day) throw RequestValidationError({{"form", name, "not a valid date"}});
  return day;
}

// A typed whole-number field: malformed when present and not a whole number; `fallback` when absent.
Money form_money(const web::Request& request, const std::string& name, std::optional<Money> fallback) {
  // The fallback is itself optional, so 0 can be a real default: a blank salvage value becomes 0,
  // while the purchase cost passes no fallback and is refused when absent.
  const auto value = web::optional_form_int(request, name);
  if (value) return *value;
  if (fallback) return *fallback;
  throw RequestValidationError({{"form", name, "field required"}});
}

// Finds the asset named in the path within the user's business. An asset of another business gives
// the same 404 as one that does not exist. Handlers call it after the permission check, whose user
// supplies the business id.
Asset own_asset(web::Request& request, const User& user) {
  auto asset = find_asset(request.db(), user.business_id, web::path_int(request, "asset_id"));
  if (!asset) throw HttpError(404, "Asset not found");
  return *asset;
}

// Purchase cost and book value go out twice, as the raw amount and as formatted text; salvage
// value goes out as text alone. is_disposed is derived from the status, so templates need not know
// the status word.
json asset_json(const Asset& asset) {
  return {{"id", asset.id},
          {"url", detail_url(asset.id)},
          {"branch_id", id_json(asset.branch_id)},
          {"asset_code", text_json(asset.asset_code)},
          {"asset_name", asset.asset_name},
          {"category_id", id_json(asset.category_id)},
          {"serial_number", text_json(asset.serial_number)},
          {"purchase_date", date_json(asset.purchase_date)},
          {"purchase_cost", asset.purchase_cost},
          {"purchase_cost_text", format_money(asset.purchase_cost)},
          {"useful_life_years", id_json(asset.useful_life_years)},
          {"salvage_value_text", format_money(asset.salvage_value)},
          {"depreciation_method", text_json(asset.depreciation_method)},
          {"current_book_value", asset.current_book_value},
          {"current_book_value_text", format_money(asset.current_book_value)},
          {"status", asset.status},
          {"status_text", status_words(asset.status)},
          {"is_disposed", asset.status == ASSET_DISPOSED},
          {"location", text_json(asset.location)},
          {"warranty_expiry", date_json(asset.warranty_expiry)},
          {"insurance_expiry", date_json(asset.insurance_expiry)}};
}

// The rate is written as text with two decimals, so 12.5 shows as "12.50", and is null when the
// category has none.
json category_json(const AssetCategory& category) {
  return {{"id", category.id},
          {"name", category.name},
          {"default_depreciation_method", text_json(category.default_depreciation_method)},
          {"default_useful_life_years", id_json(category.default_useful_life_years)},
          {"default_depreciation_rate",
           category.default_depreciation_rate ? json(category.default_depreciation_rate->to_fixed(2)) : json(nullptr)},
          {"asset_account_id", id_json(category.asset_account_id)},
          {"depreciation_account_id", id_json(category.depreciation_account_id)}};
}

// Amounts appear as formatted text only, so a template cannot add them up. The journal entry id is
// null when the entry has no journal posting linked.
json entry_json(const DepreciationEntry& entry) {
  return {{"id", entry.id},
          {"asset_id", entry.asset_id},
          {"period", entry.period},
          {"amount_text", format_money(entry.amount)},
          {"accumulated_text", format_money(entry.accumulated)},
          {"book_value_after_text", format_money(entry.book_value_after)},
          {"journal_entry_id", id_json(entry.journal_entry_id)}};
}

json categories_json(const std::vector<AssetCategory>& categories) {
  auto rows = json::array();
  for (const auto& category : categories) rows.push_back(category_json(category));
  return rows;
}

// ---- The register

web::Response assets_home(web::Request& request) {
  (void)require_permission(request, kView);
  // The bare address has no page of its own; the permission is still checked before the redirect.
  return web::Response::redirect("/assets/register");
}

// Lists the business's assets, narrowed by branch and status when the query gives them, then adds
// each asset's category name. The filters are handed back to the page so that its choices stay
// selected.
web::Response asset_register_view(web::Request& request) {
  const auto user = require_permission(request, kView);
  auto& db = request.db();
  // A missing branch becomes 0, which the SQL below reads as "every branch".
  const auto branch_id = web::query_int(request, "branch_id", 0);
  const auto status_filter = std::string(trim(web::query_text(request, "status_filter")));
  auto rows = json::array();
  // The numbered parameters let one value be used twice: first to test whether the filter is off
  // (0 or empty), then to match the column. Ordering by id after the name keeps assets with equal
  // names in a steady order.
  auto query = db.query(fmt::format("SELECT {} FROM assets WHERE business_id = ?1 AND (?2 = 0 OR branch_id = ?2) "
                                    "AND (?3 = '' OR status = ?3) ORDER BY asset_name, id",
                                    asset_columns()),
                        user.business_id, branch_id, status_filter);
  while (query.next()) rows.push_back(asset_json(asset_from_row(query)));
  // One query loads all categories, and the rows then look theirs up here instead of querying per
  // asset. Keys are the ids as text, since JSON object keys are strings.
  auto categories_by_id = json::object();
  for (const auto& category : business_categories(db, user.business_id)) {
    categories_by_id[std::to_string(category.id)] = category_json(category);
  }
  for (auto& row : rows) {
    // dump() of a JSON integer gives its bare digits, so id 7 becomes "7" and matches the key made
    // by std::to_string above.
    const auto category = row["category_id"].is_null() ? json(nullptr)
                                                       : member_or_null(categories_by_id, row["category_id"].dump());
    // An asset without a category and one whose category is not among the business's categories
    // both show as "Uncategorised".
    row["category_name"] = category.is_null() ? json("Uncategorised") : category["name"];
  }
  // The rows and the category map are moved into the page data, so the name lookup above has to be
  // finished by now.
  return templates()->render(
      request, "assets/register.html",
      {{"title", "Asset register"},
       {"assets", std::move(rows)},
       {"categories_by_id", std::move(categories_by_id)},
       {"branches", branch_choices(accessible_branches(db, user), branch_id)},
       {"branch_id", branch_id},
       {"status_filter", status_filter},
       {"status_active", status_filter == ASSET_ACTIVE},
       {"status_disposed", status_filter == ASSET_DISPOSED},
       {"can_manage", has_permission(db, user, kManage)}});
}

// ---- The new asset

web::Response asset_form(web::Request& request, const User& user, const std::string& error) {
  // Draws the form for a first visit and again after a refused post. An empty `error` means a
  // first visit, answered with 200; otherwise the message is shown with 400. On a post the typed
  // name, cost and location are handed back as text, exactly as entered, so an amount that could
  // not be read is still there to correct.
  auto& db = request.db();
  // Keeps the posted branch selected when the form is drawn again.
  const auto chosen = web::optional_form_int(request, "branch_id");
  return templates()->render(request, "assets/asset_form.html",
                             {{"title", "New asset"},
                              {"categories", categories_json(business_categories(db, user.business_id))},
                              {"branches", branch_choices(accessible_branches(db, user), chosen)},
                              {"today", format_date(today())},
                              {"form", request.method == "POST" ? json{{"asset_name", web::form_text(request, "asset_name")},
                                                                       {"purchase_cost", web::form_text(request, "purchase_cost")},
                                                                       {"location", web::form_text(request, "location")}}
                                                                 : json(nullptr)},
                              {"error", error.empty() ? json(nullptr) : json(error)},
                              {"csrf_token", get_or_issue_csrf_token(request)}},
                             error.empty() ? 200 : 400);
}

// The first visit: the empty error text makes asset_form answer 200 without a message.
web::Response asset_new_form(web::Request& request) {
  const auto user = require_permission(request, kManage);
  return asset_form(request, user, "");
}

// Gathers the typed fields into one input for register_asset. Initialisers in braces run from top
// to bottom, so with several bad fields the first in this order is the one reported. The kind of
// error depends on the reader: a bad category id is a ValueError, a bad purchase date a
// RequestValidationError.
AssetInput asset_input_from(const web::Request& request) {
  return {.branch_id = web::required_form_int(request, "branch_id"),
          .asset_name = std::string(trim(web::required_form_text(request, "asset_name"))),
          .purchase_date = form_date(request, "purchase_date", true),
          .purchase_cost = form_money(request, "purchase_cost", std::nullopt),
          .category_id = converted_int(request, "category_id"),
          .serial_number = optional_text(request, "serial_number"),
          .useful_life_years = converted_int(request, "useful_life_years"),
          .salvage_value = form_money(request, "salvage_value", 0),
          .depreciation_method = optional_text(request, "depreciation_method"),
          .location = optional_text(request, "location"),
          .warranty_expiry = form_date(request, "warranty_expiry", false),
          .insurance_expiry = form_date(request, "insurance_expiry", false)};
}

// The permission is checked outside answer_form_post, so a user without it is not sent back to the
// form. The second lambda redraws the form with the message of a refusal.
web::Response asset_new_submit(web::Request& request) {
  const auto user = require_permission(request, kManage);
  return answer_form_post(
      request,
      [&] {
        const auto input = asset_input_from(request);
        const auto branches = accessible_branches(request.db(), user);
        // The branch must be one this user may reach, not merely one that exists. The check stands
        // before register_asset, so nothing is written for a refused branch. Dereferencing
        // branch_id is sound because asset_input_from fills it from a required field.
        if (std::ranges::find(branches, *input.branch_id, &Branch::id) == branches.end()) {
          throw ValueError(fmt::format("unknown branch_id: {}", *input.branch_id));
        }
        const auto asset = register_asset(request.db(), user.business_id, input, user);
        // Committed before the redirect, because the detail page is a new request that must find
        // the asset.
        request.db().commit();
        return web::Response::redirect(detail_url(asset.id));
      },
      [&](const std::string& error) { return asset_form(request, user, error); });
}

// ---- The monthly run

web::Response depreciation_run_form(web::Request& request) {
  // Shows the form for the monthly run with the latest entries. It is also where a finished run
  // lands: depreciation_run_submit puts its counts in the query, and they are read back here as
  // `last_run`.
  const auto user = require_permission(request, kManage);
  auto& db = request.db();
  auto recent = json::array();
  // Each row holds the entry's columns followed by those of its asset. The entries are narrowed to
  // the business through the asset, and the descending id puts the newest first.
  auto query = db.query(fmt::format("SELECT {}, {} FROM depreciation_entries d JOIN assets a ON a.id = d.asset_id "
                                    "WHERE a.business_id = ? ORDER BY d.id DESC LIMIT ?",
                                    depreciation_entry_columns("d"), asset_columns("a")),
                        user.business_id, kRecentEntries);
  while (query.next()) {
    auto row = entry_json(depreciation_entry_from_row(query));
    // The asset's columns start at index 7, right after the entry's. Adding or removing a column
    // in depreciation_entry_columns means changing this number too.
    row["asset"] = asset_json(asset_from_row(query, 7));
    recent.push_back(std::move(row));
  }
  // Supplies the suggested period, the current month. The format pads with zeros, so month 3 is
  // written "03".
  const auto now = today();
  // Absent or unreadable, this leaves `last_run` null and no result is shown. The test is for
  // presence, not size, so a run that posted 0 entries is still reported.
  const auto posted = parse_int64(web::query_text(request, "posted"));
  // The submit leaves `skipped` out when it is zero, so absent is read as 0. The wording then
  // follows the number: " was" for 1, " were" for more.
  const auto skipped = parse_int64(web::query_text(request, "skipped")).value_or(0);
  return templates()->render(
      request, "assets/depreciation_run.html",
      {{"title", "Depreciation run"},
       {"default_period", fmt::format("{:04}-{:02}", static_cast<int>(now.year()), static_cast<unsigned>(now.month()))},
       {"recent_entries", std::move(recent)},
       {"last_run", !posted ? json(nullptr)
                            : json{{"posted", counted(*posted, "entry", "entries")},
                                   {"period", web::query_text(request, "period")},
                                   {"skipped", skipped == 0 ? json(nullptr)
                                                            : json(counted(skipped, "asset") +
                                                                   (skipped == 1 ? " was" : " were"))}}},
       {"csrf_token", get_or_issue_csrf_token(request)}});
}

// Runs depreciation for one period of the whole business, commits, and redirects to the form with
// the counts. Because of the redirect, reloading the result page does not post the run again.
web::Response depreciation_run_submit(web::Request& request) {
  const auto user = require_permission(request, kManage);
  // Read before the guarded part, so refused_with_400 has no say in how a missing period is
  // answered.
  const auto period_text = web::required_form_text(request, "period");
  return refused_with_400([&] {
    // The typed text is parsed and written out again, so the run and the redirect both carry the
    // parsed form of the period.
    const auto period = parse_period(trim(period_text)).text();
    const auto run = run_depreciation_with_report(request.db(), user.business_id, period);
    request.db().commit();
    // Twelve entries and two skipped assets give posted=12 and skipped=2 after the period; with
    // none skipped the last part is left off.
    auto location = fmt::format("/assets/depreciation/run?posted={}&period={}", run.entries.size(), period);
    if (!run.skipped.empty()) location += fmt::format("&skipped={}", run.skipped.size());
    return web::Response::redirect(location);
  });
}

// ---- Categories

web::Response categories_list(web::Request& request) {
  // Sends the accounts along with the categories, since a new category may name an asset account
  // and a depreciation account.
  const auto user = require_permission(request, kManage);
  auto& db = request.db();
  auto accounts = json::array();
  for (const auto& account : accounting::business_accounts(db, user.business_id)) {
    accounts.push_back({{"id", account.id}, {"account_code", account.account_code}, {"account_name", account.account_name}});
  }
  return templates()->render(request, "assets/categories.html",
                             {{"title", "Asset categories"},
                              {"categories", categories_json(business_categories(db, user.business_id))},
                              {"accounts", std::move(accounts)},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

// A blank rate gives nothing and the category is stored without one. Text that is not a number
// throws ValueError, which category_new_submit calls inside its guarded part.
std::optional<Decimal> rate_from(const web::Request& request) {
  const auto text = optional_text(request, "default_depreciation_rate");
  if (!text) return std::nullopt;
  const auto rate = Decimal::parse(*text);
  if (!rate) throw ValueError("Enter a valid number for the rate.");
  return rate;
}

web::Response category_new_submit(web::Request& request) {
  const auto user = require_permission(request, kManage);
  const auto name = std::string(trim(web::required_form_text(request, "name")));
  // All conversions happen inside the lambda, so their ValueErrors reach refused_with_400. A blank
  // method falls back to straight line, while blank life, rate and accounts stay unset.
  return refused_with_400([&] {
    (void)create_asset_category(
        request.db(), user.business_id,
        {.name = name,
         .default_depreciation_method =
             optional_text(request, "default_depreciation_method").value_or(std::string(STRAIGHT_LINE)),
         .default_useful_life_years = converted_int(request, "default_useful_life_years"),
         .default_depreciation_rate = rate_from(request),
         .asset_account_id = converted_int(request, "asset_account_id"),
         .depreciation_account_id = converted_int(request, "depreciation_account_id")},
        user);
    request.db().commit();
    return web::Response::redirect("/assets/categories");
  });
}

// ---- One asset

json employee_json(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> employee_id) {
  // Null has two meanings for the page: no employee is named, or the id matches no employee of
  // this business.
  if (!employee_id) return nullptr;
  auto query = db.query("SELECT id, first_name, last_name, employee_number FROM employees WHERE id = ? AND "
                        "business_id = ?",
                        *employee_id, business_id);
  if (!query.next()) return nullptr;
  return {{"id", query.int64(0)},
          {"name", query.text(1) + " " + query.text(2)},
          {"employee_number", text_json(query.optional_text(3))}};
}

// Runs one employee query for each assignment that names an employee. A null returned_at marks a
// hand-out that is still open.
json assignment_json(db::Session& db, std::int64_t business_id, const AssetAssignment& assignment) {
  return {{"id", assignment.id},
          {"employee", employee_json(db, business_id, assignment.employee_id)},
          {"assigned_at", assignment.assigned_at ? json(shown_time(*assignment.assigned_at)) : json(nullptr)},
          {"returned_at", assignment.returned_at ? json(shown_time(*assignment.returned_at)) : json(nullptr)},
          {"condition_out", text_json(assignment.condition_out)},
          {"condition_in", text_json(assignment.condition_in)}};
}

// The choices for a hand-out: employees who are not active are left out here, though past
// assignments still show them. Sorted by last name although the first name is shown first.
json active_employees(db::Session& db, std::int64_t business_id) {
  auto rows = json::array();
  auto query = db.query("SELECT id, first_name, last_name FROM employees WHERE business_id = ? AND status = 'active' "
                        "ORDER BY last_name, first_name, id",
                        business_id);
  while (query.next()) rows.push_back({{"id", query.int64(0)}, {"name", query.text(1) + " " + query.text(2)}});
  return rows;
}

json schedules_json(const std::vector<MaintenanceSchedule>& schedules) {
  auto rows = json::array();
  for (const auto& s : schedules) {
    rows.push_back({{"id", s.id},
                    {"maintenance_type", text_json(s.maintenance_type)},
                    {"frequency_days", id_json(s.frequency_days)},
                    {"next_due_date", date_json(s.next_due_date)},
                    {"last_done_date", date_json(s.last_done_date)}});
  }
  return rows;
}

// Downtime is null when it was not recorded, which keeps it apart from a recorded 0 hours.
json records_json(const std::vector<MaintenanceRecord>& records) {
  auto rows = json::array();
  for (const auto& r : records) {
    rows.push_back({{"id", r.id},
                    {"maintenance_date", date_json(r.maintenance_date)},
                    {"description", text_json(r.description)},
                    {"cost_text", format_money(r.cost)},
                    {"downtime_hours", r.downtime_hours ? json(*r.downtime_hours) : json(nullptr)},
                    {"next_due_date", date_json(r.next_due_date)}});
  }
  return rows;
}

// Null while the asset has no disposal, so the page can test for one.
json disposal_json(const std::optional<AssetDisposal>& disposal) {
  if (!disposal) return nullptr;
  return {{"disposal_date", date_json(disposal->disposal_date)},
          {"disposal_type", disposal->disposal_type},
          {"proceeds_text", format_money(disposal->proceeds)},
          {"book_value_text", format_money(disposal->book_value)},
          {"gain_loss_text", format_money(disposal->gain_loss)}};
}

// Gathers everything about one asset into a single page. Each list is a separate query by asset
// id, which is sound because own_asset has already tied that id to the user's business.
web::Response asset_detail(web::Request& request) {
  const auto user = require_permission(request, kView);
  auto& db = request.db();
  const auto asset = own_asset(request, user);
  const auto category = asset.category_id ? find_category(db, user.business_id, *asset.category_id) : std::nullopt;
  auto assignments = json::array();
  // Stays null when no assignment is open, so the page can tell an asset in someone's hands from
  // one that is free.
  json open = nullptr;
  for (const auto& assignment : asset_assignments(db, asset.id)) {
    auto row = assignment_json(db, user.business_id, assignment);
    // Keeps the first assignment without a return time, in the order asset_assignments lists them.
    // The row is copied because the next line moves it into the list.
    if (open.is_null() && !assignment.returned_at) open = row;
    assignments.push_back(std::move(row));
  }
  auto entries = json::array();
  for (const auto& entry : asset_depreciation(db, asset.id)) entries.push_back(entry_json(entry));
  // The role's codes are loaded once and tested three times. The flags only shape the page; each
  // action checks its own permission again in asset_action.
  const auto held = held_codes(db, user.role_id);
  const auto holds = [&](const char* code) { return held->granted.contains(code); };
  return templates()->render(request, "assets/asset_detail.html",
                             {{"title", asset.asset_name},
                              {"asset", asset_json(asset)},
                              {"category", category ? category_json(*category) : json(nullptr)},
                              {"assignments", std::move(assignments)},
                              {"open_assignment", std::move(open)},
                              {"employees", active_employees(db, user.business_id)},
                              {"schedules", schedules_json(asset_schedules(db, asset.id))},
                              {"maintenance_records", records_json(asset_maintenance(db, asset.id))},
                              {"depreciation_entries", std::move(entries)},
                              {"disposal", disposal_json(asset_disposal(db, asset.id))},
                              {"today", format_date(today())},
                              {"can_assign", holds(kAssign)},
                              {"can_dispose", holds(kDispose)},
                              {"can_record_maintenance", holds(kMaintain)},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

// An action on the asset of the path: its permission, then the asset looked up (404), then the form read and the
// service called, one commit.
web::Response asset_action(web::Request& request, const char* permission,
                           const std::function<void(const User&, const Asset&)>& work) {
  // The permission check and the 404 lie outside refused_with_400, which covers only the work, the
  // commit and the redirect. If `work` throws, the commit is not reached. The callbacks therefore
  // must not commit themselves.
  const auto user = require_permission(request, permission);
  const auto asset = own_asset(request, user);
  return refused_with_400([&] {
    work(user, asset);
    request.db().commit();
    return web::Response::redirect(detail_url(asset.id));
  });
}

// The employee is required, the condition note optional; a blank note is passed on as nothing.
web::Response asset_assign_submit(web::Request& request) {
  return asset_action(request, kAssign, [&](const User& user, const Asset& asset) {
    const auto employee_id = web::required_form_int(request, "employee_id");
    (void)assign_asset(request.db(), asset.id, employee_id, optional_text(request, "condition"), user);
  });
}

web::Response asset_return_submit(web::Request& request) {
  // The path names both the asset and the assignment, and both ids go to return_asset; own_asset
  // has checked only the asset.
  return asset_action(request, kAssign, [&](const User& user, const Asset& asset) {
    (void)return_asset(request.db(), asset.id, web::path_int(request, "assignment_id"),
                       optional_text(request, "condition"), user);
  });
}

web::Response asset_maintenance_schedule_submit(web::Request& request) {
  return asset_action(request, kMaintain, [&](const User& user, const Asset& asset) {
    const auto type = std::string(trim(web::required_form_text(request, "maintenance_type")));
    const auto frequency = web::required_form_int(request, "frequency_days");
    // Required, so it always holds a date here, although it is passed on as an optional.
    const auto next_due = form_date(request, "next_due_date", true);
    (void)schedule_maintenance(request.db(), asset.id, type, frequency, next_due, user);
  });
}

// Hours may have decimals: "1.5" is parsed exactly as 1500000 millionths and then divided by the
// scale to give 1.5. Unlike rate_from, unreadable text is a malformed form, not a refusal.
std::optional<double> downtime_from(const web::Request& request) {
  const auto text = optional_text(request, "downtime_hours");
  if (!text) return std::nullopt;
  const auto hours = Decimal::parse(*text);
  if (!hours) throw RequestValidationError({{"form", "downtime_hours", "not a valid number"}});
  return static_cast<double>(hours->millionths()) / static_cast<double>(Decimal::kScale);
}

// Cost falls back to 0 when left blank, and the signed-in user is stored as the one who did the
// work. The schedule is optional, so maintenance can be recorded without one.
web::Response asset_maintenance_record_submit(web::Request& request) {
  return asset_action(request, kMaintain, [&](const User& user, const Asset& asset) {
    const auto day = form_date(request, "maintenance_date", true);
    const auto cost = form_money(request, "cost", 0);
    const auto downtime = downtime_from(request);
    (void)record_maintenance(request.db(), asset.id,
                             {.maintenance_date = *day,
                              .description = optional_text(request, "description"),
                              .cost = cost,
                              .performed_by = user.id,
                              .downtime_hours = downtime,
                              .schedule_id = converted_int(request, "schedule_id")},
                             user);
  });
}

// Proceeds are required, unlike a maintenance cost: a disposal that brings in nothing must say 0.
// The method and the type are passed on as typed, without trimming.
web::Response asset_dispose_submit(web::Request& request) {
  return asset_action(request, kDispose, [&](const User& user, const Asset& asset) {
    const auto proceeds = web::required_form_int(request, "proceeds");
    const auto method = web::required_form_text(request, "method");
    const auto disposal_type = web::required_form_text(request, "disposal_type");
    (void)dispose_asset(request.db(), asset.id, proceeds, method, disposal_type, user);
  });
}

}  // namespace

// Paths are relative to the "/assets" mount. The names in braces must match those read by
// web::path_int: asset_id in own_asset and assignment_id in asset_return_submit.
web::Router router() {
  web::Router router;
  router.get("/", assets_home);  // "/assets" itself
  router.get("/register", asset_register_view);
  router.get("/new", asset_new_form);
  router.post("/new", asset_new_submit);
  router.get("/depreciation/run", depreciation_run_form);
  router.post("/depreciation/run", depreciation_run_submit);
  router.get("/categories", categories_list);
  router.post("/categories/new", category_new_submit);
  router.get("/{asset_id:int}", asset_detail);
  router.post("/{asset_id:int}/assign", asset_assign_submit);
  router.post("/{asset_id:int}/assignments/{assignment_id:int}/return", asset_return_submit);
  router.post("/{asset_id:int}/maintenance/schedule", asset_maintenance_schedule_submit);
  router.post("/{asset_id:int}/maintenance/record", asset_maintenance_record_submit);
  router.post("/{asset_id:int}/dispose", asset_dispose_submit);
  return router;
}

}  // namespace tavrio::assets
