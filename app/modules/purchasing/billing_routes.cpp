/*
 * Serves the billing side of purchasing: entering a supplier's bill against a goods receipt,
 * resolving a dispute, paying open bills and showing the three-way match. Each handler begins with
 * open_screen and a permission constant, then looks records up under the user's business. The
 * forms keep their fields in small structs of typed text, so one page function serves both the
 * first opening and a refused post, which shows the typed values again with status 400. Handlers
 * that write call db.commit() after the write and before they redirect. The JSON builders at the
 * end shape bills and match results for the templates.
 */
#include "app/modules/purchasing/billing_routes.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/number_text.hpp"
#include "app/base/payment_methods.hpp"
#include "app/base/status_words.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/access/security.hpp"
#include "app/core/approvals/engine.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"
#include "app/modules/purchasing/payments.hpp"
#include "app/modules/purchasing/screen_support.hpp"

namespace tavrio::purchasing {

namespace {

using nlohmann::json;

constexpr std::string_view kOutstandingPage = "/purchasing/payments/outstanding";
constexpr std::string_view kNoBilledLine = "Enter at least one billed line.";
constexpr std::string_view kNoPayment = "Enter a payment amount and select at least one invoice.";

// asked_payment reads this query parameter and opens the payments form with the bill already
// chosen, so the name must stay the same in both places.
std::string pay_invoice_url(std::int64_t invoice_id) {
  return fmt::format("/purchasing/payments?invoice_id={}", invoice_id);
}

// A bill with something still due that no dispute holds back.
bool can_be_paid(const SupplierInvoice& invoice) {
  // The same rule decides whether a bill gets a pay link and whether the form ticks it. A disputed
  // bill with 50,000 due fails it, and so does an undisputed bill with 0 due.
  return invoice.balance_due > 0 && invoice.status != INVOICE_DISPUTED;
}

// An unset instant becomes JSON null and not an empty string, so that a template can tell that it
// never happened.
json shown_or_null(const std::optional<std::string>& instant) {
  return instant ? json(shown_time(*instant)) : json(nullptr);
}

// ---- The supplier-invoice form

// What the form shows in its fields: what was typed, or on first opening the receipt's own figures.
struct InvoiceFormValues {
  // All fields stay as raw text, so a refused form can show again exactly what was typed, even
  // where it is not a number or a date.
  std::string supplier_ref{};
  std::string invoice_date{};
  std::string due_date{};
  std::string vat_amount{};
  std::map<std::int64_t, std::pair<std::string, std::string>> lines{};  // receipt line → quantity, unit cost
};

// Seeds every line with what the receipt says and leaves the reference, dates and VAT blank. A
// unit cost of 5000 becomes "5000", plain digits without separators, because the field is posted
// back and parsed.
InvoiceFormValues receipt_figures(const std::vector<GoodsReceivedItem>& items) {
  InvoiceFormValues values{};
  for (const auto& item : items) {
    values.lines[item.id] = {_trim_decimal(item.quantity_received), std::to_string(item.unit_cost)};
  }
  return values;
}

// Walks the receipt's own lines and not the posted field names. Fields for other lines are
// therefore ignored, and every line passed in gets an entry, blank or not, which billed_lines
// depends on.
InvoiceFormValues typed_figures(const web::Request& request, const std::vector<GoodsReceivedItem>& items) {
  InvoiceFormValues values{.supplier_ref = web::form_text(request, "supplier_ref"),
                           .invoice_date = web::form_text(request, "invoice_date"),
                           .due_date = web::form_text(request, "due_date"),
                           .vat_amount = web::form_text(request, "vat_amount")};
  for (const auto& item : items) {
    values.lines[item.id] = {field(request, "quantity", item.id), field(request, "unit_cost", item.id)};
  }
  return values;
}

// Draws the form for the first opening and for a refused post. The presence of an error is what
// tells the two apart: it sets the status to 400 and skips the search for an existing bill.
web::Response invoice_form_page(web::Request& request, const Screen& screen, const GoodsReceivedNote& receipt,
                                const std::vector<GoodsReceivedItem>& items, const InvoiceFormValues& values,
                                const std::optional<std::string>& error) {
  auto& db = request.db();
  const auto products = _products_by_id(db, screen.user.business_id, product_ids(items));
  auto rows = json::array();
  for (const auto& item : items) {
    auto row = receipt_item_json(item, products);
    // A line without typed values gets blank fields, so the page can still be drawn when the map
    // does not cover it.
    const auto typed = values.lines.find(item.id);
    row["billed_quantity"] = typed == values.lines.end() ? "" : typed->second.first;
    row["billed_unit_cost"] = typed == values.lines.end() ? "" : typed->second.second;
    rows.push_back(std::move(row));
  }
  // Looked up only when there is no error. A redrawn form therefore gets null for "existing", even
  // if the receipt already has a bill.
  const auto invoices = error ? std::vector<SupplierInvoice>{} : receipt_invoices(db, receipt.id);
  return templates()->render(request, "purchasing/invoice_form.html",
                             {{"title", "Supplier invoice for " + receipt.label()},
                              {"grn", receipt_json(receipt)},
                              {"items", rows},
                              {"products_by_id", products},
                              {"supplier", supplier_json(db, receipt.supplier_id)},
                              {"existing", invoices.empty() ? json(nullptr) : invoice_json(invoices.front())},
                              {"supplier_ref", values.supplier_ref},
                              {"invoice_date", values.invoice_date},
                              {"due_date", values.due_date},
                              {"vat_amount", values.vat_amount},
                              {"today", format_date(local_today())},
                              {"error", json_text_or_null(error)},
                              {"csrf_token", get_or_issue_csrf_token(request)}},
                             error ? 400 : 200);
}

// Starts from the receipt's figures, so a bill that agrees with the delivery needs no changes to
// its lines.
web::Response invoice_form(web::Request& request) {
  const auto screen = open_screen(request, kReceive);
  const auto receipt = _grn_or_404(request, screen.user);
  const auto items = receipt_items(request.db(), receipt.id);
  return invoice_form_page(request, screen, receipt, items, receipt_figures(items), std::nullopt);
}

std::optional<std::chrono::year_month_day> typed_date(std::string_view text) {
  return parse_date(trimmed(text));
}

// The receipt lines billed on the form: both fields filled and a quantity above 0.
std::vector<SupplierInvoiceLineInput> billed_lines(const InvoiceFormValues& values,
                                                   const std::vector<GoodsReceivedItem>& items) {
  std::vector<SupplierInvoiceLineInput> lines{};
  for (const auto& item : items) {
    // at() throws for a missing id, so the values must come from a function that made an entry for
    // each of these items, as typed_figures does.
    const auto& [quantity_text, cost_text] = values.lines.at(item.id);
    // A blank field leaves the line out and does not refuse the form, which lets a bill cover only
    // part of a receipt.
    if (trimmed(quantity_text).empty() || trimmed(cost_text).empty()) continue;
    const auto quantity = Decimal::parse(trimmed(quantity_text));
    // With costs filled in and quantities of 10, 0 and blank on three lines, only the first is
    // billed: the blank one was passed over above and the 0 is passed over here.
    if (!quantity || *quantity <= Decimal()) continue;
    // typed_money returns an optional, and dereferencing it relies on the blank cost having been
    // skipped above. Moving that test below this point would break the assumption.
    lines.push_back({.product_id = item.product_id,
                     .quantity = *quantity,
                     .unit_cost = *typed_money(cost_text, "Enter unit costs in whole shillings.")});
  }
  return lines;
}

// Takes the typed values before the guarded part begins, because both lambdas need them: the first
// to record the bill, the second to show the form again with its message.
web::Response invoice_submit(web::Request& request) {
  const auto screen = open_screen(request, kReceive);
  auto& db = request.db();
  const auto receipt = _grn_or_404(request, screen.user);
  const auto values = typed_figures(request, receipt_items(db, receipt.id));
  return answer_form_post(
      request,
      [&] {
        const auto lines = billed_lines(values, receipt_items(db, receipt.id));
        // Every line may have been skipped without an error, so an empty list is refused here
        // before anything is recorded.
        if (lines.empty()) throw ValueError(std::string(kNoBilledLine));
        (void)record_supplier_invoice(
            db, receipt.id, text_or_null(values.supplier_ref),
            {.invoice_date = typed_date(values.invoice_date),
             .due_date = typed_date(values.due_date),
             .lines = lines,
             .vat_amount = typed_money(values.vat_amount, "Enter the VAT in whole shillings.")},
            screen.user);
        // Runs only once the bill has been recorded without an exception. The redirect that
        // follows means that reloading the next page does not post the bill again.
        db.commit();
        return web::Response::redirect(receipt_url(receipt.id));
      },
      [&](const std::string& error) {
        // Passes the typed values and not the receipt's figures, so the user's corrections are not
        // lost when the form comes back.
        return invoice_form_page(request, screen, receipt, receipt_items(db, receipt.id), values, error);
      });
}

// ---- Disputes

web::Response resolve_dispute_submit(web::Request& request) {
  // Asks for the approval permission, where entering a bill asks for the receiving one.
  const auto screen = open_screen(request, kApprove);
  auto& db = request.db();
  // The search takes the user's business id, so a bill outside that business gets the same 404 as
  // one that does not exist.
  const auto invoice = find_supplier_invoice(db, screen.user.business_id, web::path_int(request, "invoice_id"));
  if (!invoice) throw HttpError(404, "Supplier invoice not found");
  const auto note = web::filled_form_text(request, "note");
  return refused_with_400([&] {
    try {
      (void)resolve_dispute(db, invoice->id, note, screen.user);
    } catch (const approvals::ApprovalForbidden& refusal) {
      // Restates the approval engine's refusal as a ValueError with its message kept, so that it
      // leaves this block as the same kind of error as refused input.
      throw ValueError(refusal.what());
    }
    db.commit();
    return web::Response::redirect(invoice->grn_id ? receipt_url(*invoice->grn_id) : std::string(kOutstandingPage));
  });
}

// ---- Payments

json outstanding_json(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> supplier_id) {
  // Without a supplier there is nothing to list, so the answer is an empty array and no query is
  // run.
  if (!supplier_id) return json::array();
  return invoices_json(outstanding_invoices(db, business_id, *supplier_id));
}

// Built from the shared table of payment methods, so a method added there appears on the form with
// no change here. If the chosen text matches no entry, no option is marked as selected.
json method_choices(std::string_view chosen) {
  auto methods = json::array();
  for (const auto& [method, role] : PAYMENT_METHOD_ACCOUNTS) {
    methods.push_back({{"value", method}, {"label", payment_method_label(method)}, {"selected", method == chosen}});
  }
  return methods;
}

// The payments page, with the supplier's open invoices when one is chosen and those to settle ticked.
struct PaymentFormValues {
  // The amount stays as text for the same reason as on the bill form. "cash" is preselected on a
  // first opening, and payment_submit falls back to the same word when the field is blank, so the
  // two defaults should change together.
  std::optional<std::int64_t> supplier_id{};
  std::string amount{};
  std::string method = "cash";
  std::vector<std::int64_t> ticked{};
};

json outstanding_ticked(db::Session& db, std::int64_t business_id, const PaymentFormValues& values) {
  auto invoices = outstanding_json(db, business_id, values.supplier_id);
  for (auto& invoice : invoices) {
    // Ticks only mark bills already in the supplier's open list. A ticked id that is not in that
    // list has no effect on the page.
    invoice["ticked"] = std::ranges::find(values.ticked, invoice["id"].get<std::int64_t>()) != values.ticked.end();
  }
  return invoices;
}

// "Paid SPAY-2026-0001: UGX 1,200,000 to Kampala Cement by Bank." for the payment just recorded.
json payment_confirmation(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> payment_id) {
  // The id comes from the "paid" query parameter, which anyone can edit in the address bar, so the
  // query also filters on the business. Without a parameter or a matching row the page simply
  // shows no confirmation.
  if (!payment_id) return nullptr;
  auto row = db.query("SELECT p.payment_number, p.amount, p.payment_method, s.company_name FROM supplier_payments p "
                      "JOIN suppliers s ON s.id = p.supplier_id WHERE p.id = ? AND p.business_id = ?",
                      *payment_id, business_id);
  if (!row.next()) return nullptr;
  return fmt::format("Paid {}: UGX {} to {} by {}.", row.optional_text(0).value_or(""), format_money(row.int64(1)),
                     row.text(3), payment_method_label(row.text(2)));
}

// Serves the first opening, the return after a payment and a refused post; only the last passes an
// error and so gets status 400.
web::Response payments_page(web::Request& request, const Screen& screen, const PaymentFormValues& values,
                            const std::optional<std::string>& error) {
  auto& db = request.db();
  auto suppliers = _suppliers(db, screen.user.business_id);
  // No supplier is compared as id 0, which matches none as long as real ids are not 0. The other
  // readers of supplier_id here also treat 0 as no choice.
  for (auto& supplier : suppliers) supplier["selected"] = supplier["id"] == json(values.supplier_id.value_or(0));
  return templates()->render(
      request, "purchasing/payments.html",
      {{"title", "Supplier payments"},
       {"suppliers", suppliers},
       {"outstanding", outstanding_ticked(db, screen.user.business_id, values)},
       {"confirmation", payment_confirmation(db, screen.user.business_id, web::optional_query_int(request, "paid"))},
       {"supplier_id", json_or_null(values.supplier_id)},
       {"amount", values.amount},
       {"methods", method_choices(values.method)},
       {"error", json_text_or_null(error)},
       {"csrf_token", get_or_issue_csrf_token(request)}},
      error ? 400 : 200);
}

// The form opened from a bill ("?invoice_id="): its supplier chosen, the bill ticked and its balance as the amount;
// from a supplier's page ("?supplier_id="): that supplier chosen.
PaymentFormValues asked_payment(db::Session& db, std::int64_t business_id, const web::Request& request) {
  PaymentFormValues values{};
  // A bill id takes precedence: this branch returns before supplier_id is read, so an address with
  // both follows the bill's own supplier.
  if (const auto invoice_id = web::optional_query_int(request, "invoice_id")) {
    const auto invoice = find_supplier_invoice(db, business_id, *invoice_id);
    if (!invoice) throw HttpError(404, "Supplier invoice not found");
    values.supplier_id = invoice->supplier_id;
    // A settled or disputed bill still selects its supplier but is not ticked and fills in no
    // amount. A payable one with 350,000 due gives "350000", the whole balance as plain digits,
    // which the user may lower.
    if (can_be_paid(*invoice)) {
      values.ticked = {invoice->id};
      values.amount = std::to_string(invoice->balance_due);
    }
    return values;
  }
  const auto supplier_id = web::optional_query_int(request, "supplier_id");
  // An id of 0 is treated as no supplier and opens the blank form, while any other id must belong
  // to the business or the answer is 404.
  if (supplier_id && *supplier_id != 0) {
    if (!is_business_supplier(db, business_id, *supplier_id)) throw HttpError(404, "Supplier not found");
    values.supplier_id = supplier_id;
  }
  return values;
}

web::Response payments_form(web::Request& request) {
  const auto screen = open_screen(request, kPaySuppliers);
  return payments_page(request, screen, asked_payment(request.db(), screen.user.business_id, request), std::nullopt);
}

// A chosen supplier: empty or 0 means none.
std::optional<std::int64_t> chosen(std::optional<std::int64_t> supplier_id) {
  return supplier_id.value_or(0) == 0 ? std::nullopt : supplier_id;
}

// Renders only the list of open bills, for the supplier given in the query. It uses
// outstanding_json directly, so these bills carry no "ticked" key, unlike those on the full page.
web::Response outstanding_fragment(web::Request& request) {
  const auto screen = open_screen(request, kPaySuppliers);
  const auto supplier_id = chosen(web::optional_query_int(request, "supplier_id"));
  return templates()->render(
      request, "purchasing/_outstanding_invoices.html",
      {{"outstanding", outstanding_json(request.db(), screen.user.business_id, supplier_id)},
       {"supplier_id", json_or_null(supplier_id)}});
}

// Collects the repeated "invoice_ids" values in the order posted, without removing duplicates. No
// ticks give an empty list, which payment_submit refuses later with a message.
std::vector<std::int64_t> ticked_invoices(const web::Request& request) {
  std::vector<std::int64_t> ids{};
  for (const auto& value : web::form_values(request, "invoice_ids")) {
    const auto id = parse_int64(trimmed(value));
    // The values are ids and not something a user types, so a bad one rejects the whole request
    // and does not lead back to the form.
    if (!id) throw RequestValidationError({{"body", "invoice_ids", "not a whole number"}});
    ids.push_back(*id);
  }
  return ids;
}

// Checks run from the request's shape to its meaning: ids that are not numbers, then a supplier
// outside the business, then an unreadable amount, then missing input. Only the last two draw the
// form again, and pay_supplier is not reached until all have passed.
web::Response payment_submit(web::Request& request) {
  const auto screen = open_screen(request, kPaySuppliers);
  auto& db = request.db();
  const PaymentFormValues values{.supplier_id = chosen(web::optional_form_int(request, "supplier_id")),
                           .amount = web::form_text(request, "amount"),
                           .method = text_or_null(web::form_text(request, "method")).value_or("cash"),
                           .ticked = ticked_invoices(request)};
  if (values.supplier_id && !is_business_supplier(db, screen.user.business_id, *values.supplier_id)) {
    throw HttpError(404, "Supplier not found");
  }
  const auto amount = parse_int64(trimmed(values.amount));
  // Separates unreadable from blank. Typing "abc" gets the message about whole shillings, while a
  // blank amount passes on to the next check and gets the general one.
  if (!trimmed(values.amount).empty() && !amount) {
    return payments_page(request, screen, values, "Enter the amount in whole shillings.");
  }
  const auto& invoice_ids = values.ticked;
  // value_or(0) lets one comparison catch blank, 0 and negative amounts. The payment code below
  // dereferences both the supplier and the amount without testing them, so this check must stay
  // ahead of it.
  if (!values.supplier_id || amount.value_or(0) <= 0 || invoice_ids.empty()) {
    return payments_page(request, screen, values, std::string(kNoPayment));
  }
  return answer_form_post(
      request,
      [&] {
        return refused_with_400([&] {
          const auto payment =
              pay_supplier(db, *values.supplier_id, *amount, values.method, invoice_ids, screen.user);
          // The payment has to be stored before the redirect, because the next page looks it up by
          // the "paid" id to build its confirmation.
          db.commit();
          return web::Response::redirect(fmt::format("/purchasing/payments?paid={}", payment.id));
        });
      },
      [&](const std::string& error) { return payments_page(request, screen, values, error); });
}

// ---- The match

// The business's orders that have a receipt, by id.
std::map<std::int64_t, PurchaseOrder> received_orders(db::Session& db, std::int64_t business_id) {
  std::map<std::int64_t, PurchaseOrder> orders{};
  // The numbered parameter ?1 stands in both conditions, so the business id is bound once and
  // limits the orders as well as the receipts. Receipts without an order are left out of the inner
  // list.
  auto row = db.query(PURCHASE_ORDER_COLUMNS +
                          "WHERE business_id = ?1 AND id IN (SELECT po_id FROM goods_received_notes "
                          "WHERE business_id = ?1 AND po_id IS NOT NULL)",
                      business_id);
  while (row.next()) {
    auto order = purchase_order_from_row(row);
    // The key is copied before the order is moved from, since a pair builds its first member
    // first.
    orders.emplace(order.id, std::move(order));
  }
  return orders;
}

// Filters the matched orders before gathering products, so names are looked up only for the lines
// that will be shown.
web::Response match_page(web::Request& request) {
  const auto screen = open_screen(request, kCreate);
  auto& db = request.db();
  // Defaults to true, so opening the report plainly lists only the orders that do not match; the
  // parameter has to be turned off to see the rest.
  const bool only_discrepancies = web::query_bool(request, "only_discrepancies", true);
  auto matched = received_orders_matched(db, screen.user.business_id);
  std::erase_if(matched, [&](const MatchResult& result) { return only_discrepancies && result.matched; });
  std::ranges::reverse(matched);  // highest order id first
  // A set, because the same product can stand on many lines; one lookup then serves the whole
  // report.
  std::set<std::int64_t> products{};
  for (const auto& result : matched) {
    for (const auto& line : result.lines) products.insert(line.product_id);
  }
  const auto products_by_id = _products_by_id(db, screen.user.business_id, products);
  const auto by_id = suppliers_by_id(_suppliers(db, screen.user.business_id));
  const auto orders = received_orders(db, screen.user.business_id);
  auto results = json::array();
  for (const auto& result : matched) {
    // at() throws for an order missing from the map, so received_orders must cover every order
    // that the match returns. orders_json works on lists, hence the list of one and the at(0) that
    // unwraps it.
    results.push_back({{"po", orders_json({orders.at(result.po_id)}, by_id).at(0)},
                       {"match", match_json(result, products_by_id)}});
  }
  return templates()->render(request, "purchasing/match_report.html",
                             {{"title", "Three-way match"},
                              {"results", results},
                              {"suppliers_by_id", by_id},
                              {"only_discrepancies", only_discrepancies}});
}

}  // namespace

// Money goes out as formatted text; the balance also goes out as a number, so a page can compute
// or compare with it. Values that do not apply become null: a withholding tax of 0, the receipt
// link of a bill without a receipt, and the pay link of a bill that can_be_paid turns down.
// outstanding_ticked reads "id" back as an integer, so it must stay a number.
json invoice_json(const SupplierInvoice& invoice) {
  return {{"id", invoice.id},
          {"invoice_number", invoice.label()},
          {"supplier_invoice_ref", json_text_or_null(invoice.supplier_invoice_ref)},
          {"grn_id", json_or_null(invoice.grn_id)},
          {"grn_url", invoice.grn_id ? json(receipt_url(*invoice.grn_id)) : json(nullptr)},
          {"subtotal_text", format_money(invoice.subtotal)},
          {"vat_amount_text", format_money(invoice.vat_amount)},
          {"withholding_tax_text",
           invoice.withholding_tax != 0 ? json(format_money(invoice.withholding_tax)) : json(nullptr)},
          {"total_text", format_money(invoice.total)},
          {"amount_paid_text", format_money(invoice.amount_paid)},
          {"balance_due", invoice.balance_due},
          {"balance_due_text", format_money(invoice.balance_due)},
          {"invoice_date", json_text_or_null(invoice.invoice_date)},
          {"due_date", json_text_or_null(invoice.due_date)},
          {"status", invoice.status},
          {"status_text", status_words(invoice.status)},
          {"is_disputed", invoice.status == INVOICE_DISPUTED},
          {"dispute_reason", json_text_or_null(invoice.dispute_reason)},
          {"disputed_at", shown_or_null(invoice.disputed_at)},
          {"resolved_at", shown_or_null(invoice.resolved_at)},
          {"price_variance_text", format_money(invoice.price_variance)},
          {"quantity_variance_text", format_money(invoice.quantity_variance)},
          {"tax_variance_text", format_money(invoice.tax_variance)},
          {"resolve_url", fmt::format("/purchasing/invoices/{}/resolve-dispute", invoice.id)},
          {"pay_url", can_be_paid(invoice) ? json(pay_invoice_url(invoice.id)) : json(nullptr)}};
}

// Keeps the order of the input and gives an empty array, not null, when there are no bills, so a
// template can loop over it in either case.
json invoices_json(const std::vector<SupplierInvoice>& invoices) {
  auto list = json::array();
  for (const auto& invoice : invoices) list.push_back(invoice_json(invoice));
  return list;
}

// Takes the discrepancy flags as the match set them and compares no quantities or values itself. A
// line is flagged when either kind is present, so a line with the right quantity but a different
// value still stands out.
json match_json(const MatchResult& result, const json& products) {
  auto lines = json::array();
  for (const auto& line : result.lines) {
    // JSON object keys are strings, so the id is turned into text for the search. A product that
    // is not found is shown by number, for example "product #17", and its line stays in the
    // report.
    const auto product = products.find(std::to_string(line.product_id));
    lines.push_back({{"po_item_id", line.po_item_id},
                     {"product_name", product != products.end() ? (*product)["product_name"]
                                                                : json(fmt::format("product #{}", line.product_id))},
                     {"quantity_ordered", _trim_decimal(line.quantity_ordered)},
                     {"quantity_received", _trim_decimal(line.quantity_received)},
                     {"quantity_billed", _trim_decimal(line.quantity_billed)},
                     {"value_ordered_text", format_money(line.value_ordered)},
                     {"value_received_text", format_money(line.value_received)},
                     {"value_billed_text", format_money(line.value_billed)},
                     {"quantity_discrepancy", line.quantity_discrepancy},
                     {"value_discrepancy", line.value_discrepancy},
                     {"flagged", line.quantity_discrepancy || line.value_discrepancy}});
  }
  return {{"po_id", result.po_id}, {"matched", result.matched}, {"lines", lines}};
}

// The paths leave out "/purchasing", which the links and redirects in this code include, so the
// router has to be mounted under that prefix. The names in braces are what handlers look up, such
// as "invoice_id" in resolve_dispute_submit, so renaming one means changing both.
void add_billing_routes(web::Router& router) {
  router.post("/invoices/{invoice_id:int}/resolve-dispute", resolve_dispute_submit);
  router.get("/grns/{grn_id:int}/invoice", invoice_form);
  router.post("/grns/{grn_id:int}/invoice", invoice_submit);
  router.get("/payments", payments_form);
  router.post("/payments", payment_submit);
  router.get("/payments/outstanding", outstanding_fragment);
  router.get("/match", match_page);
}

}  // namespace tavrio::purchasing
