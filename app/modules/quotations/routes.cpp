/*
 * Turns the requests of the quotation and lead screens into service calls, and the results into
 * pages, a PDF or a redirect. Each handler first obtains the signed-in user through open_screen,
 * which also checks the permission, and then reads path and form values. A handler that writes
 * makes its service call inside refused_with_400, commits and redirects, so an error before the
 * commit leaves that work uncommitted. Page handlers build JSON view models, with money formatted
 * as text, and pass them to a template. Quotation lines arrive as one JSON text in a form field,
 * which parse_lines_json turns into typed input.
 */
#include "app/modules/quotations/routes.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/status_words.hpp"
#include "app/base/text.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/approvals/engine.hpp"
#include "app/core/organisation/branch_context.hpp"
#include "app/core/organisation/workflow_choices.hpp"
#include "app/core/ports/delivery_notes.hpp"
#include "app/core/ports/quotation_invoicing.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"
#include "app/modules/quotations/leads.hpp"
#include "app/modules/quotations/pdf.hpp"
#include "app/modules/quotations/reports.hpp"

namespace tavrio::quotations {

namespace {

using nlohmann::json;

constexpr const char* kView = "quotations.view";
constexpr const char* kCreate = "quotations.create";
constexpr const char* kEdit = "quotations.edit";
// This code belongs to the sales permissions, not to this module's own; invoice_submit passes the
// answer on instead of refusing the request.
constexpr const char* kSellBelowMargin = "sales.sell_below_margin";
constexpr std::string_view kLeadsPage = "/quotations/leads";

// The signed-in user of a quotation screen, who holds the route's code (implied codes count), else 403.
User open_screen(web::Request& request, const char* code) {
  auto user = get_current_user(request);
  if (!has_permission(request.db(), user, code)) throw HttpError(403, fmt::format("Missing permission: {}", code));
  return user;
}

std::string quotation_url(std::int64_t id) { return fmt::format("/quotations/{}", id); }

// ---- Form fields

std::optional<std::string> optional_text(const web::Request& request, const std::string& name) {
  // A blank field becomes no value, so the optional columns hold null rather than an empty string.
  return text_or_null(web::form_text(request, name));
}

// A blank field means no date, but text that is not a date is refused under the field's name. The
// parsed day is formatted again, so what gets stored has the one format that date comparisons in
// SQL depend on.
std::optional<std::string> form_date(const web::Request& request, const std::string& name) {
  const auto text = optional_text(request, name);
  if (!text) return std::nullopt;
  const auto day = parse_date(*text);
  if (!day) throw RequestValidationError({{"form", name, "not a valid date"}});
  return format_date(*day);
}

// ---- lines_json

std::optional<std::string> line_text(const json& line, const char* key) {
  // A missing key and an explicit null both give no text. Other non-string values are kept as
  // their JSON text, so 12 becomes "12" and true becomes "true".
  const auto& value = member_or_null(line, key);
  if (value.is_null()) return std::nullopt;
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// A number written as a JSON number or as text holding one, read exactly from its text.
std::optional<Decimal> line_number(const json& value) {
  // The JSON library holds 0.1 as a double, but dump writes the shortest digits that read back to
  // it, "0.1". Decimal therefore gets 0.1 and not the longer binary approximation.
  if (value.is_number()) return Decimal::parse(value.dump());
  if (value.is_string()) return Decimal::parse(trimmed(value.get_ref<const std::string&>()));
  return std::nullopt;
}

// The quantity has no default: a missing key, null, a boolean or text that is not a number is
// refused.
Decimal line_quantity(const json& line) {
  const auto quantity = line_number(member_or_null(line, "quantity"));
  if (!quantity) throw ValueError("quotation line quantity must be a number");
  return *quantity;
}

// No mark-up and a mark-up of 0 stay distinct: a missing key or null gives no value, while 0 is
// passed on as a number.
std::optional<Decimal> line_markup(const json& line) {
  const auto& value = member_or_null(line, "markup_percent");
  if (value.is_null()) return std::nullopt;
  const auto markup = line_number(value);
  if (!markup) throw ValueError("quotation line mark-up must be a number");
  return markup;
}

// Absent money is 0; anything but a JSON integer within 64 bits (a boolean, 1000.0, text, null) is refused.
Money line_money(const json& line, const char* key) {
  if (!line.contains(key)) return 0;
  const auto& value = line.at(key);
  // The parser stores negative integers as signed and the others as unsigned, and
  // is_number_integer is true for both. A value such as -5 leaves here; this function does not
  // judge the sign.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  // The limit is checked before the cast, which would otherwise turn a larger number negative.
  // 9223372036854775807 passes, and 9223372036854775808 falls through to the refusal.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<Money>(value.get<std::uint64_t>());
  }
  throw ValueError(std::string(MONEY_REFUSAL));
}

std::optional<std::int64_t> line_product(const json& line) {
  const auto& value = member_or_null(line, "product_id");
  if (value.is_null()) return std::nullopt;
  const auto id = whole_number(value);
  // The value must be a JSON integer as well as a whole number, so the text "7" and the number 7.0
  // are refused whatever whole_number makes of them.
  if (!value.is_number_integer() || !id) throw ValueError("product_id must be a whole number or null");
  return *id;
}

QuotationLineInput line_input(const json& line) {
  // The readers below look up keys, which makes sense just for an object; a bare number or a
  // nested array stops here.
  if (!line.is_object()) throw ValueError("Each line must be an item");
  // Braced initialisers are evaluated in the order written, so a line with several bad fields is
  // refused for the first one: a bad product_id is reported before a bad quantity.
  return {.product_id = line_product(line),
          .description = line_text(line, "description").value_or(""),
          .quantity = line_quantity(line),
          .unit = line_text(line, "unit"),
          .unit_cost = line_money(line, "unit_cost"),
          .markup_percent = line_markup(line),
          .unit_price = line_money(line, "unit_price"),
          .discount = line_money(line, "discount"),
          .vat = line_money(line, "vat")};
}

// ---- View models

json quotation_json(const Quotation& quotation) {
  // The total goes out both as a number and as text, while the other amounts are text alone.
  // Optional fields become JSON null, so the keys are present for every quotation.
  return {{"id", quotation.id},
          {"quotation_number", quotation.quotation_number},
          {"customer_id", json_or_null(quotation.customer_id)},
          {"lead_id", json_or_null(quotation.lead_id)},
          {"date", quotation.date},
          {"valid_until", json_text_or_null(quotation.valid_until)},
          {"description", json_text_or_null(quotation.description)},
          {"subtotal_text", format_money(quotation.subtotal)},
          {"discount_text", format_money(quotation.discount)},
          {"vat_text", format_money(quotation.vat)},
          {"total", quotation.total},
          {"total_text", format_money(quotation.total)},
          {"delivery_period", json_text_or_null(quotation.delivery_period)},
          {"payment_terms", json_text_or_null(quotation.payment_terms)},
          {"terms_conditions", json_text_or_null(quotation.terms_conditions)},
          {"status", quotation.status},
          {"status_text", status_words(quotation.status)},
          {"revision_of", json_or_null(quotation.revision_of)},
          {"url", quotation_url(quotation.id)}};
}

// Quantities keep four decimals and mark-ups two, so a quantity of 3 is shown as 3.0000 and a
// mark-up of 12.5 as 12.50.
json item_json(const QuotationItem& item) {
  return {{"id", item.id},
          {"product_id", json_or_null(item.product_id)},
          {"description", item.description},
          {"quantity", item.quantity.to_fixed(4)},
          {"unit", json_text_or_null(item.unit)},
          {"unit_cost_text", format_money(item.unit_cost)},
          {"markup_percent", item.markup_percent.to_fixed(2)},
          {"unit_price_text", format_money(item.unit_price)},
          {"discount_text", format_money(item.discount)},
          {"vat_text", format_money(item.vat)},
          {"line_total_text", format_money(item.line_total)}};
}

json choices_json(const std::vector<WorkflowChoice>& choices) {
  auto rows = json::array();
  for (const auto& choice : choices) rows.push_back({{"id", choice.id}, {"label", choice.label}});
  return rows;
}

// workflow_choices answers with a map keyed by kind; this asks for one kind and takes out that
// entry.
json choice_list(db::Session& db, const User& user, std::string_view kind) {
  return choices_json(workflow_choices(db, user, {kind}).at(std::string(kind)));
}

json customer_name(db::Session& db, const User& user, const std::optional<std::int64_t>& customer_id) {
  if (!customer_id) return nullptr;
  // NULLIF turns an empty business name into null, so COALESCE falls back to the contact person.
  // The business condition gives no name for a customer id that belongs to another business.
  const auto name = db.scalar_text(
      "SELECT COALESCE(NULLIF(business_name, ''), contact_person) FROM customers WHERE id = ? AND business_id = ?",
      *customer_id, user.business_id);
  return json_text_or_null(name);
}

json invoice_json(db::Session& db, const User& user, std::int64_t quotation_id) {
  // Voided invoices are skipped, so a quotation whose one invoice was voided shows none. Among
  // several live invoices the lowest id is shown, and an invoice without a number, say id 12,
  // appears as "#12".
  auto row = db.query("SELECT id, COALESCE(invoice_number, '#' || id), total FROM sales_invoices WHERE quotation_id = "
                      "? AND business_id = ? AND voided_at IS NULL ORDER BY id LIMIT 1",
                      quotation_id, user.business_id);
  if (!row.next()) return nullptr;
  return {{"id", row.int64(0)},
          {"invoice_number", row.text(1)},
          {"total_text", format_money(row.int64(2))},
          {"url", fmt::format("/sales/invoices/{}", row.int64(0))}};
}

// Takes no business, so the quotation must already be known to be the user's own; detail_page gets
// it from own_quotation first.
json approval_json(db::Session& db, std::int64_t quotation_id) {
  const auto request = approvals::latest_request(db, QUOTATION_ENTITY, quotation_id);
  if (!request) return nullptr;
  return {{"id", request->id},
          {"status", request->status},
          {"status_text", status_words(request->status)},
          {"title", json_text_or_null(request->title)},
          {"amount_text", request->amount ? json(format_money(*request->amount)) : json(nullptr)},
          {"requested_at", shown_time(request->requested_at)}};
}

json delivery_json(db::Session& db, const User& user, std::int64_t quotation_id) {
  const auto note = delivery_note_for_quotation(db, user.business_id, quotation_id);
  if (!note) return nullptr;
  // The page learns just whether stock has moved: the presence of the timestamp is the answer, and
  // the time itself is left out.
  return {{"id", note->id},
          {"delivery_number", note->delivery_number},
          {"delivery_location", json_text_or_null(note->delivery_location)},
          {"stock_moved", note->stock_moved_at.has_value()}};
}

// An unknown id and a quotation of another business give the same 404, because the lookup includes
// the user's business.
Quotation own_quotation(web::Request& request, const User& user) {
  auto quotation = find_quotation(request.db(), user.business_id, web::path_int(request, "quotation_id"));
  if (!quotation) throw HttpError(404, "Quotation not found");
  return *quotation;
}

// ---- The register, the form and the detail page

web::Response register_page(web::Request& request) {
  // The filter text goes to the query and also back to the template, so the page can show which
  // filter is in force. The query treats an empty filter as no filter.
  const auto user = open_screen(request, kView);
  const auto status_filter = web::query_text(request, "status_filter");
  auto rows = json::array();
  for (const auto& quotation : quotation_register(request.db(), user.business_id, status_filter)) {
    rows.push_back(quotation_json(quotation));
  }
  return templates()->render(request, "quotations/index.html",
                             {{"title", "Quotations"},
                              {"quotations", std::move(rows)},
                              {"status_filter", status_filter},
                              {"can_create", has_permission(request.db(), user, kCreate)}});
}

web::Response quotation_form(web::Request& request) {
  const auto user = open_screen(request, kCreate);
  // One call fetches all three lists. The at() lookups below throw for a kind that was not
  // requested here, so both places must change together.
  auto lists = workflow_choices(request.db(), user, {CUSTOMER_CHOICES, LEAD_CHOICES, PRODUCT_CHOICES});
  return templates()->render(request, "quotations/form.html",
                             {{"title", "New quotation"},
                              {"customers", choices_json(lists.at(std::string(CUSTOMER_CHOICES)))},
                              {"leads", choices_json(lists.at(std::string(LEAD_CHOICES)))},
                              {"products", choices_json(lists.at(std::string(PRODUCT_CHOICES)))},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

web::Response quotation_submit(web::Request& request) {
  const auto user = open_screen(request, kCreate);
  auto& db = request.db();
  QuotationInput input{.customer_id = web::optional_form_int(request, "customer_id"),
                       .lead_id = web::optional_form_int(request, "lead_id"),
                       .description = optional_text(request, "description"),
                       .valid_until = form_date(request, "valid_until"),
                       .delivery_period = optional_text(request, "delivery_period"),
                       .payment_terms = optional_text(request, "payment_terms"),
                       .terms_conditions = optional_text(request, "terms_conditions")};
  const auto lines_text = web::filled_form_text(request, "lines_json");
  // The posted ids come from the browser, so the customer and the lead are checked for this user
  // before anything is created.
  require_workflow_record(db, user, CUSTOMER_CHOICES, input.customer_id);
  require_workflow_record(db, user, LEAD_CHOICES, input.lead_id);
  // Parsing belongs inside refused_with_400 because parse_lines_json reports bad input by throwing
  // ValueError.
  return refused_with_400([&] {
    input.lines = parse_lines_json(lines_text);
    // Product ids are known once the lines are parsed, so they are checked here, still ahead of
    // create_quotation. One failing line prevents the whole quotation.
    for (const auto& line : input.lines) require_workflow_record(db, user, PRODUCT_CHOICES, line.product_id);
    const auto quotation = create_quotation(db, input, user);
    // Committing before the redirect makes sure the page the browser asks for next can find the
    // quotation.
    db.commit();
    return web::Response::redirect(quotation_url(quotation.id));
  });
}

web::Response detail_page(web::Request& request) {
  const auto user = open_screen(request, kView);
  auto& db = request.db();
  // This comes before the other lookups because some of them, such as approval_json, filter by
  // quotation id alone.
  const auto quotation = own_quotation(request, user);
  auto items = json::array();
  for (const auto& item : quotation_items(db, quotation.id)) items.push_back(item_json(item));
  const auto& status = quotation.status;
  const bool can_edit = has_permission(db, user, kEdit);
  // The flags combine the edit permission with the status. For an editor, a sent quotation gives
  // can_decide and can_revise, an accepted one gives can_fulfil alone, and a revised one gives
  // none of the four. They are there for the template; the action handlers do not read them.
  return templates()->render(
      request, "quotations/detail.html",
      {{"title", quotation.quotation_number},
       {"quotation", quotation_json(quotation)},
       {"items", std::move(items)},
       {"customer_name", customer_name(db, user, quotation.customer_id)},
       {"delivery_note", delivery_json(db, user, quotation.id)},
       {"invoice", invoice_json(db, user, quotation.id)},
       {"approval_request", approval_json(db, quotation.id)},
       {"can_send", can_edit && (status == DRAFT || status == APPROVED || status == AWAITING_APPROVAL)},
       {"can_decide", can_edit && status == SENT},
       {"can_revise", can_edit && status != ACCEPTED && status != REVISED},
       {"can_fulfil", can_edit && status == ACCEPTED},
       {"csrf_token", get_or_issue_csrf_token(request)}});
}

web::Response pdf_download(web::Request& request) {
  const auto user = open_screen(request, kView);
  // quotation_pdf does not check the business, so this lookup has to come first.
  const auto quotation = own_quotation(request, user);
  auto answer = web::Response::text(quotation_pdf(request.db(), quotation.id));
  // The bytes travel in a text response, so its content type has to be replaced for the browser to
  // treat them as a PDF.
  answer.content_type = "application/pdf";
  answer.set_header("Content-Disposition", web::content_disposition("inline", quotation.quotation_number + ".pdf"));
  return answer;
}

// ---- The actions of the detail page

using QuotationStep = Quotation (*)(db::Session&, std::int64_t, const User&);

// Shared body of the actions that need nothing but the quotation id and the user. With to_result
// the browser goes to the quotation the step returned, otherwise back to the one in the path.
web::Response quotation_step(web::Request& request, QuotationStep step, bool to_result) {
  const auto user = open_screen(request, kEdit);
  const auto quotation_id = web::path_int(request, "quotation_id");
  return refused_with_400([&] {
    const auto result = step(request.db(), quotation_id, user);
    request.db().commit();
    return web::Response::redirect(quotation_url(to_result ? result.id : quotation_id));
  });
}

// Revising passes true so that the browser lands on the quotation returned by revise_quotation;
// accepting and rejecting stay on the same page.
web::Response revise_submit(web::Request& request) { return quotation_step(request, revise_quotation, true); }
web::Response accept_submit(web::Request& request) { return quotation_step(request, accept_quotation, false); }
web::Response reject_submit(web::Request& request) { return quotation_step(request, reject_quotation, false); }

// A quotation parked for approval keeps its new status and request: committed before the 409.
web::Response send_submit(web::Request& request) {
  const auto user = open_screen(request, kEdit);
  const auto quotation_id = web::path_int(request, "quotation_id");
  return refused_with_400([&] {
    // ApprovalRequired is caught separately because it must commit and still answer with an error.
    // Any other exception passes both commits by, so nothing is committed for it.
    try {
      (void)send_quotation(request.db(), quotation_id, user);
    } catch (const ApprovalRequired& parked) {
      request.db().commit();
      throw HttpError(409, parked.what());
    }
    request.db().commit();
    return web::Response::redirect(quotation_url(quotation_id));
  });
}

// The delivery location does not fit the QuotationStep signature, so the sequence of permission,
// call, commit and redirect is written out here.
web::Response deliver_submit(web::Request& request) {
  const auto user = open_screen(request, kEdit);
  const auto quotation_id = web::path_int(request, "quotation_id");
  const auto location = web::form_text(request, "location");
  return refused_with_400([&] {
    (void)create_delivery_note_from_quotation(request.db(), quotation_id, location, user);
    request.db().commit();
    return web::Response::redirect(quotation_url(quotation_id));
  });
}

// Gives at most one payment. Method "cash" with 50000 yields one tender of 50000; "credit", a
// blank method (read as credit), or an amount that is blank, zero or negative yields an empty
// list.
std::vector<quotation_invoicing::Tender> posted_tenders(const web::Request& request) {
  const auto method = optional_text(request, "payment_method").value_or("credit");
  const auto amount = web::optional_form_int(request, "amount_paid").value_or(0);
  if (amount <= 0 || method == "credit") return {};
  return {{.payment_method = method, .amount = amount}};
}

web::Response invoice_submit(web::Request& request) {
  const auto user = open_screen(request, kEdit);
  auto& db = request.db();
  const auto quotation_id = web::path_int(request, "quotation_id");
  const auto tenders = posted_tenders(request);
  const auto branch = get_active_branch(db, request, user);
  // The branch id is dereferenced below, so a business without a branch is refused before any
  // invoicing starts.
  if (!branch) throw HttpError(400, "No branch configured for this business yet");
  return refused_with_400([&] {
    // A delivery note already made for this quotation is passed along with the invoice request;
    // without one the field stays empty.
    const auto note = delivery_note_for_quotation(db, user.business_id, quotation_id);
    const auto invoice_id =
        quotation_invoicing::invoice(db,
                                     {.quotation_id = quotation_id,
                                      .payments = tenders,
                                      .branch_id = branch->id,
                                      .delivery_note_id = note ? std::optional(note->id) : std::nullopt,
                                      .allow_below_margin = has_permission(db, user, kSellBelowMargin)},
                                     user);
    // Unlike the other actions, this one leads to the new invoice's page rather than back to the
    // quotation.
    db.commit();
    return web::Response::redirect(fmt::format("/sales/invoices/{}", invoice_id));
  });
}

// ---- Leads

json lead_json(const Lead& lead) {
  return {{"id", lead.id},
          {"customer_id", json_or_null(lead.customer_id)},
          {"date", lead.date},
          {"description", lead.description},
          {"estimated_value_text", format_money(lead.estimated_value)},
          {"source", json_text_or_null(lead.source)},
          {"followup_date", json_text_or_null(lead.followup_date)},
          {"status", lead.status},
          {"status_text", status_words(lead.status)}};
}

web::Response leads_page(web::Request& request) {
  const auto user = open_screen(request, kView);
  auto& db = request.db();
  auto rows = json::array();
  for (const auto& lead : business_leads(db, user.business_id)) rows.push_back(lead_json(lead));
  auto statuses = json::array();
  // The choices come from the same list that is_lead_status checks, so each status offered on the
  // page is one that update_lead_status accepts.
  for (const auto status : LEAD_STATUSES) statuses.push_back({{"value", status}, {"label", status_words(status)}});
  return templates()->render(request, "quotations/leads.html",
                             {{"title", "Leads"},
                              {"leads", std::move(rows)},
                              {"customers", choice_list(db, user, CUSTOMER_CHOICES)},
                              {"lead_statuses", std::move(statuses)},
                              {"can_create", has_permission(db, user, kCreate)},
                              {"can_edit", has_permission(db, user, kEdit)},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

// The form has no salesperson field here, so salesperson_id stays empty and create_lead enters the
// user. A blank estimated value counts as 0, and a negative one is refused by create_lead.
web::Response lead_submit(web::Request& request) {
  const auto user = open_screen(request, kCreate);
  LeadInput input{.customer_id = web::optional_form_int(request, "customer_id"),
                  .description = web::filled_form_text(request, "description"),
                  .estimated_value = web::optional_form_int(request, "estimated_value").value_or(0),
                  .source = optional_text(request, "source"),
                  .followup_date = form_date(request, "followup_date")};
  // create_lead stores the customer id unchecked, so it is verified here first.
  require_workflow_record(request.db(), user, CUSTOMER_CHOICES, input.customer_id);
  return refused_with_400([&] {
    (void)create_lead(request.db(), input, user);
    request.db().commit();
    return web::Response::redirect(std::string(kLeadsPage));
  });
}

// Neither the status text nor the lead's owner is checked here; update_lead_status does both and
// throws ValueError, which is why it runs inside refused_with_400.
web::Response lead_status_submit(web::Request& request) {
  const auto user = open_screen(request, kEdit);
  const auto lead_id = web::path_int(request, "lead_id");
  const auto status = web::filled_form_text(request, "lead_status");
  return refused_with_400([&] {
    (void)update_lead_status(request.db(), lead_id, status, user);
    request.db().commit();
    return web::Response::redirect(std::string(kLeadsPage));
  });
}

// The lead id from the path is checked against the user's business in log_activity, before the
// insert.
web::Response lead_activity_submit(web::Request& request) {
  const auto user = open_screen(request, kEdit);
  const auto lead_id = web::path_int(request, "lead_id");
  const auto activity_type = web::filled_form_text(request, "activity_type");
  const auto notes = optional_text(request, "notes");
  return refused_with_400([&] {
    (void)log_activity(request.db(), lead_id, activity_type, notes, user);
    request.db().commit();
    return web::Response::redirect(std::string(kLeadsPage));
  });
}

}  // namespace

std::vector<QuotationLineInput> parse_lines_json(const std::string& text) {
  // With exceptions switched off, malformed text gives a discarded value instead of a parser
  // exception, so it can be refused as a ValueError like all other bad input here.
  const auto parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) throw ValueError("lines_json is not JSON");
  if (!parsed.is_array()) throw ValueError("line items must be a JSON array");
  // The size is checked before any line is converted. An array of exactly MAX_QUOTATION_LINES
  // passes, and so does an empty one, which gives an empty list.
  if (parsed.size() > MAX_QUOTATION_LINES) {
    throw ValueError(fmt::format("a quotation holds at most {} lines", MAX_QUOTATION_LINES));
  }
  std::vector<QuotationLineInput> lines;
  lines.reserve(parsed.size());
  // Lines keep the order of the array, and the first bad one abandons the whole list.
  for (const auto& line : parsed) lines.push_back(line_input(line));
  return lines;
}

// Paths are relative to "/quotations". The names in braces must match those the handlers pass to
// path_int, "quotation_id" and "lead_id", and the detail path must agree with quotation_url, which
// builds the redirects.
web::Router router() {
  web::Router router;
  router.get("/", register_page);  // "/quotations" itself
  router.get("/new", quotation_form);
  router.post("/new", quotation_submit);
  router.get("/leads", leads_page);
  router.post("/leads", lead_submit);
  router.post("/leads/{lead_id:int}/status", lead_status_submit);
  router.post("/leads/{lead_id:int}/activities", lead_activity_submit);
  router.get("/{quotation_id:int}/pdf", pdf_download);
  router.post("/{quotation_id:int}/revise", revise_submit);
  router.post("/{quotation_id:int}/send", send_submit);
  router.post("/{quotation_id:int}/accept", accept_submit);
  router.post("/{quotation_id:int}/reject", reject_submit);
  router.post("/{quotation_id:int}/deliver", deliver_submit);
  router.post("/{quotation_id:int}/invoice", invoice_submit);
  router.get("/{quotation_id:int}", detail_page);
  return router;
}

}  // namespace tavrio::quotations
