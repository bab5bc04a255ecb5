/*
 * Serves the period screens by turning requests into calls on the period, year-end and checklist
 * services, and their results into JSON for two templates. The write handlers read the user and
 * the form first, call one service, commit, and then redirect to the list, so that a reload does
 * not post again. A refused open-month or close-year form redraws the list, while a close stopped
 * by its checklist rolls back and carries its sentence to the checklist page in the query string.
 * The handlers share the request's database session, and the router at the end decides who may
 * call them.
 */
#include "app/modules/accounting/period_routes.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/status_words.hpp"
#include "app/config.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/fiscal_periods.hpp"
#include "app/modules/accounting/period_close.hpp"
#include "app/modules/accounting/screen_support.hpp"
#include "app/modules/accounting/tables.hpp"
#include "app/modules/accounting/year_end.hpp"

namespace tavrio::accounting {

namespace chrono = std::chrono;

namespace {

using nlohmann::json;

// This has to match the module and the action of the entry in the permission list, joined by a
// dot. It guards the POST routes and also sets the can_close flag that both pages receive.
constexpr std::string_view kClosePermission = "accounting.close_period";
// Redirects and links use this full path while the routes at the end are registered from /periods,
// so the router has to be mounted under /accounting for the two to meet.
constexpr std::string_view kPeriodsPath = "/accounting/periods";

std::string checklist_path(std::int64_t period_id) { return fmt::format("{}/{}/checklist", kPeriodsPath, period_id); }

// A whole number typed into a form, narrowed so that a value beyond int still fails the services' range checks.
int narrowed(std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX)); }

std::string_view month_name(chrono::month month) {
  // chrono counts months from 1 and the table from 0, so March, number 3, reads index 2. A month
  // of 0 would wrap to a huge index, which at() answers with an exception.
  return MONTHS.at(static_cast<std::size_t>(static_cast<unsigned>(month)) - 1).second;
}

// "March 2026" for a period that starts on 1 March 2026; its own name for one without dates.
std::string period_label(const FiscalPeriod& period) {
  if (!period.start_date) return period.period_name;
  return shown_month(period.start_date->year() / period.start_date->month());
}

// The business's calendar day a stored instant falls on.
std::optional<std::string> local_day_of(const std::optional<std::string>& instant) {
  // A missing instant and an unreadable one both end as null in the JSON. The zone matters near
  // midnight: 23:30 UTC is already the next day two hours further east.
  const auto parsed = instant ? parse_utc(*instant) : std::nullopt;
  if (!parsed) return std::nullopt;
  return format_date(local_date_of(*parsed, settings().BUSINESS_TZ));
}

// The list page and the checklist page are both fed from this shape, so a key changed here has to
// change in both templates.
json period_json(const FiscalPeriod& period) {
  return {{"id", period.id},
          {"period_name", period.period_name},
          {"label", period_label(period)},
          {"start_date", json_or_null(date_text(period.start_date))},
          {"end_date", json_or_null(date_text(period.end_date))},
          {"status", period.status},
          {"status_text", status_words(period.status)},
          {"is_closed", period.status == PERIOD_CLOSED},
          {"closed_on", json_or_null(local_day_of(period.closed_at))},
          {"checklist_url", checklist_path(period.id)}};
}

json month_options(chrono::month selected) {
  auto options = json::array();
  for (const auto& [number, name] : MONTHS) {
    options.push_back(
        {{"value", number}, {"name", name}, {"selected", chrono::month{static_cast<unsigned>(number)} == selected}});
  }
  return options;
}

