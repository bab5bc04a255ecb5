/*
 * Closes the till of the active branch against a cash count and shows the closes already made. The
 * form page works out the expected takings and hands the start of their window to the browser; the
 * post brings that start back with the count, so `close_till` knows which window the user was
 * looking at. A successful post redirects to the stored close, and a refused one draws the form
 * again with fresh takings. The form key, stored in the same commit as the close, leads a repeated
 * post to the first close.
 */
#include "app/modules/sales/routes_end_of_day.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/money.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/config.hpp"
#include "app/core/organisation/branches.hpp"
#include "app/core/reports/report_access.hpp"
#include "app/core/shell/replay_keys.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"
#include "app/integrations/printing/tills.hpp"
#include "app/modules/crm/view_models.hpp"
#include "app/modules/sales/end_of_day.hpp"
#include "app/modules/sales/lookups.hpp"
#include "app/modules/sales/routes_daily_summary.hpp"
#include "app/modules/sales/till_cash_view.hpp"

namespace tavrio::sales {

namespace {

using nlohmann::json;

constexpr const char* kCloseDay = "sales.close_day";
constexpr std::string_view kEndOfDayPath = "/sales/end-of-day";
// Part of the owner under which a form key is stored and looked up. Changing the text would leave
// closes already stored unfound when their form is sent again.
constexpr std::string_view kReplayTillClose = "till_close";

// Has to stay in step with the "/end-of-day/{close_id:int}" route below, since both the redirect
// after a close and the links of the recent closes are built here.
std::string close_url(std::int64_t close_id) { return fmt::format("{}/{}", kEndOfDayPath, close_id); }

json branch_json(const Branch& branch) {
  return {{"id", branch.id}, {"branch_name", branch.branch_name}, {"branch_code", branch.branch_code}};
}

// The branch is settled from the request and the user, not from a field of the form. A business
// without one is refused before takings are worked out or a count is read.
Branch active_branch_or_400(web::Request& request, const User& user) {
  auto branch = default_branch(request.db(), request, user);
  if (!branch) throw HttpError(400, "No branch configured for this business yet");
  return *branch;
}

// Serves both the takings still running and the split kept with a stored close, so the two pages
// show their methods in the same shape. The raw amount goes along with its text.
json method_rows_json(const TakingsByMethod& by_method) {
  auto rows = json::array();
  for (const auto& row : method_rows(by_method)) {
    rows.push_back({{"method", row.method},
                    {"label", row.label},
                    {"amount", row.amount},
                    {"amount_text", format_money(row.amount)}});
  }
  return rows;
}

// Here `opened_at` is a text for people; the form needs an exact instant, which `count_page` adds
// separately as `window_start`.
json takings_json(const ExpectedTakings& takings) {
  return {{"opened_at", shown_time(takings.opened_at)},
          {"sale_count", takings.sale_count},
          {"void_count", takings.void_count},
          {"refund_total_text", format_money(takings.refund_total)},
          {"cash", till_cash_json(takings.cash)},
          {"expected_cash", takings.expected_cash()},
          {"expected_cash_text", format_money(takings.expected_cash())},
          {"total_text", format_money(takings.total())}};
}

// Shows the figures as the close stored them and works none of them out again, so a later change
// to the sales does not alter what this page says. The sign of the variance picks the wording:
// -5000 is a shortage, 5000 a surplus, and 0 sets neither flag.
json close_json(const TillClose& close) {
  return {{"id", close.id},
          {"url", close_url(close.id)},
          {"close_number", close.close_number},
          {"opened_at", shown_time(close.opened_at)},
          {"closed_at", shown_time(close.closed_at)},
          {"cash", till_cash_json(close.cash)},
          {"expected_cash_text", format_money(close.expected_cash)},
          {"counted_cash_text", format_money(close.counted_cash)},
          {"variance", close.variance},
          {"variance_text", format_money(close.variance)},
          {"is_shortage", close.variance < 0},
          {"is_surplus", close.variance > 0},
          {"sale_count", close.sale_count},
          {"void_count", close.void_count},
          {"refund_total_text", format_money(close.refund_total)},
          {"notes", json_text_or_null(close.notes)},
          {"journal_entry_id", json_or_null(close.journal_entry_id)}};
}

// The day's summary among the report screens for the branch, for those the report screens let in; else nothing.
json day_summary_url(web::Request& request, std::int64_t branch_id, Date day) {
  const auto viewer = report_viewer(request);
  if (!viewer.enabled_modules.contains("reports") || !viewer.holds("reports.view")) return nullptr;
  // Gives for example "/reports/daily-summary?date=2026-06-15&branch_id=3". The names must be the
  // ones `summary_asked` reads, and that page resolves the branch again for its own viewer.
  return fmt::format("{}?date={}&branch_id={}", DAILY_SUMMARY_PATH, format_date(day), branch_id);
}

json recent_json(db::Session& db, const User& user, std::int64_t branch_id) {
  auto rows = json::array();
  for (const auto& close : recent_closes(db, user.business_id, branch_id)) rows.push_back(close_json(close));
  return rows;
}

// The count form over the takings of the window so far; `error` the refusal of a count just posted.
web::Response count_page(web::Request& request, const User& user, const Branch& branch,
                         const std::optional<std::string>& error) {
  auto& db = request.db();
  // Worked out anew at each drawing, so after a refusal the user sees the present takings and gets
  // the present window start, not the ones posted.
  const auto takings = expected_takings(db, user.business_id, branch.id);
  // `window_start` is written with `format_utc` because `shown_window_start` reads it back with
  // `parse_utc`; a display format there would make the post fail. Each drawing also gets a fresh
  // form key, so a corrected count is not taken for a repeat of an earlier post.
  return templates()->render(request, "sales/end_of_day.html",
                             {{"title", "Close the day"},
                              {"branch", branch_json(branch)},
                              {"takings", takings_json(takings)},
                              {"window_start", format_utc(takings.opened_at)},
                              {"method_rows", method_rows_json(takings.by_method)},
                              {"recent", recent_json(db, user, branch.id)},
                              {"summary_url", day_summary_url(request, branch.id, local_today())},
                              {"error", json_text_or_null(error)},
                              {"idempotency_key", new_form_key()},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

web::Response end_of_day_page(web::Request& request) {
  const auto user = require_permission(request, kCloseDay);
  return count_page(request, user, active_branch_or_400(request, user), std::nullopt);
}

// The window start the page showed, as it put it into the form.
UtcTime shown_window_start(const web::Request& request) {
  // An unreadable start is a validation error and not replaced by a default, since a guessed
  // window could close takings the user never saw.
  const auto shown = parse_utc(web::required_form_text(request, "window_start"));
  if (!shown) throw RequestValidationError({{"form", "window_start", "not an instant"}});
  return *shown;
}

// A repeated post of one drawing of the form (a double click, a resent request) lands on the close the first one
// wrote: a second close would find nothing left in its window and post the whole count as a surplus.
web::Response close_the_till(web::Request& request) {
  const auto user = require_permission(request, kCloseDay);
  const auto branch = active_branch_or_400(request, user);
  // The whole form is read before the replay lookup, so even a repeated post must carry a readable
  // count and window start.
  const TillCount count{.business_id = user.business_id,
                        .branch_id = branch.id,
                        .counted_cash = web::required_form_int(request, "counted_cash"),
                        .notes = web::form_text(request, "notes"),
                        .shown_window_start = shown_window_start(request)};
  // The key may be missing; then nothing is looked up or stored, and each such post goes on to
  // `close_till` as a new count.
  const auto key = form_idempotency_key(request);
  const ReplayKey owner{.business_id = user.business_id, .user_id = user.id, .kind = kReplayTillClose};
  auto& db = request.db();
  if (key) {
    // Both the stored answer and its record id are needed, because the redirect is built from the
    // id.
    if (const auto stored = stored_answer(db, owner, *key); stored && stored->record_id) {
      return web::Response::redirect(close_url(*stored->record_id));
    }
  }
  // The first function does the work, the second draws the form again with the sentence of a
  // refusal. The second repeats the takings query, so it shows the state after the refusal.
  return answer_form_post(
      request,
      [&] {
        const auto close = close_till(db, count, user);
        const auto till = printing::ensure_till(db, request, user.business_id);
        // Stored before the commit so that the close and its key become lasting together. With the
        // key written in a later transaction, a break between the two would let a resent form
        // close the till a second time.
        if (key) store_answer(db, owner, *key, close.id, json{{"closeId", close.id}}.dump());
        db.commit();
        // The answer and its till cookie are made once the commit has succeeded, so a failed close
        // sends no cookie from here.
        auto answer = web::Response::redirect(close_url(close.id));
        printing::send_till_cookie(answer, request, till.token);
        return answer;
      },
      [&](const std::string& error) { return count_page(request, user, branch, error); });
}

// The summary of the business day the close was made on.
json close_summary_url(web::Request& request, const TillClose& close) {
  // The day is taken in the business's time zone, not in UTC: with a zone three hours ahead, a
  // close at 22:30 UTC on 14 June belongs to 15 June. A close without a branch, or with an
  // unreadable time, gets no link.
  const auto closed_at = parse_utc(close.closed_at);
  if (!close.branch_id || !closed_at) return nullptr;
  return day_summary_url(request, *close.branch_id, local_date_of(*closed_at, settings().BUSINESS_TZ));
}

web::Response close_page(web::Request& request) {
  const auto user = require_permission(request, kCloseDay);
  auto& db = request.db();
  // Looked up within the user's business, so the id of another business's close gives the same 404
  // as an unknown one.
  const auto close = find_till_close(db, user.business_id, web::path_int(request, "close_id"));
  if (!close) throw HttpError(404, "No such till close");
  // The branch and the person are extras: when either is not recorded or not found, the page gets
  // null for it and still shows the close.
  const auto branch = close->branch_id ? find_business_branch(db, user.business_id, *close->branch_id) : std::nullopt;
  const auto closed_by = close->closed_by ? load_user(db, *close->closed_by) : std::nullopt;
  return templates()->render(
      request, "sales/end_of_day_detail.html",
      {{"title", "Till close " + close->close_number},
       {"close", close_json(*close)},
       {"branch", branch ? json{{"id", branch->id}, {"branch_name", branch->branch_name}} : json(nullptr)},
       {"closed_by", closed_by ? json{{"id", closed_by->id}, {"name", closed_by->display_name()}} : json(nullptr)},
       {"method_rows", method_rows_json(close->expected_by_method)},
       {"summary_url", close_summary_url(request, *close)}});
}

}  // namespace

// The name in `{close_id:int}` is the one `close_page` asks `path_int` for; the two must change
// together.
web::Router end_of_day_routes() {
  web::Router routes{""};
  routes.get("/end-of-day", end_of_day_page);
  routes.post("/end-of-day", close_the_till);
  routes.get("/end-of-day/{close_id:int}", close_page);
  return routes;
}

}  // namespace tavrio::sales
