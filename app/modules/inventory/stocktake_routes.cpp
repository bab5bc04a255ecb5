/*
 * Serves the stock take screens, turning form posts into calls on the stock take services and
 * their results into template JSON. Each handler checks the permission first, then resolves the
 * stock take through the user's business before touching it. The services leave the transaction
 * open, so the posting handlers commit here, and a refused scan is rolled back here. Starting and
 * approving answer with a redirect, while a scan answers with a rendered fragment that carries
 * either its result or the refusal.
 */
#include "app/modules/inventory/stocktake_routes.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/base/money.hpp"
#include "app/base/status_words.hpp"
#include "app/base/text.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/approvals/engine.hpp"
#include "app/core/organisation/branch_context.hpp"
#include "app/core/organisation/branches.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"
#include "app/modules/inventory/products.hpp"
#include "app/modules/inventory/stocktakes.hpp"

namespace tavrio::inventory {

namespace {

using nlohmann::json;

constexpr const char* kStocktakePermission = "inventory.stocktake";
// The full path as the browser sees it. add_stocktake_routes registers the same paths without
// "/inventory", so these links and redirects hold only while its router is mounted under that
// prefix.
constexpr const char* kStocktakeUrl = "/inventory/stocktake";
constexpr std::int64_t kRecentLimit = 10;

std::string stocktake_url(std::int64_t stocktake_id) {
  return std::string(kStocktakeUrl) + "/" + std::to_string(stocktake_id);
}

// The shape shared by the home, count and variance templates. Times that are not set become null
// rather than empty text, so a stock take still being counted has a null completed_at. The three
// action links are built whatever the status; the status flags are there for the template to
// choose by.
json stocktake_json(const StockTake& stocktake) {
  return {{"id", stocktake.id},
          {"stocktake_number", stocktake.label()},
          {"status", stocktake.status},
          {"status_text", status_words(stocktake.status)},
          {"is_counting", stocktake.status == STOCKTAKE_COUNTING},
          {"is_approved", stocktake.status == STOCKTAKE_APPROVED},
          {"started_at", stocktake.started_at ? json(shown_time(*stocktake.started_at)) : json(nullptr)},
          {"completed_at", stocktake.completed_at ? json(shown_time(*stocktake.completed_at)) : json(nullptr)},
          {"count_url", stocktake_url(stocktake.id) + "/count"},
          {"variance_url", stocktake_url(stocktake.id) + "/variance"},
          {"approve_url", stocktake_url(stocktake.id) + "/approve"}};
}

// Looks the id from the path up together with the user's business, so an id of another business
// gives the same 404 as one that does not exist. The services called afterwards take a bare id and
// do not check the business again, so handlers must come through here first.
StockTake own_stocktake(web::Request& request, const User& user) {
  auto stocktake = find_stocktake(request.db(), user.business_id, web::path_int(request, "stocktake_id"));
  if (!stocktake) throw HttpError(404, "Stock take not found");
  return *stocktake;
}

// ---- The branch's stock takes

web::Response stocktake_home(web::Request& request) {
  const auto user = require_permission(request, kStocktakePermission);
  auto& db = request.db();
  // The user may have no active branch. The page then still renders with the branch choices, but
  // with a null branch, no active stock take and an empty recent list.
  const auto branch = get_active_branch(db, request, user);
  auto branches =
      branch_choices(business_branches(db, user.business_id), branch ? std::optional(branch->id) : std::nullopt);
  auto recent = json::array();
  std::optional<StockTake> active;
  if (branch) {
    for (const auto& stocktake : recent_stocktakes(db, branch->id, kRecentLimit)) {
      recent.push_back(stocktake_json(stocktake));
    }
    // Asked for separately instead of being picked from the recent list, which stops at
    // kRecentLimit rows and mixes statuses.
    active = counting_stocktake(db, branch->id);
  }
  return templates()->render(
      request, "inventory/stocktake/home.html",
      {{"title", "Stock take"},
       {"branches", std::move(branches)},
       {"branch", branch ? json{{"id", branch->id}, {"branch_name", branch->branch_name}} : json(nullptr)},
       {"active", active ? stocktake_json(*active) : json(nullptr)},
       {"recent", std::move(recent)},
       {"csrf_token", get_or_issue_csrf_token(request)}});
}

web::Response start_post(web::Request& request) {
  const auto user = require_permission(request, kStocktakePermission);
  auto& db = request.db();
  const auto branch_id = web::required_form_int(request, "branch_id");
  // The branch id comes from the form and start_stocktake uses it as given, so its business is
  // checked here.
  if (!find_business_branch(db, user.business_id, branch_id)) throw HttpError(404, "Branch not found");
  return refused_with_400([&] {
    const auto stocktake = start_stocktake(db, branch_id, user);
    // The commit comes after the stock take and its lines are written and before the redirect, so
    // the count page the browser opens next can find them. A refusal thrown by start_stocktake
    // skips the commit.
    db.commit();
    return web::Response::redirect(stocktake_url(stocktake.id) + "/count");
  });
}

// ---- Counting

json count_view(db::Session& db, const StockTake& stocktake) {
  // Gives the template its full set of keys, with last_result and error null. The plain page shows
  // it as it is; count_post lays the outcome of a scan over it, which replaces one of the two.
  const auto progress = count_progress(db, stocktake.id);
  return {{"stocktake", stocktake_json(stocktake)},
          {"counted", progress.counted},
          {"total", progress.total},
          {"last_result", nullptr},
          {"error", nullptr}};
}

web::Response count_page(web::Request& request) {
  const auto user = require_permission(request, kStocktakePermission);
  const auto stocktake = own_stocktake(request, user);
  auto view = count_view(request.db(), stocktake);
  view["title"] = "Count " + stocktake.label();
  view["csrf_token"] = get_or_issue_csrf_token(request);
  return templates()->render(request, "inventory/stocktake/count.html", std::move(view));
}

// The first product of the search for the text, active or not; nothing for blank text.
std::optional<Product> scanned_product(db::Session& db, const User& user, const std::string& q) {
  if (trim(q).empty()) return std::nullopt;
  const auto found = search_products(db, {.business_id = user.business_id, .text = q}, 0, 1);
  if (found.empty()) return std::nullopt;
  return found.front().product;
}

// The outcome of one scan: the counted line, or the sentence that refused it.
json scan_outcome(web::Request& request, const User& user, const StockTake& stocktake) {
  auto& db = request.db();
  const auto q = web::form_text(request, "q");
  const auto counted_quantity = web::required_form_int(request, "counted_quantity");
  const auto product = scanned_product(db, user, q);
  if (!product) return {{"error", "No product matches " + quoted_literal(q) + "."}};
  try {
    // submit_count decides whether the product may be counted. The search also finds inactive
    // products, which get no line when a stock take starts, and such a scan comes back as a
    // ValueError and is shown as the error.
    const auto line = submit_count(db, stocktake.id, product->id, counted_quantity, user);
    db.commit();
    return {{"last_result",
             {{"product_name", product->product_name},
              {"counted_quantity", counted_quantity},
              {"variance", line.variance.value_or(0)},
              {"is_recount", line.recount_done}}}};
  } catch (const ValueError& refusal) {
    // Drops whatever the refused count left in the transaction, because the request goes on using
    // this session to read the progress for the answer.
    db.rollback();
    return {{"error", refusal.what()}};
  }
}

web::Response count_post(web::Request& request) {
  const auto user = require_permission(request, kStocktakePermission);
  const auto stocktake = own_stocktake(request, user);
  // The scan is stored before the progress is read, so the figures shown include it: at 12 of 40
  // lines, a first count of another product answers 13 of 40. Counting a product again leaves the
  // figure at 13, since its line was already counted.
  const auto outcome = scan_outcome(request, user, stocktake);
  auto view = count_view(request.db(), stocktake);
  view.update(outcome);
  return templates()->render(request, "inventory/stocktake/_count_result.html", std::move(view));
}

// ---- Variance and approval

json variance_rows(const std::vector<VarianceRow>& rows) {
  // Keeps the order of the report. Quantities stay numbers, while costs and values are formatted
  // as money text. A line with no variance has is_gain false, so the template must look at the
  // variance itself to tell a match from a loss.
  auto shown = json::array();
  for (const auto& row : rows) {
    shown.push_back({{"stocktake_item_id", row.stocktake_item_id},
                     {"product_id", row.product_id},
                     {"product_name", row.product_name},
                     {"system_quantity", row.system_quantity},
                     {"expected_quantity", row.expected_quantity},
                     {"counted_quantity", row.counted_quantity},
                     {"variance", row.variance},
                     {"is_gain", row.variance > 0},
                     {"unit_cost", format_money(row.unit_cost)},
                     {"value_impact", format_money(row.value_impact)},
                     {"recount_done", row.recount_done},
                     {"needs_recount", row.needs_recount}});
  }
  return shown;
}

// Null when no approval was ever requested for the stock take. A request without an amount is
// shown as 0.
json request_json(const std::optional<approvals::ApprovalRequest>& request) {
  if (!request) return nullptr;
  return {{"id", request->id},
          {"status", request->status},
          {"status_text", status_words(request->status)},
          {"is_pending", request->is_open()},
          {"amount", format_money(request->amount.value_or(0))},
          {"url", "/approvals/" + std::to_string(request->id)}};
}

web::Response variance_page(web::Request& request) {
  const auto user = require_permission(request, kStocktakePermission);
  auto& db = request.db();
  const auto stocktake = own_stocktake(request, user);
  // Holds counted lines only, so it is empty before the first scan. One line that still needs a
  // recount is enough to set the page's own needs_recount flag.
  const auto rows = stocktake_variance_report(db, stocktake.id);
  return templates()->render(
      request, "inventory/stocktake/variance.html",
      {{"title", "Variance " + stocktake.label()},
       {"stocktake", stocktake_json(stocktake)},
       {"rows", variance_rows(rows)},
       {"needs_recount", std::ranges::any_of(rows, &VarianceRow::needs_recount)},
       {"approval_request", request_json(approvals::latest_request(db, STOCKTAKE_ENTITY, stocktake.id))},
       {"awaiting_approval", web::query_bool(request, "awaiting_approval", false)},
       {"approved", web::query_bool(request, "approved", false)},
       {"csrf_token", get_or_issue_csrf_token(request)}});
}

// Both outcomes lead back to the variance page, told apart by the query flag that variance_page
// reads: awaiting_approval when sign-off is still missing, approved when the stock has been
// adjusted. ApprovalRequired is caught inside the callback because it is an expected outcome with
// its own commit, not a refusal.
web::Response approve_post(web::Request& request) {
  const auto user = require_permission(request, kStocktakePermission);
  const auto stocktake_id = own_stocktake(request, user).id;
  auto& db = request.db();
  const auto variance_url = stocktake_url(stocktake_id) + "/variance";
  return refused_with_400([&] {
    try {
      (void)approve_stocktake(db, stocktake_id, user);
    } catch (const approvals::ApprovalRequired&) {
      // What the engine wrote (a request opened or one cancelled for a changed amount) is kept.
      db.commit();
      return web::Response::redirect(variance_url + "?awaiting_approval=1");
    }
    // Movements, value posting and the approved status are committed together; an exception other
    // than ApprovalRequired leaves before this line with none of them kept.
    db.commit();
    return web::Response::redirect(variance_url + "?approved=1");
  });
}

}  // namespace

// The parameter must stay named stocktake_id, since own_stocktake reads it from the path by that
// name.
void add_stocktake_routes(web::Router& router) {
  router.get("/stocktake", stocktake_home);
  router.post("/stocktake/start", start_post);
  router.get("/stocktake/{stocktake_id:int}/count", count_page);
  router.post("/stocktake/{stocktake_id:int}/count", count_post);
  router.get("/stocktake/{stocktake_id:int}/variance", variance_page);
  router.post("/stocktake/{stocktake_id:int}/approve", approve_post);
}

}  // namespace tavrio::inventory