// The month the open-a-month form offers: the one after the last period, or this month when there is none.
chrono::year_month month_to_offer(const std::vector<FiscalPeriod>& periods, Date today) {
  // The latest end date is searched for, so the order of the periods does not matter, and a period
  // without an end date is passed over.
  std::optional<Date> last_end;
  for (const auto& period : periods) {
    if (period.end_date && (!last_end || *period.end_date > *last_end)) last_end = period.end_date;
  }
  if (!last_end) return today.year() / today.month();
  // Adding a month to a year and month, not to a full date, rolls December over and cannot land on
  // a missing day: a last end of 31 December 2025 offers January 2026, and 31 January offers
  // February.
  return last_end->year() / last_end->month() + chrono::months{1};
}

// The year the latest financial year that has ended started in: what the year-end form offers.
chrono::year latest_ended_financial_year(chrono::month start_month, Date today) {
  // Steps back from the current calendar year until the financial year's last day is not after
  // today; one that ends today counts as ended. With years from April to March and today 15 March
  // 2026, those starting in 2026 and 2025 have not ended, so 2024 is offered.
  chrono::year year = today.year();
  while (financial_year_bounds(start_month, year).last > today) --year;
  return year;
}

// Draws the list for a plain view and again after a refused form. The periods are read anew on
// each call, so a redrawn page shows what is stored and not what the form asked for.
web::Response periods_page(web::Request& request, const std::optional<std::string>& error, int status = 200) {
  const auto user = get_current_user(request);
  auto& db = request.db();
  const auto periods = business_periods(db, user.business_id);
  auto shown = json::array();
  for (const auto& period : periods) shown.push_back(period_json(period));
  const Date today = local_today();
  const auto offered = month_to_offer(periods, today);
  const auto start_month = financial_year_start_month(db, user.business_id);
  return templates()->render(request, "accounting/periods.html",
                             {{"title", "Fiscal periods"},
                              {"periods", std::move(shown)},
                              {"can_close", has_permission(db, user, std::string(kClosePermission))},
                              {"error", json_or_null(error)},
                              {"open_year", static_cast<int>(offered.year())},
                              {"months", month_options(offered.month())},
                              {"close_year", static_cast<int>(latest_ended_financial_year(start_month, today))},
                              {"year_start_month", month_name(start_month)},
                              {"csrf_token", get_or_issue_csrf_token(request)}},
                             status);
}

web::Response list_periods(web::Request& request) { return periods_page(request, std::nullopt); }

// The periods page drawn again after a refused form, read afresh.
RedrawForm periods_page_with(web::Request& request) {
  return [&request](const std::string& error) { return periods_page(request, error); };
}

web::Response open_month(web::Request& request) {
  const auto user = get_current_user(request);
  // Both numbers are read before answer_form_post is entered, so a missing or malformed one does
  // not come back as a redrawn page.
  const auto year = narrowed(web::required_form_int(request, "year"));
  const auto month = narrowed(web::required_form_int(request, "month"));
  return answer_form_post(
      request,
      [&] {
        (void)create_period(request.db(), user.business_id, year, month, user);
        request.db().commit();
        return web::Response::redirect(std::string(kPeriodsPath));
      },
      periods_page_with(request));
}

web::Response close_year(web::Request& request) {
  const auto user = get_current_user(request);
  const auto year = narrowed(web::required_form_int(request, "year"));
  return answer_form_post(
      request,
      [&] {
        const auto entry = close_financial_year(request.db(), year, user);
        // The commit runs for both outcomes, also when no entry came back, and comes before the
        // page below reads the periods again.
        request.db().commit();
        // Having nothing to close is a return value here, not an exception, so the page with its
        // sentence and the 400 status is built by hand.
        if (!entry) {
          return periods_page(request, fmt::format("There was no income or expense activity in {} to close.", year),
                              400);
        }
        return web::Response::redirect(std::string(kPeriodsPath));
      },
      periods_page_with(request));
}

// A failed item has exactly one of blocks and warns set and a passed item has neither, so the
// template need not combine the flags itself.
json item_json(const ChecklistItem& item) {
  return {{"key", item.key},
          {"title", item.title},
          {"detail", item.detail},
          {"passed", item.passed},
          {"blocking", item.blocking},
          {"blocks", !item.passed && item.blocking},
          {"warns", !item.passed && !item.blocking},
          {"count", item.count},
          {"link", json_or_null(item.link)}};
}

