/*
 * Turns one business day's sales figures for one resolved branch into a page, a receipt-printer
 * job or a PDF. The three handlers first reduce the request to a `SummaryAsked` and then call
 * `summary_of`, so the same query leads all of them to the same day and branch. The page writes
 * the resolved day and branch into its print and PDF links, which bring them back through the same
 * reading. The print handler finishes its database reading before it turns to the printer.
 */
#include "app/modules/sales/routes_daily_summary.hpp"

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/decimal.hpp"
#include "app/base/money.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/organisation/branches.hpp"
#include "app/core/organisation/business_profile.hpp"
#include "app/core/reports/report_access.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"
#include "app/integrations/printing/factory.hpp"
#include "app/modules/sales/daily_summary.hpp"
#include "app/modules/sales/till_cash_view.hpp"
#include "app/web/http.hpp"

namespace tavrio::sales {

namespace {

using nlohmann::json;

constexpr std::string_view kPrintTitle = "Daily Sales Summary ";
constexpr std::string_view kPrintedSentence = "Sent to the receipt printer.";
// Used when the print raised nothing but the installation has no printer: `printed` stays true in
// that answer, so this sentence is what tells the user that no paper came out.
constexpr std::string_view kNoPrinterSentence =
    "No receipt printer is set up, so nothing was printed there. Use Print to print this page instead.";

// What one request asks for: the day and the branch it may see.
struct SummaryAsked {
  ReportViewer viewer;
  Date day;
  // The resolved record, not the id the query named. It is empty when no branch id was honoured or
  // the id was not found in the viewer's business.
  std::optional<BranchRecord> branch;
  std::string unread_date;  // a `date` given that is no ISO date, which gave today instead
};

// Trimmed before it is parsed, so spaces round a date do no harm, and the same trimmed text is
// what the page's note quotes back.
std::string asked_date_text(const web::Request& request) { return std::string(trim(web::query_text(request, "date"))); }

// Settles the viewer first, because both the branch that may be honoured and the business it is
// looked up in depend on it.
SummaryAsked summary_asked(web::Request& request) {
  auto viewer = report_viewer(request);
  const auto asked_branch = web::optional_query_int(request, "branch_id");
  auto& db = request.db();
  // The id in the query is only a wish. What `honoured_branch_id` makes of it for this viewer is
  // used from here on, and the raw value must not reach the summary.
  const auto branch_id = honoured_branch_id(db, viewer, asked_branch);
  auto branch = branch_id ? find_business_branch(db, viewer.user.business_id, *branch_id) : std::nullopt;
  auto date_text = asked_date_text(request);
  const auto day = parse_date(date_text);
  // The moves come last because the branch lookup still reads `viewer` and the parse still reads
  // `date_text`. With "2026-06-15" the day is that date and `unread_date` is empty; with
  // "yesterday" the day is today and `unread_date` keeps "yesterday". A blank date gives today as
  // well but leaves nothing to quote, so no note appears.
  return {std::move(viewer), day.value_or(local_today()), std::move(branch), day ? "" : std::move(date_text)};
}

// The single way from a request to its figures for page, print and PDF; a filter added here
// reaches all three.
DailySummary summary_of(db::Session& db, const SummaryAsked& asked) {
  return daily_summary(db, asked.viewer.user.business_id, asked.day,
                       asked.branch ? std::optional(asked.branch->id) : std::nullopt);
}

// The query that asks for this day and branch again, "?date=2026-06-15&branch_id=3".
std::string summary_query(const SummaryAsked& asked) {
  // Built from the resolved values, so the links name the day and branch on show even where the
  // request named neither or something unreadable. Without a branch the parameter is left out.
  auto query = "?date=" + format_date(asked.day);
  if (asked.branch) query += "&branch_id=" + std::to_string(asked.branch->id);
  return query;
}

// "2.500" as "2.5"; text that is no number is shown as it is.
std::string quantity_shown(const std::string& quantity) {
  const auto exact = Decimal::parse(quantity);
  return exact ? exact->to_string() : quantity;
}

// Shapes the figures for the template: amounts become text here, while counts stay numbers.
json summary_view(const DailySummary& summary) {
  auto methods = json::array();
  for (const auto& method : summary.by_payment_method) {
    methods.push_back({{"label", method.label}, {"count", method.count}, {"amount_text", format_money(method.amount)}});
  }
  auto sellers = json::array();
  for (const auto& seller : summary.by_user) {
    sellers.push_back(
        {{"user_name", seller.user_name}, {"count", seller.count}, {"amount_text", format_money(seller.amount)}});
  }
  auto products = json::array();
  for (const auto& product : summary.top_products) {
    products.push_back({{"product_name", product.product_name},
                        {"quantity_text", quantity_shown(product.quantity)},
                        {"amount_text", format_money(product.amount)}});
  }
  // A braced list is evaluated from top to bottom, so `products.empty()` is read before `products`
  // is moved into the entry after it. Swapping those two entries would test an array already moved
  // from. The expected cash is the summary's own figure and is not worked out again from the three
  // cash amounts beside it.
  return {{"date_text", shown_date(summary.date)},
          {"invoice_count", summary.invoice_count},
          {"total_sales_text", format_money(summary.total_sales)},
          {"vat_collected_text", format_money(summary.vat_collected)},
          {"by_payment_method", std::move(methods)},
          {"by_user", std::move(sellers)},
          {"returns_count", summary.returns_count},
          {"returns_amount_text", format_money(summary.returns_amount)},
          {"voids_count", summary.voids_count},
          {"voids_amount_text", format_money(summary.voids_amount)},
          {"transaction_fees_text", format_money(summary.transaction_fees)},
          // As the till's close works it (sales/_till_cash.html).
          {"till",
           {{"cash", till_cash_json({.received = summary.cash_received,
                                     .refunded = summary.cash_refunded,
                                     .drawings = summary.owner_drawings})},
            {"expected_cash_text", format_money(summary.cash_expected_in_till)}}},
          {"has_top_products", !products.empty()},
          {"top_products", std::move(products)}};
}

// The selected choice is matched against the resolved branch, so the picker agrees with the
// figures shown; without a branch no choice is selected.
json branch_choices(db::Session& db, const SummaryAsked& asked) {
  auto choices = json::array();
  for (const auto& branch : report_branches(db, asked.viewer)) {
    choices.push_back({{"id", branch.id},
                       {"name", branch.branch_name},
                       {"selected", asked.branch && asked.branch->id == branch.id}});
  }
  return choices;
}

// `date` carries the day actually used, in ISO form, which is today after an unreadable one; the
// text that failed survives only in `date_note`.
web::Response daily_summary_entry(web::Request& request) {
  const auto asked = summary_asked(request);
  auto& db = request.db();
  const auto query = summary_query(asked);
  return templates()->render(
      request, "reports/daily_summary.html",
      {{"title", "Daily sales summary"},
       {"summary", summary_view(summary_of(db, asked))},
       {"date", format_date(asked.day)},
       {"branch", asked.branch ? json{{"id", asked.branch->id}, {"name", asked.branch->branch_name}} : json(nullptr)},
       {"branches", branch_choices(db, asked)},
       {"date_note", asked.unread_date.empty()
                         ? json(nullptr)
                         : json("\u201c" + asked.unread_date + "\u201d is not a date, so today's summary is shown.")},
       {"print_url", std::string(DAILY_SUMMARY_PATH) + "/print" + query},
       {"pdf_url", std::string(DAILY_SUMMARY_PDF_PATH) + query}});
}

// Prints with no transaction open: a printer may take seconds to answer. A failure is the answer's, never raised.
web::Response daily_summary_print(web::Request& request) {
  const auto asked = summary_asked(request);
  // Held by value and read before the pause below, so the lines to print can be built without
  // going back to the database.
  const auto summary = summary_of(request.db(), asked);
  json answer = {{"printed", true}, {"printError", nullptr}};
  {
    // The inner block bounds the pause, which ends before the answer is put together.
    const db::TransactionPause unlocked(request.db());
    // Covers finding the printer, building the lines and printing alike; a failure in one of them
    // becomes part of a normal JSON answer.
    try {
      printing::get_printer()->print_report(std::string(kPrintTitle) + format_date(summary.date),
                                            summary_print_lines(summary));
    } catch (const std::exception& failure) {
      answer["printed"] = false;
      answer["printError"] = failure.what();
    }
  }
  // A failure reading "offline" gives `printed` false, `printError` "offline" and the message "The
  // summary did not print: offline". Without a failure `printError` stays null and one of the two
  // fixed sentences is chosen.
  answer["printMessage"] = answer["printed"].get<bool>()
                               ? std::string(printing::installation_prints_nothing() ? kNoPrinterSentence
                                                                                     : kPrintedSentence)
                               : "The summary did not print: " + answer["printError"].get<std::string>();
  return web::Response::json(answer);
}

// An empty name, not an error, when the business has no profile, so the PDF can still be made.
std::string heading_name(db::Session& db, std::int64_t business_id) {
  const auto business = load_business_profile(db, business_id);
  return business ? trading_or_business_name(*business) : std::string();
}

web::Response daily_summary_pdf(web::Request& request) {
  const auto asked = summary_asked(request);
  auto& db = request.db();
  const auto summary = summary_of(db, asked);
  // The PDF bytes go in through the text factory, so the content type has to be replaced
  // afterwards. The file name carries the day, as in "daily-summary-2026-06-15.pdf".
  auto answer = web::Response::text(summary_pdf_bytes(summary, heading_name(db, asked.viewer.user.business_id)));
  answer.content_type = "application/pdf";
  answer.set_header("Content-Disposition",
                    web::content_disposition("attachment", "daily-summary-" + format_date(summary.date) + ".pdf"));
  return answer;
}

}  // namespace

// The print route is a POST whose handler reads the summary and drives the printer but stores
// nothing, which is what `reads_only` relies on; a handler that began to write would no longer fit
// the mark.
web::Router daily_summary_routes() {
  web::Router routes;
  routes.get("/daily-summary", daily_summary_entry);
  routes.post("/daily-summary/print", daily_summary_print).reads_only();
  routes.get("/daily-summary/pdf", daily_summary_pdf);
  return routes;
}

}  // namespace tavrio::sales
