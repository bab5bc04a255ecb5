/*
 * Serves the pages that void an invoice or record goods coming back. Both share one search page
 * model: a GET lists matching invoices and shows the chosen one with its lines, and a POST acts on
 * the invoice named in the path. Permission is checked first, then the invoice is looked up as the
 * user may see it, and only then is anything written. Successful work is committed here; a refused
 * post draws the same page again with its message. A return also stores its answer under the
 * form's key, so a repeated post finds the first result.
 */
#include "app/modules/sales/routes_adjustments.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/decimal.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/money.hpp"
#include "app/base/text.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/shell/replay_keys.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"
#include "app/modules/crm/view_models.hpp"
#include "app/modules/sales/after_sale.hpp"
#include "app/modules/sales/invoice_views.hpp"
#include "app/modules/sales/lookups.hpp"

namespace tavrio::sales {

namespace {

using nlohmann::json;

// Recording a return asks for the same permission as making a sale; voiding has one of its own.
constexpr const char* kCreate = "sales.create";
constexpr const char* kVoid = "sales.void";
// Part of the owner under which a return's answer is stored and looked up, so both must use the
// same value.
constexpr std::string_view kReplayReturn = "return";

// What the void and the return page show: the invoices found, the one chosen with its lines, and a refusal.
struct AdjustmentPage {
  std::string q{};
  std::optional<SalesInvoice> selected{};
  // Besides being shown, a message here makes the page answer with status 400 instead of 200.
  std::optional<std::string> error{};
};

// Builds the fields both templates share. The list is limited to the branches the user may see,
// and the path tells the template which of the two pages a picked invoice should open. Without a
// chosen invoice, selected is null and items an empty array, so both fields are present either
// way.
json page_json(web::Request& request, const User& user, const AdjustmentPage& page, const char* title,
               const char* path) {
  auto& db = request.db();
  const auto invoices = search_invoices(db, user.business_id, page.q, visible_branch_ids(db, request, user));
  return {{"title", title},
          {"pick_path", path},
          {"invoices", invoice_rows_json(invoices, customers_by_id(db, user.business_id, invoices))},
          {"q", page.q},
          {"selected", page.selected ? invoice_json(*page.selected) : json(nullptr)},
          {"items", page.selected ? invoice_items_json(invoice_items(db, page.selected->id)) : json::array()},
          {"error", json_text_or_null(page.error)},
          {"csrf_token", get_or_issue_csrf_token(request)}};
}

// No invoice_id in the query simply means nothing is chosen yet. A given id is looked up with the
// user and the branches visible to them, not by number alone.
std::optional<SalesInvoice> chosen_invoice(web::Request& request, const User& user) {
  const auto id = web::optional_query_int(request, "invoice_id");
  if (!id) return std::nullopt;
  auto& db = request.db();
  return get_invoice(db, *id, user, visible_branch_ids(db, request, user));
}

// The invoice as it stands now (after a void or a return written in this transaction).
SalesInvoice reread(db::Session& db, const SalesInvoice& invoice) {
  // Falls back to the copy already held if the row is not found, so the page still has an invoice
  // to show.
  return find_invoice(db, invoice.business_id, invoice.id).value_or(invoice);
}

// ---- Void

web::Response void_page(web::Request& request, const User& user, const AdjustmentPage& page) {
  return templates()->render(request, "sales/void.html", page_json(request, user, page, "Void an invoice", "/sales/void"),
                             page.error ? 400 : 200);
}

web::Response void_search(web::Request& request) {
  const auto user = require_permission(request, kVoid);
  return void_page(request, user, {.q = search_text(request, "q"), .selected = chosen_invoice(request, user)});
}

// Permission and visibility are settled before the form is handled. The checks on the invoice's
// state and the reason sit inside the first callback, so that their ValueErrors can be answered by
// the second one, which redraws the page with the message.
web::Response void_invoice(web::Request& request) {
  const auto user = require_permission(request, kVoid);
  const auto invoice = visible_invoice_or_404(request, user);
  const auto reason = trimmed(web::form_text(request, "reason"));
  return answer_form_post(
      request,
      [&] {
        if (invoice.voided_at) throw ValueError("This invoice is already voided.");
        if (reason.empty()) throw ValueError("A reason is required to void an invoice.");
        (void)void_sale(request.db(), invoice.id, reason, user);
        // Committed before the redirect, so the page it leads to reads the voided invoice.
        // Redirecting also means that reloading that page repeats a GET and not the void.
        request.db().commit();
        return web::Response::redirect(fmt::format("/sales/void?invoice_id={}", invoice.id));
      },
      [&](const std::string& error) {
        // Read again because the copy from the start of the request may no longer match the stored
        // row.
        return void_page(request, user, {.selected = reread(request.db(), invoice), .error = error});
      });
}

// ---- Return

constexpr std::string_view kNothingToReturn = "Select at least one line and a quantity to return.";

json return_json(const SalesReturn& sales_return) {
  return {{"id", sales_return.id},
          {"total_text", format_money(sales_return.total_amount)},
          {"refund_method", json_text_or_null(sales_return.refund_method)},
          {"restocked", sales_return.restocked},
          {"created_at", shown_time(sales_return.created_at)}};
}

// Adds to the shared fields the return just made, or null, and a new form key. The key is new for
// each drawing, so a later return from the page counts as a separate one, while a second post of
// the same drawing carries the same key.
web::Response return_page(web::Request& request, const User& user, const AdjustmentPage& page,
                          const std::optional<SalesReturn>& completed) {
  auto view = page_json(request, user, page, "Record a return", "/sales/returns");
  view["completed_return"] = completed ? return_json(*completed) : json(nullptr);
  view["idempotency_key"] = new_form_key();
  return templates()->render(request, "sales/return.html", std::move(view), page.error ? 400 : 200);
}

web::Response return_search(web::Request& request) {
  const auto user = require_permission(request, kCreate);
  return return_page(request, user, {.q = search_text(request, "q"), .selected = chosen_invoice(request, user)},
                     std::nullopt);
}

std::string line_field(const web::Request& request, const char* name, std::int64_t line_id) {
  return web::form_text(request, fmt::format("{}_{}", name, line_id));
}

// One return line for each invoice line with a quantity above 0 typed against it; a blank field or one that is no
// number leaves its line out. A line without a product comes back on the invoice only, never onto a shelf.
std::vector<ReturnItemInput> typed_return_lines(const web::Request& request,
                                                const std::vector<SalesInvoiceItem>& lines) {
  std::vector<ReturnItemInput> items;
  for (const auto& line : lines) {
    const auto quantity = Decimal::parse(trimmed(line_field(request, "quantity", line.id)));
    if (!quantity || *quantity <= Decimal()) continue;
    items.push_back({.invoice_item_id = line.id,
                     .product_id = line.product_id.value_or(0),
                     .quantity = *quantity,
                     .unit_price = line.unit_price,
                     .restock = line.product_id && line_field(request, "restock", line.id) == "on",
                     .condition = text_or_null(line_field(request, "condition", line.id))});
  }
  return items;
}

// Asking for the business as well as the id keeps a return of another business from being found.
// The reads go by position, so the column list and the indexes below must change together.
std::optional<SalesReturn> stored_return(db::Session& db, std::int64_t business_id, std::int64_t return_id) {
  auto row = db.query("SELECT id, business_id, branch_id, original_invoice_id, customer_id, refund_method, "
                      "total_amount, restocked, user_id, created_at FROM sales_returns WHERE id = ? AND business_id = ?",
                      return_id, business_id);
  if (!row.next()) return std::nullopt;
  return SalesReturn{.id = row.int64(0),
                     .business_id = row.int64(1),
                     .branch_id = row.optional_int64(2),
                     .original_invoice_id = row.int64(3),
                     .customer_id = row.optional_int64(4),
                     .refund_method = row.optional_text(5),
                     .total_amount = row.int64(6),
                     .restocked = row.boolean(7),
                     .user_id = row.optional_int64(8),
                     .created_at = row.text(9)};
}

// A repeated post of one drawing of the form shows the return the first one made, and makes no second one.
web::Response return_goods(web::Request& request) {
  const auto user = require_permission(request, kCreate);
  const auto invoice = visible_invoice_or_404(request, user);
  auto& db = request.db();
  const auto sent_method = web::first_value(request.form(), "refund_method");
  // Only a form that gives no method at all falls back to cash.
  const auto refund_method = sent_method.value_or("cash");
  const auto key = form_idempotency_key(request);
  const ReplayKey owner{.business_id = user.business_id, .user_id = user.id, .kind = kReplayReturn};
  // Looked up before the typed lines are read, so a repeat shows the first return even if its
  // fields have changed. A post without a key skips both this lookup and the storing below.
  if (key) {
    if (const auto stored = stored_answer(db, owner, *key); stored && stored->record_id) {
      return return_page(request, user, {.selected = invoice}, stored_return(db, user.business_id, *stored->record_id));
    }
  }
  const auto items = typed_return_lines(request, invoice_items(db, invoice.id));
  return answer_form_post(
      request,
      [&] {
        // Thrown inside the callback so that it is shown on the page like any other refusal.
        if (items.empty()) throw ValueError(std::string(kNothingToReturn));
        const auto sales_return = create_return(db, invoice.id, items, refund_method, user);
        // Stored in the same transaction as the return, so a key can't be remembered without its
        // return, nor the return kept without its key.
        if (key) store_answer(db, owner, *key, sales_return.id, json{{"returnId", sales_return.id}}.dump());
        db.commit();
        db.begin(db::TxMode::Read);  // the page that follows only reads
        // The invoice is read again after the commit, so the page shows it with the return taken
        // into account.
        return return_page(request, user, {.selected = reread(db, invoice)}, sales_return);
      },
      [&](const std::string& error) {
        return return_page(request, user, {.selected = reread(db, invoice), .error = error}, std::nullopt);
      });
}

}  // namespace

// Paths are relative to where the sales router is mounted. The :int part matches the invoice id
// that the POST handlers look up.
web::Router void_and_return_routes() {
  web::Router routes;
  routes.get("/void", void_search);
  routes.post("/void/{invoice_id:int}", void_invoice);
  routes.get("/returns", return_search);
  routes.post("/returns/{invoice_id:int}", return_goods);
  return routes;
}

}  // namespace tavrio::sales
