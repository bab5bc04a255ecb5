/*
 * Answers the customer screens with rendered templates or redirects. A handler takes the user,
 * finds the customer within the user's business and turns the records into JSON for a template; a
 * customer that is not found leads back to the list. The create and edit posts keep a fixed order:
 * permission, required fields, changes that need a further permission, the text checks, then the
 * write, the commit and a redirect. A form that fails the text checks is shown again with what was
 * posted, and nothing is written.
 */
#include "app/modules/crm/routes.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/money.hpp"
#include "app/base/payment_methods.hpp"
#include "app/base/status_words.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"
#include "app/modules/crm/balance.hpp"
#include "app/modules/crm/contact_routes.hpp"
#include "app/modules/crm/customers.hpp"
#include "app/modules/crm/phones.hpp"
#include "app/modules/crm/supplier_routes.hpp"
#include "app/modules/crm/timeline.hpp"
#include "app/modules/crm/view_models.hpp"

namespace tavrio::crm {

namespace {

using nlohmann::json;

constexpr const char* kCustomersUrl = "/crm/customers";
constexpr const char* kRowsUrl = "/crm/customers/rows";
constexpr const char* kCreate = "crm.create";
constexpr const char* kEdit = "crm.edit";
constexpr const char* kDeactivate = "crm.delete";
constexpr const char* kCreditLimits = "crm.manage_credit_limits";
constexpr const char* kPhoneAndNameRequired = "Phone and name are both required.";
// The customer page's statement covers this many days up to today unless asked otherwise.
constexpr std::chrono::days kStatementDays{90};
constexpr std::size_t kDetailTimelineEvents = 25;
constexpr std::size_t kTimelinePageEvents = 300;

std::string customer_url(std::int64_t id) { return fmt::format("{}/{}", kCustomersUrl, id); }

// ---- The customer list and its rows

json page_link(std::int64_t page) {
  // One page has two addresses with the same query: page 3 gives "/crm/customers?page=3" for the
  // whole page and "/crm/customers/rows?page=3" for the rows alone.
  const auto query = fmt::format("?page={}", page);
  return {{"href", kCustomersUrl + query}, {"rows_url", kRowsUrl + query}, {"page", page}};
}

// The list for the query's text (at most the search's cap, one page) or a page of every customer, with balances.
json customer_rows_context(web::Request& request, const User& user) {
  auto& db = request.db();
  // Trimming comes before the choice below, so a query of spaces only counts as no search and
  // shows the paged list.
  const auto q = trimmed(web::query_text(request, "q"));
  const bool paginated = q.empty();
  CustomerPage page;
  if (paginated) {
    page = customer_page(db, user.business_id, web::query_int(request, "page", 1));
  } else {
    // A search fills only the customers; the page number and the page total keep the defaults of
    // CustomerPage. The paginated flag is false then, so no previous or next link is built from
    // them.
    page.customers = search_customers(db, q, user.business_id);
  }
  std::vector<std::int64_t> ids;
  for (const auto& customer : page.customers) ids.push_back(customer.id);
  const auto balances = customer_balances(db, ids);
  auto rows = json::array();
  for (const auto& customer : page.customers) {
    const auto owed = balances.find(customer.id);
    // A customer without an entry in the result is shown with a balance of 0, so every row has
    // one.
    const Money balance = owed == balances.end() ? 0 : owed->second;
    rows.push_back({{"customer", customer_json(customer)}, {"balance", balance}, {"balance_text", format_money(balance)}});
  }
  // The links go by the page number that customer_page returned, not by the one in the query. On
  // page 1 of 3 previous is null and next is page 2; on page 3 of 3 previous is page 2 and next is
  // null.
  return {{"rows", std::move(rows)},
          {"q", q},
          {"searched", !paginated},
          {"page", page.page},
          {"total_pages", page.total_pages},
          {"paginated", paginated},
          {"previous", paginated && page.page > 1 ? page_link(page.page - 1) : json(nullptr)},
          {"next", paginated && page.page < page.total_pages ? page_link(page.page + 1) : json(nullptr)}};
}

web::Response crm_home(web::Request&) { return web::Response::redirect(kCustomersUrl); }

web::Response customer_list(web::Request& request) {
  const auto user = get_current_user(request);
  auto context = customer_rows_context(request, user);
  context["title"] = "Customers";
  // The flag only informs the template; customer_new_form and customer_new_submit demand the
  // permission themselves.
  context["can_create"] = has_permission(request.db(), user, kCreate);
  return templates()->render(request, "crm/customer_list.html", std::move(context));
}

// Shares its context with customer_list, so the rows fetched for a query or a page are those the
// whole page would show.
web::Response customer_rows(web::Request& request) {
  return templates()->render(request, "crm/_customer_rows.html", customer_rows_context(request, get_current_user(request)));
}

// ---- The customer form

// The fields of the customer form, in the form's order.
constexpr std::array kFormFields = {"phone", "name",    "customer_type", "contact_person", "alt_phone",
                                    "email", "address", "city",          "district",       "tin_number",
                                    "credit_limit", "payment_terms_days", "price_tier", "notes"};

// What the inputs show: the values as posted, the phone and the name trimmed.
json posted_fields(const web::Request& request) {
  auto fields = json::object();
  for (const auto* name : kFormFields) fields[name] = web::form_text(request, name);
  fields["phone"] = trimmed(fields["phone"].get<std::string>());
  fields["name"] = trimmed(fields["name"].get<std::string>());
  fields["is_active"] = web::form_checkbox(request, "is_active");
  return fields;
}

// Must give the same keys as posted_fields, since one template shows both. Absent values become
// empty text, while payment terms of 0 stay "0". The credit limit goes out as plain digits, not as
// formatted money, because customer_edit_submit reads it back as a number and takes any difference
// from the stored limit as a change.
json stored_fields(const Customer& customer) {
  return {{"phone", customer.phone.value_or("")},
          {"name", customer.business_name.value_or("")},
          {"customer_type", customer.customer_type},
          {"contact_person", customer.contact_person.value_or("")},
          {"alt_phone", customer.alt_phone.value_or("")},
          {"email", customer.email.value_or("")},
          {"address", customer.address.value_or("")},
          {"city", customer.city.value_or("")},
          {"district", customer.district.value_or("")},
          {"tin_number", customer.tin_number.value_or("")},
          {"credit_limit", std::to_string(customer.credit_limit)},
          {"payment_terms_days", customer.payment_terms_days ? std::to_string(*customer.payment_terms_days) : ""},
          {"price_tier", customer.price_tier.value_or("")},
          {"notes", customer.notes.value_or("")},
          {"is_active", customer.is_active}};
}

// The defaults describe a fresh form without error or warning. A customer present makes it an edit
// form, with its own title and action.
struct FormView {
  std::optional<Customer> customer{};  // the stored customer on edit
  json fields{};
  std::string error{};
  std::vector<Customer> duplicates{};
};

// Shared by first display, refusal and duplicate warning. The status is the caller's choice: a
// refusal passes 400, while the duplicate warning keeps 200.
web::Response customer_form(web::Request& request, const User& user, FormView view, int status = 200) {
  auto& db = request.db();
  auto duplicates = json::array();
  for (const auto& customer : view.duplicates) duplicates.push_back(customer_json(customer));
  // The field values become the top level of the template's context. A form field must not share a
  // name with the keys below, as update would overwrite it.
  auto context = std::move(view.fields);
  // Taken before the array is moved into the context, since the moved-from array can no longer
  // tell.
  const bool has_duplicates = !duplicates.empty();
  context.update(json{{"title", view.customer ? "Edit customer" : "New customer"},
                      {"customer", view.customer ? customer_json(*view.customer) : json(nullptr)},
                      {"editing", view.customer.has_value()},
                      {"action", view.customer ? customer_url(view.customer->id) + "/edit" : "/crm/customers/new"},
                      {"error", view.error.empty() ? json(nullptr) : json(view.error)},
                      {"duplicates", std::move(duplicates)},
                      {"has_duplicates", has_duplicates},
                      {"customer_types", customer_type_options(context.value("customer_type", ""))},
                      {"can_set_credit_limit", has_permission(db, user, kCreditLimits)},
                      {"can_deactivate", has_permission(db, user, kDeactivate)},
                      {"csrf_token", get_or_issue_csrf_token(request)}});
  return templates()->render(request, "crm/customer_form.html", std::move(context), status);
}

// The error the phone and the name give, or "" when both are fine.
std::string phone_and_name_error(const std::string& phone, const std::string& name) {
  // Tested first so that an empty phone gets the sentence about missing fields and phone_refusal
  // sees only a phone with something in it.
  if (phone.empty() || name.empty()) return kPhoneAndNameRequired;
  return phone_refusal(phone);
}

// The credit limit comes from the caller, which has already checked the user's right to it, so the
// amount checked is the amount written.
CustomerCreate customer_create_of(const web::Request& request, Money credit_limit) {
  const auto type = trimmed(web::form_text(request, "customer_type"));
  // The designated initialisers must keep the order in which CustomerCreate declares its members,
  // or the code does not compile.
  return {.phone = trimmed(web::form_text(request, "phone")),
          .name = trimmed(web::form_text(request, "name")),
          .customer_type = type.empty() ? std::string(CUSTOMER_TYPE_INDIVIDUAL) : type,
          .contact_person = text_or_null(web::form_text(request, "contact_person")),
          .alt_phone = text_or_null(web::form_text(request, "alt_phone")),
          .email = text_or_null(web::form_text(request, "email")),
          .address = text_or_null(web::form_text(request, "address")),
          .city = text_or_null(web::form_text(request, "city")),
          .district = text_or_null(web::form_text(request, "district")),
          .tin_number = text_or_null(web::form_text(request, "tin_number")),
          .credit_limit = credit_limit,
          .payment_terms_days = web::optional_form_int(request, "payment_terms_days"),
          .price_tier = text_or_null(web::form_text(request, "price_tier")),
          .notes = text_or_null(web::form_text(request, "notes"))};
}

// The phone and the name are required fields: missing or empty, the request is malformed (422); made of spaces only,
// the form says so itself.
void require_phone_and_name_fields(const web::Request& request) {
  (void)web::filled_form_text(request, "phone");
  (void)web::filled_form_text(request, "name");
}

// A form without a limit counts as 0, which creation treats as setting none. On edit it is a
// change if the stored limit was not 0: clearing 500 means going from 500 to 0 and needs the
// credit limit permission.
Money posted_credit_limit(const web::Request& request) {
  return web::optional_form_int(request, "credit_limit").value_or(0);
}

web::Response customer_new_form(web::Request& request) {
  const auto user = require_permission(request, kCreate);
  auto fields = json::object();
  for (const auto* name : kFormFields) fields[name] = "";
  fields["phone"] = web::query_text(request, "phone");
  fields["credit_limit"] = "0";
  fields["is_active"] = true;
  return customer_form(request, user, {.fields = std::move(fields)});
}

web::Response customer_new_submit(web::Request& request) {
  const auto user = require_permission(request, kCreate);
  auto& db = request.db();
  const auto credit_limit = posted_credit_limit(request);
  require_phone_and_name_fields(request);
  if (credit_limit != 0 && !has_permission(db, user, kCreditLimits)) {
    throw HttpError(403, "Setting a credit limit needs crm.manage_credit_limits");
  }
  const auto data = customer_create_of(request, credit_limit);
  if (const auto error = phone_and_name_error(data.phone, data.name); !error.empty()) {
    return customer_form(request, user, {.fields = posted_fields(request), .error = error}, 400);
  }
  // Any text in confirm_duplicate skips the search. Without it, possible matches bring the form
  // back with the posted values, nothing is saved, and the user has to post again with the
  // confirmation.
  if (trimmed(web::form_text(request, "confirm_duplicate")).empty()) {
    auto duplicates = find_possible_duplicates(db, user.business_id, data.phone, data.name);
    if (!duplicates.empty()) {
      return customer_form(request, user, {.fields = posted_fields(request), .duplicates = std::move(duplicates)});
    }
  }
  const auto customer = create_customer(db, data, user);
  // Committed before the redirect so that the customer page, a new request, can find the customer.
  db.commit();
  return web::Response::redirect(with_confirmation(customer_url(customer.id), "added"));
}

web::Response customer_edit_form(web::Request& request) {
  const auto user = require_permission(request, kEdit);
  const auto customer = find_customer(request.db(), user.business_id, web::path_int(request, "customer_id"));
  // The lookup is bound to the user's business, so another business's customer gives the same
  // redirect as an id that does not exist.
  if (!customer) return web::Response::redirect(kCustomersUrl);
  return customer_form(request, user, {.customer = customer, .fields = stored_fields(*customer)});
}

web::Response customer_edit_submit(web::Request& request) {
  const auto user = require_permission(request, kEdit);
  auto& db = request.db();
  const auto customer = find_customer(db, user.business_id, web::path_int(request, "customer_id"));
  if (!customer) return web::Response::redirect(kCustomersUrl);
  const auto credit_limit = posted_credit_limit(request);
  const auto is_active = web::form_checkbox(request, "is_active");
  require_phone_and_name_fields(request);
  // Only a difference asks for the permission, so a user without it can save the other fields as
  // long as the form sends the stored limit back unchanged.
  if (credit_limit != customer->credit_limit && !has_permission(db, user, kCreditLimits)) {
    throw HttpError(403, "Changing a credit limit needs crm.manage_credit_limits");
  }
  // Browsers leave an unticked box out of the post, so a form without is_active reads as switching
  // the customer off. The permission is needed in both directions, for bringing a customer back
  // too.
  if (is_active != customer->is_active && !has_permission(db, user, kDeactivate)) {
    throw HttpError(403, "Changing the active flag needs crm.delete");
  }
  // Unlike creation, an edit runs no search for duplicates.
  const auto data = customer_create_of(request, credit_limit);
  if (const auto error = phone_and_name_error(data.phone, data.name); !error.empty()) {
    return customer_form(request, user, {.customer = customer, .fields = posted_fields(request), .error = error}, 400);
  }
  (void)update_customer(db, customer->id, data, is_active, user);
  db.commit();
  return web::Response::redirect(with_confirmation(customer_url(customer->id), "saved"));
}

// ---- The customer page, its timeline and its notes

// The query's date, or the fallback when it is empty or not a date.
std::chrono::year_month_day query_date(const web::Request& request, const std::string& name,
                                       std::chrono::year_month_day fallback) {
  return parse_date(trimmed(web::query_text(request, name))).value_or(fallback);
}

// Money and the time of receipt leave as finished text, while sale_date goes out as it is. The
// payment status goes out twice, raw and in words. customer_detail takes the two lists out by the
// keys "invoices" and "payments".
json statement_json(const CustomerStatement& statement) {
  auto invoices = json::array();
  for (const auto& invoice : statement.invoices) {
    invoices.push_back({{"id", invoice.id},
                        {"invoice_number", json_text_or_null(invoice.invoice_number)},
                        {"link", fmt::format("/sales/invoices/{}", invoice.id)},
                        {"sale_date", invoice.sale_date},
                        {"total", format_money(invoice.total)},
                        {"amount_paid", format_money(invoice.amount_paid)},
                        {"balance_due", format_money(invoice.balance_due)},
                        {"payment_status", invoice.payment_status},
                        {"payment_status_text", status_words(invoice.payment_status)}});
  }
  auto payments = json::array();
  for (const auto& payment : statement.payments) {
    payments.push_back({{"id", payment.id},
                        {"payment_number", json_text_or_null(payment.payment_number)},
                        {"received_at", shown_time(payment.received_at)},
                        {"amount", format_money(payment.amount)},
                        {"payment_method", std::string(payment_method_label(payment.payment_method))},
                        {"reference", json_text_or_null(payment.reference)}});
  }
  return {{"invoices", std::move(invoices)}, {"payments", std::move(payments)}};
}

json notes_json(const std::vector<CustomerNote>& notes) {
  auto rows = json::array();
  for (const auto& note : notes) {
    rows.push_back({{"id", note.id}, {"note", note.note}, {"created_at", shown_time(note.created_at)}});
  }
  return rows;
}

web::Response customer_detail(web::Request& request) {
  const auto user = get_current_user(request);
  auto& db = request.db();
  const auto customer = find_customer(db, user.business_id, web::path_int(request, "customer_id"));
  if (!customer) return web::Response::redirect(kCustomersUrl);
  // Read once so that both ends of the default period rest on the same day, even if midnight
  // passes during the request.
  const auto today = local_today();
  // Going through sys_days allows subtracting days across months: on 30 June the 90 days lead back
  // to 1 April. A readable date in the query replaces the default.
  const auto date_from = query_date(request, "date_from", std::chrono::sys_days{today} - kStatementDays);
  const auto date_to = query_date(request, "date_to", today);
  auto statement = statement_json(customer_statement(db, customer->id, date_from, date_to));
  // Gets no dates, so the balance does not follow the period chosen for the statement.
  const auto balance = customer_balance(db, customer->id);
  return templates()->render(
      request, "crm/customer_detail.html",
      {{"title", customer->business_name.value_or("Customer")},
       {"customer", customer_json(*customer)},
       {"balance", balance},
       {"balance_text", format_money(balance)},
       {"invoices", std::move(statement["invoices"])},
       {"payments", std::move(statement["payments"])},
       {"notes", notes_json(customer_notes(db, user.business_id, customer->id))},
       {"timeline", timeline_json(customer_timeline(db, user.business_id, customer->id, kDetailTimelineEvents))},
       {"date_from", format_date(date_from)},
       {"date_to", format_date(date_to)},
       {"can_edit", has_permission(db, user, kEdit)},
       {"page_confirmation", record_confirmation(request, "customer")},
       {"csrf_token", get_or_issue_csrf_token(request)}});
}

web::Response customer_timeline_page(web::Request& request) {
  const auto user = get_current_user(request);
  auto& db = request.db();
  const auto customer = find_customer(db, user.business_id, web::path_int(request, "customer_id"));
  if (!customer) return web::Response::redirect(kCustomersUrl);
  return templates()->render(
      request, "crm/customer_timeline.html",
      {{"title", "Timeline of " + customer->business_name.value_or("the customer")},
       {"customer", customer_json(*customer)},
       {"timeline", timeline_json(customer_timeline(db, user.business_id, customer->id, kTimelinePageEvents))}});
}

// The page's own note form: a blank note, or a customer the business does not have, changes nothing.
web::Response customer_note_submit(web::Request& request) {
  const auto user = require_permission(request, kEdit);
  auto& db = request.db();
  const auto customer_id = web::path_int(request, "customer_id");
  const auto note = trimmed(web::filled_form_text(request, "note"));
  // The lookup also confirms that the id belongs to the user's business before add_customer_note
  // gets it.
  if (!note.empty() && find_customer(db, user.business_id, customer_id)) {
    (void)add_customer_note(db, customer_id, note, user);
    db.commit();
  }
  // Redirects in either case; for an unknown customer, customer_detail then sends the browser on
  // to the list.
  return web::Response::redirect(customer_url(customer_id));
}

}  // namespace

// The paths here are relative to "/crm", while kCustomersUrl and the redirects carry the prefix
// themselves, so the two must change together.
web::Router router() {
  web::Router router;
  router.get("/", crm_home);  // "/crm" itself
  router.get("/customers", customer_list);
  router.get("/customers/rows", customer_rows);
  router.get("/customers/new", customer_new_form);
  router.post("/customers/new", customer_new_submit);
  // The name in the braces must be the one the handlers pass to path_int, here customer_id.
  router.get("/customers/{customer_id:int}/edit", customer_edit_form);
  router.post("/customers/{customer_id:int}/edit", customer_edit_submit);
  router.get("/customers/{customer_id:int}/timeline", customer_timeline_page);
  router.get("/customers/{customer_id:int}", customer_detail);
  router.post("/customers/{customer_id:int}/notes", customer_note_submit);
  add_supplier_routes(router);
  add_contact_routes(router);
  return router;
}

}  // namespace tavrio::crm
