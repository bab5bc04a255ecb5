/*
 * Answers the integrations page and the EFRIS reconciliation screens by turning stored records
 * into JSON views for the templates. list_page is the centre: a plain visit draws it, and a
 * refused post draws it again with the error. Every post passes through list_page_post, which runs
 * the handler's work on the request's session, commits once and redirects. The handlers' work
 * therefore changes data and throws to refuse, but must leave the commit to that function. Entries
 * and invoices are looked up under the signed-in user's business, and attempts are read after that
 * check.
 */
#include "app/modules/integrations/routes.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/money.hpp"
#include "app/base/status_words.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/access/security.hpp"
#include "app/core/modules/answered_pages.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"
#include "app/integrations/efris/queue.hpp"
#include "app/integrations/efris/settings.hpp"

namespace tavrio::efris {

namespace {

using nlohmann::json;

// Used for the page links, the redirects after a post and the EFRIS card. The routes in
// efris_router are relative, so this path must agree with the place where that router is mounted.
constexpr std::string_view kListPath = "/integrations/efris";
// Serves both as the filters a visitor may ask for and as the statuses counts_json reports. A new
// status has to be added here, with the array size raised, or asking for it shows the unfiltered
// list.
constexpr std::array<std::string_view, 3> kStatusFilters = {STATUS_PENDING, STATUS_SUBMITTED, STATUS_FAILED};
constexpr std::array<std::string_view, 3> kSwitchOnWords = {"1", "true", "on"};

// Keeps an absent time as JSON null, so a template can tell "never happened" from a time.
json optional_instant(const std::optional<std::string>& stored) {
  return stored ? json(shown_time(*stored)) : json(nullptr);
}

// "row" starts as null and stays so while the business has no stored settings row, so templates
// must test it before reading its fields. The certification day is the first ten characters of the
// stored time: a value starting with 2024-05-01 shows just that date.
json summary_json(const StatusSummary& summary) {
  json view{{"implemented", summary.implemented}, {"certified", summary.certified},
            {"credentials", summary.credentials}, {"enabled", summary.enabled},
            {"headline", summary.headline},       {"environment", summary.environment},
            {"submitting", summary.submitting},   {"row", nullptr}};
  if (const auto& row = summary.row) {
    // The fingerprint and the time of storing, never the bundle or its stored form.
    view["row"] = {{"environment", row->environment},
                   {"tin", json_text_or_null(row->tin)},
                   {"device_number", json_text_or_null(row->device_number)},
                   {"enabled", row->enabled},
                   {"certified_on", row->certified_at ? json(row->certified_at->substr(0, 10)) : json(nullptr)},
                   {"certification_reference", json_text_or_null(row->certification_reference)},
                   {"credentials_fingerprint", json_text_or_null(row->credentials_fingerprint)},
                   {"credentials_updated_at", optional_instant(row->credentials_updated_at)}};
  }
  return view;
}

// The statuses are walked from the fixed list, so one without entries still appears, with 0. Kinds
// are copied as they were counted, so a kind without a count has no key at all. The total is taken
// from the count and not summed again here.
json counts_json(const QueueCounts& counted) {
  json by_status = json::object();
  for (const auto status : kStatusFilters) {
    const auto found = counted.by_status.find(status);
    by_status[std::string(status)] = found == counted.by_status.end() ? 0 : found->second;
  }
  json by_kind = json::object();
  for (const auto& [kind, number] : counted.by_kind) by_kind[kind] = number;
  return {{"by_status", std::move(by_status)}, {"by_kind", std::move(by_kind)}, {"total", counted.total}};
}

// Flattens an entry for both the list and its own screen, so a field renamed here has to change in
// both templates. Values an entry may lack, such as the fiscal number before an acknowledgement,
// become null instead of an empty text.
json entry_json(const EfrisQueueEntry& entry) {
  return {{"id", entry.id},
          {"kind", entry.kind},
          {"status", entry.status},
          {"status_text", status_words(entry.status)},
          {"is_failed", entry.status == STATUS_FAILED},
          {"return_id", json_or_null(entry.return_id)},
          {"attempt_count", entry.attempt_count},
          {"last_attempt_at", optional_instant(entry.last_attempt_at)},
          {"next_attempt_at", optional_instant(entry.next_attempt_at)},
          {"error_class", json_text_or_null(entry.error_class)},
          {"error_message", json_text_or_null(entry.error_message)},
          {"environment", json_text_or_null(entry.environment)},
          {"fiscal_number", json_text_or_null(entry.fiscal_number)},
          {"verification_code", json_text_or_null(entry.verification_code)},
          {"acknowledged_at", optional_instant(entry.acknowledged_at)}};
}

// The entry's invoice as the pages show it, when it is the business's; null otherwise.
json invoice_json(db::Session& db, std::int64_t business_id, std::int64_t invoice_id) {
  // An invoice without a number shows its id instead: id 42 gives "#42". The business is part of
  // the condition, so an id alone never brings up another business's invoice. The reads below go
  // by column position, so a column added in the middle shifts every index after it.
  auto row = db.query("SELECT COALESCE(invoice_number, '#' || id), sale_date, total, fiscal_status, fiscal_number, "
                      "voided_at IS NOT NULL FROM sales_invoices WHERE id = ? AND business_id = ?",
                      invoice_id, business_id);
  if (!row.next()) return nullptr;
  return {{"id", invoice_id},
          {"invoice_number", row.text(0)},
          {"sale_date", row.text(1)},
          {"total_text", format_money(row.int64(2))},
          {"fiscal_status", row.text(3)},
          {"fiscal_status_text", status_words(row.text(3))},
          {"fiscal_number", json_text_or_null(row.optional_text(4))},
          {"voided", row.boolean(5)}};
}

// Times are shown to the second here, unlike the entry's own times, so attempts made close
// together can be told apart. The response fields and the duration are null when the attempt
// recorded none.
json attempt_json(const EfrisSubmissionAttempt& attempt) {
  return {{"attempted_at", shown_time_to_second(attempt.attempted_at)},
          {"environment", attempt.environment},
          {"interface_code", attempt.interface_code},
          {"request_digest", attempt.request_digest},
          {"outcome", attempt.outcome},
          {"response_code", json_text_or_null(attempt.response_code)},
          {"response_summary", json_text_or_null(attempt.response_summary)},
          {"duration_ms", json_or_null(attempt.duration_ms)}};
}

// The filter when it is one of the three statuses; anything else shows every entry.
std::optional<std::string_view> status_filter_of(const std::string& typed) {
  // The view returned comes from the constant array and not from the typed string, so it stays
  // valid after that string is gone.
  const auto found = std::ranges::find(kStatusFilters, typed);
  return found == kStatusFilters.end() ? std::nullopt : std::optional(*found);
}

// The status comes from status_filter_of, so no typed text reaches the link. Without a status the
// filter is left blank: page 2 gives "/integrations/efris?status_filter=&page=2".
std::string list_href(std::optional<std::string_view> status, std::int64_t page) {
  return fmt::format("{}?status_filter={}&page={}", kListPath, status.value_or(""), page);
}

// The error is empty on a plain visit and holds the refusal when list_page_post calls this again.
// Filter and page are read from the query string in both cases, so a refused post whose address
// carries neither shows the first page, unfiltered.
web::Response list_page(web::Request& request, const std::optional<std::string>& error = std::nullopt) {
  const auto user = get_current_user(request);
  auto& db = request.db();
  const auto status = status_filter_of(web::query_text(request, "status_filter"));
  // A page below 1 becomes 1, which keeps the offset from going negative: with 50 entries a page,
  // page 3 skips 100 and page 0 skips none.
  const auto page = std::max<std::int64_t>(1, web::query_int(request, "page", 1));
  // The count and the rows must take the same status, or the page links would not fit the list
  // they belong to.
  const auto total = count_business_entries(db, user.business_id, status);
  auto rows = json::array();
  for (const auto& entry : business_entries(db, user.business_id, status, PAGE_SIZE, (page - 1) * PAGE_SIZE)) {
    // The invoice costs one query per entry, which the page size keeps to 50 for a page. It is
    // null when the invoice is not found under this business, so the template has to allow for
    // that.
    rows.push_back({{"entry", entry_json(entry)}, {"invoice", invoice_json(db, user.business_id, entry.invoice_id)}});
  }
  auto environments = json::array();
  const auto summary = status_summary(db, user.business_id);
  for (const auto environment : ENVIRONMENTS) {
    environments.push_back({{"value", environment}, {"selected", environment == summary.environment}});
  }
  auto filters = json::array();
  for (const auto choice : kStatusFilters) {
    // An absent status equals none of the choices, so no filter is marked as selected on the
    // unfiltered list.
    filters.push_back({{"value", choice}, {"selected", status == choice}});
  }
  // Rounds up: 100 entries give 149 / 50 = 2 pages and 101 give 150 / 50 = 3. An empty list still
  // counts as one page, so "page 1 of 1" holds and no next link appears.
  const auto pages = std::max<std::int64_t>(1, (total + PAGE_SIZE - 1) / PAGE_SIZE);
  return templates()->render(request, "integrations/efris.html",
                             {{"title", "EFRIS reconciliation"},
                              {"summary", summary_json(summary)},
                              {"counts", counts_json(counts(db, user.business_id))},
                              {"rows", std::move(rows)},
                              {"total", total},
                              {"page", page},
                              {"page_size", PAGE_SIZE},
                              {"total_pages", pages},
                              {"previous", page > 1 ? json{{"href", list_href(status, page - 1)}} : json(nullptr)},
                              {"next", page < pages ? json{{"href", list_href(status, page + 1)}} : json(nullptr)},
                              {"status_filter", std::string(status.value_or(""))},
                              {"status_filters", std::move(filters)},
                              {"error", json_text_or_null(error)},
                              {"notice", nullptr},
                              {"environments", std::move(environments)},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

// The router wants a handler that takes the request alone. A default argument is not part of a
// function's type, so list_page cannot be registered directly.
web::Response list_screen(web::Request& request) { return list_page(request); }

// Another business's entry gets the same 404 as an id that does not exist, so the answer does not
// reveal which ids are in use.
EfrisQueueEntry entry_or_404(web::Request& request, const User& user) {
  auto entry = find_business_entry(request.db(), user.business_id, web::path_int(request, "entry_id"));
  if (!entry) throw HttpError(404, "Queue entry not found");
  return *entry;
}

// The acknowledgement as JSON indented by two spaces, members sorted; nothing when there is none.
json acknowledgement_text(const std::optional<std::string>& stored) {
  if (!stored) return nullptr;
  // The last argument turns exceptions off, so text that is not JSON comes back as a discarded
  // value and is then shown just as it was stored. Valid text such as {"b":1,"a":2} is shown with
  // "a" first.
  const auto parsed = json::parse(*stored, nullptr, false);
  return parsed.is_discarded() ? json(*stored) : json(parsed.dump(2));
}

web::Response entry_screen(web::Request& request) {
  const auto user = get_current_user(request);
  auto& db = request.db();
  const auto entry = entry_or_404(request, user);
  auto attempts = json::array();
  // The attempts are fetched by entry id alone, so entry_or_404 must run first: it is what ties
  // the entry to the user's business.
  for (const auto& attempt : entry_attempts(db, entry.id)) attempts.push_back(attempt_json(attempt));
  return templates()->render(request, "integrations/efris_entry.html",
                             {{"title", fmt::format("EFRIS entry {}", entry.id)},
                              {"entry", entry_json(entry)},
                              {"invoice", invoice_json(db, user.business_id, entry.invoice_id)},
                              {"attempts", std::move(attempts)},
                              {"acknowledgement", acknowledgement_text(entry.acknowledgement_json)},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

// A post of the list page: the work commits and answers; a refusal draws the list page again with it, status 400.
web::Response list_page_post(web::Request& request, const std::function<void(db::Session&, const User&)>& work,
                             std::string redirect_to = std::string(kListPath)) {
  const auto user = get_current_user(request);
  return answer_form_post(
      request,
      [&] {
        // A throw from the work skips both the commit and the redirect. Work passed in here must
        // not commit by itself, or a later refusal in it could no longer hold back the earlier
        // changes.
        work(request.db(), user);
        request.db().commit();
        // Redirecting after the commit means that reloading the page in the browser repeats a
        // visit and not the post.
        return web::Response::redirect(redirect_to);
      },
      [&](const std::string& error) { return list_page(request, error); });
}

// The entry is looked up before list_page_post starts, so an unknown id ends as a 404 and not as
// an error on the list page. On success the user lands on the entry's own screen instead of the
// list.
web::Response requeue_submit(web::Request& request) {
  const auto user = get_current_user(request);
  auto entry = entry_or_404(request, user);
  return list_page_post(
      request,
      [&entry](db::Session& db, const User& by) {
        // requeue receives no session, so save_entry has to follow for the change to be stored.
        // The attempt written next puts the user's name into the entry's history; NO_CALL stands
        // in for the interface code and digest because no request was sent. An entry without an
        // environment is logged under the sandbox one.
        requeue(entry);
        save_entry(db, entry);
        (void)record_attempt(db, entry,
                             {.environment = entry.environment.value_or(std::string(ENVIRONMENT_SANDBOX)),
                              .interface_code = std::string(NO_CALL),
                              .request_digest = std::string(NO_CALL),
                              .outcome = std::string(OUTCOME_REQUEUED),
                              .response_summary = fmt::format("re-queued by {}", by.username)});
        // Just the invoice's own entry resets the invoice to pending and clears its error; entries
        // of other kinds leave it as it is. The id is enough in the condition because the entry
        // was already found through the user's business. All of this shares one commit with the
        // saved entry.
        if (entry.kind == KIND_INVOICE) {
          db.execute("UPDATE sales_invoices SET fiscal_status = 'pending', fiscal_error = NULL, updated_at = ? "
                     "WHERE id = ?",
                     format_utc(utc_now()), entry.invoice_id);
        }
      },
      fmt::format("{}/entries/{}", kListPath, entry.id));
}

web::Response settings_submit(web::Request& request) {
  // A blank environment, spaces included, falls back to the sandbox, so leaving the field empty
  // never selects another one.
  auto environment = trimmed(web::form_text(request, "environment"));
  const ConnectionInput connection{.environment = environment.empty() ? std::string(ENVIRONMENT_SANDBOX) : environment,
                                   .tin = web::form_text(request, "tin"),
                                   .device_number = web::form_text(request, "device_number")};
  return list_page_post(request, [&connection](db::Session& db, const User& user) {
    (void)update_connection(db, user.business_id, connection, user.id);
  });
}

web::Response credentials_submit(web::Request& request) {
  return list_page_post(request, [&request](db::Session& db, const User& user) {
    json bundle;
    try {
      // Parsing runs inside the work and ahead of storing, so a bundle that is refused leaves the
      // stored credentials untouched. The ValueError is thrown again with a prefix that tells the
      // user so; other exceptions pass through unchanged.
      bundle = parse_credentials(web::form_text(request, "credentials"));
    } catch (const ValueError& refused) {
      throw ValueError(fmt::format("Credentials were not stored: {}", refused.what()));
    }
    (void)store_credentials(db, user.business_id, bundle, user.id);
  });
}

web::Response certification_submit(web::Request& request) {
  const auto reference = web::form_text(request, "reference");
  const auto typed_day = trimmed(web::form_text(request, "certified_on"));
  return list_page_post(request, [&](db::Session& db, const User& user) {
    std::optional<std::chrono::year_month_day> day;
    // A blank date is allowed and goes on as no day. Text that parse_date cannot read is refused
    // before anything is recorded, so a typing error is not taken for a missing date.
    if (!typed_day.empty()) {
      day = parse_date(typed_day);
      if (!day) throw ValueError("The certification date must be a date written as YYYY-MM-DD.");
    }
    (void)record_certification(db, user.business_id, reference, user.id, day);
  });
}

web::Response enabled_submit(web::Request& request) {
  // Case and outer spaces do not matter: " ON " becomes "on" and switches on. Anything outside the
  // list, such as "yes" or a blank, switches off.
  const auto typed = ascii_lower(trimmed(web::form_text(request, "enabled")));
  const bool on = std::ranges::find(kSwitchOnWords, typed) != kSwitchOnWords.end();
  return list_page_post(
      request, [on](db::Session& db, const User& user) { (void)set_enabled(db, user.business_id, on, user.id); });
}

// ---- The integrations page

json card(std::string_view name, std::string_view icon, std::string status, std::string_view description) {
  return {{"name", name}, {"icon", icon}, {"status", std::move(status)}, {"description", description}};
}

json linked_card(std::string_view name, std::string_view icon, std::string status, std::string_view description,
                 std::string_view url, std::string_view action) {
  auto made = card(name, icon, std::move(status), description);
  // "url" and "action" are added together or not at all, so a template needs to test just one of
  // them.
  if (!modules::page_answers(url)) return made;  // its screen is not there yet
  made["url"] = url;
  made["action"] = action;
  return made;
}

// The size is written out: a seventh card needs it raised to compile, while removing one without
// lowering it would leave a card with empty texts.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kPlannedCards = {{
    {"MTN Mobile Money", "Payment methods can be recorded locally. Automatic provider confirmation is not connected."},
    {"Airtel Money", "Record payments locally; provider collection and confirmation will be connected later."},
    {"Bank feed", "Use the accounting workspace for bank transactions. Automatic statement feeds are not connected."},
    {"SMS and WhatsApp", "Message delivery requires a provider integration. This screen does not send messages."},
    {"Email", "Outbound email delivery is not connected. Reports can still be exported locally."},
    {"Cloud backup", "Cloud upload is not connected; existing local backup tools remain available."},
}};

// The order of the pushes is the order of the cards: the working ones first, then the planned
// ones. The EFRIS card takes its headline and description from the same status summary as the
// reconciliation screen, so the two agree.
json integration_cards(db::Session& db, std::int64_t business_id) {
  const auto efris = status_summary(db, business_id);
  auto cards = json::array();
  cards.push_back(
      linked_card("Receipt printers", "ph-printer",
                  settings().PRINTER_CONNECTION == "dummy" ? "Simulation mode" : "Configured — check device",
                  "Local receipt printing. Check connection settings and print a test receipt before use.",
                  "/core/printer-settings", "Printer settings"));
  auto scanners = linked_card("Barcode scanners", "ph-barcode", "Keyboard input supported",
                              "USB and Bluetooth scanners that type a barcode work with the product and sales search "
                              "fields.",
                              "/inventory/products", "Open products");
  // No other card carries a "module" key, so a template has to treat it as optional.
  scanners["module"] = "inventory";
  cards.push_back(std::move(scanners));
  cards.push_back(
      linked_card("Local backups", "ph-database", "Available locally",
                  "A verified backup is taken into the data folder before every upgrade. Keep an additional copy "
                  "away from this computer.",
                  "/core/backup", "Backup settings"));
  cards.push_back(linked_card(
      "URA EFRIS", "ph-file-text", efris.headline,
      efris.submitting
          ? "Documents are being submitted to URA."
          : "Invoices, credit notes and cancellations are queued locally with a full attempt history. Nothing is "
            "submitted to URA until the web-service transport is implemented, the integration is certified in URA's "
            "sandbox, credentials are stored and the switch is on.",
      kListPath, "EFRIS reconciliation"));
  // Planned cards are built by card and not linked_card, so they never carry a link.
  for (const auto& [name, description] : kPlannedCards) {
    cards.push_back(card(name, "ph-plugs-connected", "Planned", description));
  }
  return cards;
}

web::Response integrations_screen(web::Request& request) {
  const auto user = get_current_user(request);
  return templates()->render(
      request, "integrations/index.html",
      {{"title", "Integrations"}, {"integrations", integration_cards(request.db(), user.business_id)}});
}

}  // namespace

// Handlers here ask who the user is but name no permission themselves. They count on the checks
// the header describes, so the router must stay behind them wherever it is mounted.
web::Router efris_router() {
  web::Router router;
  router.get("/", list_screen);  // "/integrations/efris" itself
  router.get("/entries/{entry_id:int}", entry_screen);
  router.post("/entries/{entry_id:int}/requeue", requeue_submit);
  router.post("/settings", settings_submit);
  router.post("/credentials", credentials_submit);
  router.post("/certification", certification_submit);
  router.post("/enabled", enabled_submit);
  return router;
}

web::Router integrations_router() {
  web::Router router;
  router.get("/", integrations_screen);  // "/integrations" itself
  return router;
}

}  // namespace tavrio::efris