// "1 item blocks", "2 items block".
std::string blocker_text(std::size_t blockers) {
  return counted(static_cast<long long>(blockers), "item") + (blockers == 1 ? " blocks" : " block");
}

// ready is true exactly when blocker_count is 0, since both come from blockers(); a warning does
// not hold it back.
json checklist_json(const Checklist& checklist) {
  auto items = json::array();
  for (const auto& item : checklist.items) items.push_back(item_json(item));
  return {{"items", std::move(items)},
          {"blocker_count", checklist.blockers().size()},
          {"blocker_text", blocker_text(checklist.blockers().size())},
          {"warning_count", checklist.warnings().size()},
          {"ready", checklist.ready()}};
}

web::Response show_checklist(web::Request& request) {
  const auto user = get_current_user(request);
  auto& db = request.db();
  // The period is looked up with the user's business as well as its id, and no match is a 404
  // before the checklist is built.
  const auto period = load_fiscal_period(db, user.business_id, web::path_int(request, "period_id"));
  if (!period) throw HttpError(404, "Period not found");
  const auto checklist = build_checklist(db, user.business_id, *period);
  return templates()->render(request, "accounting/period_checklist.html",
                             {{"title", "Close " + period_label(*period)},
                              {"period", period_json(*period)},
                              {"checklist", checklist_json(checklist)},
                              {"can_close", has_permission(db, user, std::string(kClosePermission))},
                              {"error", json_or_null(web::first_value(request.query(), "error"))},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

// A close that the checklist stops goes back to the checklist, which shows the sentence.
web::Response close_month(web::Request& request) {
  const auto user = get_current_user(request);
  const auto period_id = web::path_int(request, "period_id");
  const auto override_reason = web::form_text(request, "override_reason");
  // PeriodNotReady is a ValueError, so it is caught inside, before the general handling of
  // refusals around it can turn it into a plain error answer without the checklist.
  return refused_with_400([&] {
    try {
      (void)close_period(request.db(), period_id, user, override_reason);
    } catch (const PeriodNotReady& refusal) {
      // Rolled back before answering, so that nothing of the stopped close stays pending in the
      // session.
      request.db().rollback();
      // A sentence has spaces and may hold characters with a meaning in a URL, hence the encoding;
      // show_checklist reads it back from the error parameter.
      return web::Response::redirect(checklist_path(period_id) + "?error=" + web::percent_encode(refusal.what()));
    }
    request.db().commit();
    return web::Response::redirect(std::string(kPeriodsPath));
  });
}

// The reason is required: a form without it, or with it empty, is malformed; one of spaces reaches the service.
web::Response reopen_month(web::Request& request) {
  const auto user = get_current_user(request);
  const auto period_id = web::path_int(request, "period_id");
  const auto reason = web::filled_form_text(request, "reason");
  return refused_with_400([&] {
    (void)reopen_period(request.db(), period_id, reason, user);
    request.db().commit();
    return web::Response::redirect(std::string(kPeriodsPath));
  });
}

}  // namespace

web::Router period_routes() {
  // can_close is only a value for the templates, so the refusal itself rests on this guard.
  const std::vector<web::Guard> may_close{require(std::string(kClosePermission))};
  web::Router routes;
  routes.get("/periods", list_periods);
  routes.post("/periods/new", open_month, may_close);
  routes.post("/periods/close-year", close_year, may_close);
  // The name in braces must stay period_id, because the handlers fetch the number by that name.
  routes.get("/periods/{period_id:int}/checklist", show_checklist);
  routes.post("/periods/{period_id:int}/close", close_month, may_close);
  routes.post("/periods/{period_id:int}/reopen", reopen_month, may_close);
  return routes;
}

}  // namespace tavrio::accounting
