/*
 * Lists invoices and shows a single one, receives payments on it, reprints its receipt, and
 * handles requests to let a customer owe more than the credit limit. The handlers check a
 * permission first and then look records up within the user's business, before handing them to
 * small JSON builders for the templates. The two posts that store something commit by themselves
 * and answer with a redirect; the payment post also keeps its form key, so a repeat is recognised.
 * A credit request redirects to the override page for the same customer and amount, where its
 * state is shown.
 */
#include "app/modules/sales/routes_invoices.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/money.hpp"
#include "app/base/status_words.hpp"
#include "app/base/text.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/approvals/engine.hpp"
#include "app/core/organisation/branches.hpp"
#include "app/core/shell/replay_keys.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/crm/balance.hpp"
#include "app/modules/crm/customers.hpp"
#include "app/modules/crm/view_models.hpp"
#include "app/modules/sales/after_sale.hpp"
#include "app/modules/sales/invoice_views.hpp"
#include "app/modules/sales/lookups.hpp"
#include "app/modules/sales/services.hpp"

namespace tavrio::sales {

namespace {

using nlohmann::json;

constexpr const char* kView = "sales.view";
constexpr const char* kCreate = "sales.create";
constexpr const char* kVoid = "sales.void";
constexpr const char* kGrantCredit = "crm.manage_credit_limits";
constexpr std::string_view kReplayPayment = "payment";
// Drives the limit, the offset and the highest page alike. The list asks for one row more than
// this to learn whether another page follows.
constexpr std::int64_t kPageSize = 20;

// The business's invoices within the branches, newest sale first, whose number holds the text or whose customer's
// name, contact person or phone does (ignoring ASCII case, "%" and "_" plain characters); all for a blank text.
const std::string kListInvoices = fmt::format(
    "SELECT {} FROM sales_invoices WHERE business_id = ?1 "
    "AND (?2 IS NULL OR branch_id IN (SELECT value FROM json_each(?2))) "
    "AND (?3 = '' OR instr(lower(invoice_number), lower(?3)) > 0 OR customer_id IN ("
    "SELECT id FROM customers WHERE business_id = ?1 AND (instr(lower(business_name), lower(?3)) > 0 "
    "OR instr(lower(contact_person), lower(?3)) > 0 OR instr(lower(phone), lower(?3)) > 0))) "
    "ORDER BY sale_date DESC, id DESC LIMIT ?4 OFFSET ?5",
    INVOICE_COLUMNS);

// The tenders taken at the till with the invoice; payments received later reach it through allocations instead.
const std::string kTillPayments =
    fmt::format("SELECT {} FROM payments WHERE invoice_id = ? AND business_id = ? ORDER BY received_at, id",
                PAYMENT_COLUMNS);

// Filters by the invoice alone, not by business, so the caller must already have established that
// the user may see the invoice. `returns_json` reads the columns by position, so their order here
// is fixed by the numbers there.
constexpr std::string_view kInvoiceReturns =
    "SELECT id, return_number, refund_method, total_amount, restocked, created_at FROM sales_returns "
    "WHERE original_invoice_id = ? ORDER BY id";

// Serves as the link stored with the approval request and as the redirect after it. The amount
// goes in as a bare number, as in "/sales/credit-override?customer_id=7&amount=50000", because the
// page reads it back as an integer.
std::string credit_override_url(std::int64_t customer_id, Money amount) {
  return fmt::format("/sales/credit-override?customer_id={}&amount={}", customer_id, amount);
}

// The form `json_each` in the list query expects: ids 1 and 4 become "[1,4]". No value at all
// means no branch filter, by way of the query's "?2 IS NULL"; an empty list is different, as "[]"
// matches no invoice.
std::optional<std::string> branches_json(const BranchIds& ids) {
  return ids ? std::optional<std::string>(json(*ids).dump()) : std::nullopt;
}

// ---- The invoice list

std::string list_url(std::string_view q, std::int64_t page) {
  // The search text is encoded so that characters with a meaning in a query stay part of it: "A&B"
  // travels as "A%26B" and does not start a new parameter.
  return fmt::format("/sales/invoices?q={}&page={}", web::percent_encode(q), page);
}

web::Response invoice_list(web::Request& request) {
  const auto user = require_permission(request, kView);
  auto& db = request.db();
  const auto q = search_text(request, "q");
  // A page below 1 is the first; a page past the last one whose offset can be counted is that one (and empty).
  constexpr auto kLastPage = std::numeric_limits<std::int64_t>::max() / kPageSize;
  // The upper bound keeps the multiplication below from overflowing: with 20 rows a page it is
  // 461168601842738790, whose offset still fits in 64 bits. The lower bound keeps the offset from
  // going negative.
  const auto page = std::clamp<std::int64_t>(web::query_int(request, "page", 1), 1, kLastPage);
  const auto offset = (page - 1) * kPageSize;
  // Asks for 21 rows to show 20. The visible branches go in as a filter of the query itself, so
  // paging counts only invoices the user may see.
  auto invoices = db::rows_of<SalesInvoice>(db, invoice_from_row, kListInvoices, user.business_id,
                                            branches_json(visible_branch_ids(db, request, user)), trimmed(q),
                                            kPageSize + 1, offset);
  // 21 rows back mean another page, and the extra one is dropped before the customers are loaded;
  // exactly 20 rows mean this is the last page.
  const bool has_next = std::ssize(invoices) > kPageSize;
  if (has_next) invoices.pop_back();
  const auto customers = customers_by_id(db, user.business_id, invoices);
  // On page 1 the previous link names page 0, so `has_previous` is what tells whether it leads
  // anywhere; if followed, it would come back to page 1 through the clamp.
  return templates()->render(request, "sales/invoices.html",
                             {{"title", "Invoices"},
                              {"invoices", invoice_rows_json(invoices, customers)},
                              {"customers", customers},
                              {"q", q},
                              {"page", page},
                              {"has_previous", page > 1},
                              {"has_next", has_next},
                              {"previous_url", list_url(q, page - 1)},
                              {"next_url", list_url(q, page + 1)}});
}

// ---- One invoice

json payments_json(const std::vector<Payment>& payments) {
  // Voided payments stay in the list and are marked by `is_voided`, since the query does not leave
  // them out. Number, reference and time received may be missing and are then null.
  auto rows = json::array();
  for (const auto& payment : payments) {
    rows.push_back({{"id", payment.id},
                    {"payment_number", json_text_or_null(payment.payment_number)},
                    {"method", payment.payment_method},
                    {"method_label", std::string(payment_method_label(payment.payment_method))},
                    {"amount_text", format_money(payment.amount)},
                    {"fee_text", format_money(payment.transaction_fee)},
                    {"reference", json_text_or_null(payment.reference)},
                    {"received_at", payment.received_at ? json(shown_time(*payment.received_at))
                                                        : json(nullptr)},
                    {"is_voided", payment.voided_at.has_value()}});
  }
  return rows;
}

json returns_json(db::Session& db, std::int64_t invoice_id) {
  auto rows = json::array();
  auto row = db.query(kInvoiceReturns, invoice_id);
  // The numbers are the column positions in `kInvoiceReturns`; the return number and the refund
  // method may be null there.
  while (row.next()) {
    rows.push_back({{"id", row.int64(0)},
                    {"return_number", json_text_or_null(row.optional_text(1))},
                    {"refund_method", json_text_or_null(row.optional_text(2))},
                    {"total_text", format_money(row.int64(3))},
                    {"restocked", row.boolean(4)},
                    {"created_at", shown_time(row.text(5))}});
  }
  return rows;
}

json method_choices() {
  auto choices = json::array();
  for (const auto method : PAYMENT_METHODS) {
    choices.push_back({{"value", std::string(method)}, {"label", std::string(payment_method_label(method))}});
  }
  return choices;
}

// Null both for an invoice without a customer and for an id not found in the user's business, so
// the invoice page opens either way.
json optional_customer_json(db::Session& db, const User& user, const std::optional<std::int64_t>& customer_id) {
  const auto customer = customer_id ? crm::find_customer(db, user.business_id, *customer_id) : std::nullopt;
  if (!customer) return nullptr;
  auto shown = customer_json(db, *customer);
  shown["url"] = fmt::format("/crm/customers/{}", customer->id);
  // The text is made from the balance `customer_json` has just put in, so the number and its text
  // cannot differ.
  shown["balance_text"] = format_money(shown["balance"].get<Money>());
  return shown;
}

web::Response invoice_detail(web::Request& request) {
  const auto user = require_permission(request, kView);
  auto& db = request.db();
  // Must come first: the items and returns below are fetched by invoice id alone and rely on this
  // check.
  const auto invoice = visible_invoice_or_404(request, user);
  const auto items = invoice_items(db, invoice.id);
  const auto payments = db::rows_of<Payment>(db, payment_from_row, kTillPayments, invoice.id, user.business_id);
  Money total_fees = 0;
  // Sums the fees of the tenders taken with the invoice; payments received later are not in
  // `payments` and so not in this total. The checked addition guards against overflow.
  for (const auto& payment : payments) total_fees = checked_add(total_fees, payment.transaction_fee);
  const auto cashier = invoice.user_id ? load_user(db, *invoice.user_id) : std::nullopt;
  const auto branch = invoice.branch_id ? find_business_branch(db, user.business_id, *invoice.branch_id)
                                        : std::nullopt;
  // Taking a payment needs the same permission as a return, so this value is used for both. These
  // flags shape the page only; `receive_payment` checks the permission again when the form
  // arrives.
  const bool can_return = sales::has_permission(db, user, kCreate);
  // An invoice without a number is titled by its id, such as "Invoice 57". A payment is offered
  // only while something is still owed and the invoice is not voided.
  return templates()->render(
      request, "sales/invoice_detail.html",
      {{"title", "Invoice " + invoice.invoice_number.value_or(std::to_string(invoice.id))},
       {"invoice", invoice_json(invoice)},
       {"items", invoice_items_json(items)},
       {"payments", payments_json(payments)},
       {"customer", optional_customer_json(db, user, invoice.customer_id)},
       {"cashier", cashier ? json{{"id", cashier->id}, {"name", cashier->display_name()}} : json(nullptr)},
       {"branch", branch ? json{{"id", branch->id}, {"branch_name", branch->branch_name}} : json(nullptr)},
       {"returns", returns_json(db, invoice.id)},
       {"vat_rate_label", receipt_vat_rate_label(items)},
       {"can_void", sales::has_permission(db, user, kVoid)},
       {"can_return", can_return},
       {"can_take_payment", can_return && invoice.balance_due > 0 && !invoice.voided_at},
       {"total_fees", total_fees},
       {"total_fees_text", format_money(total_fees)},
       {"payment_methods", method_choices()},
       {"idempotency_key", new_form_key()},
       {"csrf_token", get_or_issue_csrf_token(request)}});
}

// A repeated post of one drawing of the form lands on the invoice page, with nothing received twice.
web::Response receive_payment(web::Request& request) {
  const auto user = require_permission(request, kCreate);
  auto& db = request.db();
  const auto invoice = find_invoice(db, user.business_id, web::path_int(request, "invoice_id"));
  if (!invoice) throw HttpError(404, "Invoice not found");
  // The required fields are read before the replay lookup, so a repeat with a missing amount or
  // method is refused as malformed and not answered with the redirect.
  const auto amount = web::required_form_int(request, "amount");
  const auto method = web::required_form_text(request, "payment_method");
  const auto reference = text_or_null(web::form_text(request, "reference"));
  const auto key = form_idempotency_key(request);
  const ReplayKey owner{.business_id = user.business_id, .user_id = user.id, .kind = kReplayPayment};
  // Made in advance because a recognised repeat and a first success end in the same redirect.
  const auto answer = web::Response::redirect(invoice_url(invoice->id));
  // Has to stand before the payment is received, as this is what stops a second receipt of the
  // same form. A post without a key skips the check and is received as a new payment.
  if (key && stored_answer(db, owner, *key)) return answer;
  // The payment is booked to the branch the user is working in, which may differ from the
  // invoice's own; the invoice's branch is the fallback, and 0 stands in when neither is known.
  const auto active = default_branch(db, request, user);
  return refused_with_400([&] {
    // Names this invoice as the only one to be paid, and passes the invoice's customer as it
    // stands, which may be none.
    const auto payment = receive_customer_payment(db,
                                                  {.customer_id = invoice->customer_id,
                                                   .amount = amount,
                                                   .method = method,
                                                   .branch_id = active ? active->id : invoice->branch_id.value_or(0),
                                                   .invoice_ids = {invoice->id},
                                                   .reference = reference},
                                                  user);
    // Stored in the same transaction as the payment, so the two are kept or lost together. A
    // refusal leaves this function before both lines, so no key is kept for it and the same form
    // can be sent again.
    if (key) store_answer(db, owner, *key, payment.id, json{{"paymentId", payment.id}}.dump());
    db.commit();
    return answer;
  });
}

// The reprint writes nothing: the request's write transaction ends before the printer is asked, so that a slow
// printer holds no other till's writes.
web::Response reprint_receipt(web::Request& request) {
  const auto user = require_permission(request, kCreate);
  // Read before the rollback and held by value, so the receipt can be printed once the transaction
  // is gone.
  const auto invoice = visible_invoice_or_404(request, user);
  auto& db = request.db();
  // Safe to end this way only while nothing above it writes; a change made earlier in the handler
  // would be thrown away here.
  db.rollback();
  auto answer = json::object();
  add_print_answer(answer, print_receipt_for_this_till(db, request, user, invoice));
  return web::Response::json(answer);
}

// ---- Credit overrides

crm::Customer customer_or_404(db::Session& db, const User& user, std::int64_t customer_id) {
  // An id belonging to another business gives the same 404 as an unknown one, so the page does not
  // reveal that it exists.
  auto customer = crm::find_customer(db, user.business_id, customer_id);
  if (!customer) throw HttpError(404, "Unknown customer");
  return *customer;
}

// Turns a missing parameter into a validation error that names it, where `optional_query_int`
// alone would only give an empty value.
std::int64_t required_query_int(const web::Request& request, const std::string& name) {
  const auto value = web::optional_query_int(request, name);
  if (!value) throw RequestValidationError({{"query", name, "field required"}});
  return *value;
}

// Null when the customer has no request yet. Approved and consumed are separate flags because
// approval and the use of it are separate facts, and the page is told both. A request without an
// amount is shown as 0.
json request_json(const std::optional<approvals::ApprovalRequest>& latest) {
  if (!latest) return nullptr;
  return {{"id", latest->id},
          {"status", latest->status},
          {"status_text", status_words(latest->status)},
          {"is_pending", latest->is_open()},
          {"is_approved", latest->status == "approved"},
          {"is_consumed", approvals::is_consumed(*latest)},
          {"amount_text", format_money(latest->amount.value_or(0))},
          {"requested_at", shown_time(latest->requested_at)},
          {"rejection_reason", json_text_or_null(latest->rejection_reason)}};
}

web::Response credit_override_page(web::Request& request) {
  const auto user = require_permission(request, kCreate);
  auto& db = request.db();
  const auto customer = customer_or_404(db, user, required_query_int(request, "customer_id"));
  // A negative amount in the link counts as 0, so the page still opens and the exposure does not
  // fall below the balance. The post is stricter and refuses anything that is not positive.
  const auto amount = std::max<Money>(0, web::query_int(request, "amount", 0));
  const auto shown = customer_json(db, customer);
  const auto balance = shown["balance"].get<Money>();
  // What the customer would owe in all: a balance of 120000 and an amount of 50000 give 170000,
  // the figure to hold against the credit limit.
  const auto exposure = checked_add(balance, amount);
  // The latest request is found by customer alone, so it may be for another amount than the one in
  // the link; its own `amount_text` says which.
  return templates()->render(request, "sales/credit_override.html",
                             {{"title", "Credit override"},
                              {"customer", shown},
                              {"balance", balance},
                              {"balance_text", format_money(balance)},
                              {"credit_limit_text", format_money(customer.credit_limit)},
                              {"amount", amount},
                              {"amount_text", format_money(amount)},
                              {"exposure", exposure},
                              {"exposure_text", format_money(exposure)},
                              {"latest", request_json(approvals::latest_request(db, CREDIT_OVERRIDE_ENTITY,
                                                                                customer.id))},
                              {"can_grant", sales::has_permission(db, user, kGrantCredit)},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

// The business name, else the contact person, else the phone, else "customer #{id}".
std::string customer_display_name(db::Session& db, const crm::Customer& customer) {
  const auto name = customer_json(db, customer)["name"].get<std::string>();
  return name.empty() ? fmt::format("customer #{}", customer.id) : name;
}

web::Response request_credit_override(web::Request& request) {
  const auto user = require_permission(request, kCreate);
  auto& db = request.db();
  const auto customer = customer_or_404(db, user, web::required_form_int(request, "customer_id"));
  const auto amount = web::required_form_int(request, "amount");
  // Trimmed before the test below, so a reason made of spaces counts as none.
  const auto reason = trimmed(web::required_form_text(request, "reason"));
  if (amount <= 0) throw HttpError(400, "The credit amount must be positive");
  if (reason.empty()) throw HttpError(400, "A reason is required");
  // Approval is asked for the whole debt and not just for the new credit: with 120000 owed and
  // 50000 requested, the request carries 170000. The 50000 itself is kept in the context beside
  // the reason.
  const auto exposure = checked_add(crm::customer_balance(db, customer.id), amount);
  const approvals::RequestDetails details{
      .title = fmt::format("Credit override — {} — would owe UGX {} (limit UGX {})", customer_display_name(db, customer),
                           format_money(exposure), format_money(customer.credit_limit)),
      .link = credit_override_url(customer.id, amount),
      .context_json = json{{"requested_credit", amount}, {"reason", reason}}.dump()};
  // A value means a request was opened and now waits for its approvers. No value means that no
  // rule covers credit overrides, and the user's own permission decides.
  const auto opened = approvals::request_approval(db, CREDIT_OVERRIDE_ENTITY, customer.id, exposure, user, details);
  if (!opened) {
    // Without the granting permission the handler throws before the commit, so no request remains.
    // With it, the override is recorded as approved at once, for the same exposure and with the
    // same details.
    if (!sales::has_permission(db, user, kGrantCredit)) {
      throw HttpError(403,
                      "No approval rule covers credit overrides; ask someone with crm.manage_credit_limits to grant "
                      "it, or configure a rule under Approvals.");
    }
    (void)approvals::record_auto_approved(db, CREDIT_OVERRIDE_ENTITY, customer.id, exposure, user, details);
  }
  // Reached by both the waiting and the approved request, and needed before the redirect, since
  // the page it leads to looks the request up again.
  db.commit();
  // The link was filled in above, so it can be dereferenced without a test.
  return web::Response::redirect(*details.link);
}

}  // namespace

// The `invoice_id` in the three patterns is the name the payment handler asks `path_int` for, so
// renaming it here means renaming it there. Both credit override routes share one path, which
// `credit_override_url` also spells out in full.
web::Router invoice_routes() {
  web::Router routes;
  routes.get("/invoices", invoice_list);
  routes.get("/credit-override", credit_override_page);
  routes.post("/credit-override", request_credit_override);
  routes.post("/invoices/{invoice_id:int}/payments", receive_payment);
  routes.get("/invoices/{invoice_id:int}", invoice_detail);
  routes.post("/receipt/{invoice_id:int}/print", reprint_receipt);
  return routes;
}

}  // namespace tavrio::sales
