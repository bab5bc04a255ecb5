/*
 * Serves the purchasing screens: orders and their approval, receiving with or without an order,
 * and landed costs. Each handler checks a permission first, then looks up records within the
 * user's own business and hands the work to the purchasing services. Handlers that write run the
 * service call inside refused_with_400 and commit there themselves, just before answering, so a
 * call that throws never reaches the commit. The two line-building pages post JSON and get JSON
 * back with the address to go to; the other posts are forms answered with a redirect. The router
 * at the end ties paths to handlers and lets the billing screens add theirs.
 */
#include "app/modules/purchasing/routes.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/money.hpp"
#include "app/base/number_text.hpp"
#include "app/base/status_words.hpp"
#include "app/base/text.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/approvals/engine.hpp"
#include "app/core/organisation/branch_context.hpp"
#include "app/core/organisation/branches.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/purchasing/billing_routes.hpp"
#include "app/modules/purchasing/landed_cost.hpp"
#include "app/modules/purchasing/orders.hpp"
#include "app/modules/purchasing/receipts.hpp"
#include "app/modules/purchasing/screen_support.hpp"
#include "app/web/json_fields.hpp"

namespace tavrio::purchasing {

namespace {

using nlohmann::json;

// The list is sorted newest first, so this cap cuts off the oldest matches; narrower filters bring
// them into view.
constexpr std::int64_t kOrderListLimit = 200;
constexpr std::int64_t kSearchLimit = 15;
// Shared by landed_rows, which numbers the rows of the receiving page, and landed_charges, which
// reads the fields back by the same numbers. Both have to run over the same range.
constexpr int kLandedRows = 3;
// Where a rejection sends the user. It repeats the path under which router registers
// approvals_page, so the two must change together.
constexpr std::string_view kApprovalsPage = "/purchasing/approvals";

// The user's own branch when it exists, else the head office, else the lowest id.
std::optional<Branch> _default_branch(db::Session& db, const User& user) {
  const auto branches = business_branches(db, user.business_id);
  // min_element on an empty list would return the end iterator, which must not be dereferenced
  // below.
  if (branches.empty()) return std::nullopt;
  if (user.branch_id) {
    const auto own = std::ranges::find(branches, *user.branch_id, &Branch::id);
    // A branch set on the user but absent from the business's list falls through to the choice
    // below.
    if (own != branches.end()) return *own;
  }
  // false sorts before true, so the negated flag puts a head office first and the id settles ties.
  // Branch 2 gives (true, 2) and head office 5 gives (false, 5), so 5 wins; without a head office
  // it would be 2.
  return *std::ranges::min_element(branches, {}, [](const Branch& branch) {
    return std::pair(!branch.is_head_office, branch.id);
  });
}

json branch_json(const Branch& branch) {
  return {{"id", branch.id}, {"branch_name", branch.branch_name}, {"branch_code", branch.branch_code}};
}

json _branches(db::Session& db, const User& user) {
  auto list = json::array();
  for (const auto& branch : business_branches(db, user.business_id)) list.push_back(branch_json(branch));
  return list;
}

// The service's permission refusal as the screens answer it.
template <class Work>
web::Response permission_as_403(Work&& work) {
  try {
    // Only ApprovalForbidden is turned into a 403 here; whatever else the work throws passes
    // through unchanged.
    return work();
  } catch (const approvals::ApprovalForbidden& refusal) {
    throw HttpError(403, refusal.what());
  }
}

// ---- View models


web::Response purchasing_home(web::Request& request) {
  (void)require_permission(request, kCreate);
  // The section has no page of its own; the order list stands in for it.
  return web::Response::redirect("/purchasing/orders");
}

// Each filter can be switched off by its value, an empty status or a null for the others, so one
// statement serves every combination. The numbered placeholders let a value be tested and compared
// while being bound once. Both date bounds are inclusive.
std::vector<PurchaseOrder> filtered_orders(db::Session& db, std::int64_t business_id, const std::string& status,
                                           std::optional<std::int64_t> supplier_id,
                                           const std::optional<std::string>& date_from,
                                           const std::optional<std::string>& date_to) {
  std::vector<PurchaseOrder> orders{};
  auto row = db.query(PURCHASE_ORDER_COLUMNS +
                          "WHERE business_id = ?1 AND (?2 = '' OR status = ?2) AND (?3 IS NULL OR supplier_id = ?3) "
                          "AND (?4 IS NULL OR order_date >= ?4) AND (?5 IS NULL OR order_date <= ?5) "
                          "ORDER BY order_date DESC, id DESC LIMIT ?6",
                      business_id, status, supplier_id, date_from, date_to, kOrderListLimit);
  while (row.next()) orders.push_back(purchase_order_from_row(row));
  return orders;
}

// A date bound of the order list: blank is none; anything but an ISO date is malformed.
std::optional<std::string> date_bound(const web::Request& request, const std::string& name) {
  const auto text = trimmed(web::query_text(request, name));
  if (text.empty()) return std::nullopt;
  const auto date = _parse_date(text);
  if (!date) throw RequestValidationError({{"query", name, "not a valid date"}});
  return date;
}

web::Response order_list(web::Request& request) {
  const auto screen = open_screen(request, kCreate);
  auto& db = request.db();
  const auto status = trimmed(web::query_text(request, "status_filter"));
  auto supplier_id = web::optional_query_int(request, "supplier_id");
  // An explicit 0 is treated as no supplier filter; left in place it would be compared with
  // supplier_id in the query. An absent value is not equal to 0 and stays empty anyway.
  if (supplier_id == 0) supplier_id.reset();
  const auto date_from = date_bound(request, "date_from");
  const auto date_to = date_bound(request, "date_to");
  // Loaded once for two uses: the choices of the filter and the lookup from an order's supplier id
  // to its supplier.
  const auto suppliers = _suppliers(db, screen.user.business_id);
  const auto by_id = suppliers_by_id(suppliers);
  auto statuses = json::array();
  // A status outside this list is not refused. It goes to the query as typed and simply leaves no
  // choice marked.
  for (const auto choice : ORDER_STATUSES)
    statuses.push_back({{"value", choice}, {"label", order_status_words(choice)}, {"selected", choice == status}});
  // Marked on a copy, so the selected flag stays out of the plain supplier list. Without a filter
  // the ids are compared with 0.
  auto supplier_choices = suppliers;
  for (auto& supplier : supplier_choices) supplier["selected"] = supplier["id"] == json(supplier_id.value_or(0));
  return templates()->render(
      request, "purchasing/orders_list.html",
      {{"title", "Purchase orders"},
       {"orders", orders_json(filtered_orders(db, screen.user.business_id, status, supplier_id, date_from, date_to),
                              by_id)},
       {"suppliers_by_id", by_id},
       {"suppliers", supplier_choices},
       {"status_filter", status},
       {"supplier_id", json_or_null(supplier_id)},
       {"date_from", json_text_or_null(date_from)},
       {"date_to", json_text_or_null(date_to)},
       {"statuses", statuses},
       {"can_pay", screen._has_permission(kPaySuppliers)}});
}

// Page model shared by the new order form and the form for receiving without an order; only the
// title and template differ. The branch is the one to preselect, and is null for a business
// without branches.
json line_builder_page(web::Request& request, const User& user, const char* title) {
  auto& db = request.db();
  const auto branch = _default_branch(db, user);
  return {{"title", title},
          {"suppliers", _suppliers(db, user.business_id)},
          {"branch", branch ? branch_json(*branch) : json(nullptr)},
          {"branches", _branches(db, user)},
          {"csrf_token", get_or_issue_csrf_token(request)}};
}

web::Response order_new_form(web::Request& request) {
  const auto screen = open_screen(request, kCreate);
  return templates()->render(request, "purchasing/order_form.html",
                             line_builder_page(request, screen.user, "New purchase order"));
}

// ---- The JSON bodies of the two line-building pages

const json& body_object(const json& body) {
  // Checked before any field is read, so an array or a bare value is reported as a wrong body and
  // not as a missing field.
  if (!body.is_object()) throw RequestValidationError({{"body", "json", "the body is not an object"}});
  return body;
}

// Checks only the shape: a list whose entries are all objects. An empty list passes, and the
// handlers refuse it with their own message. The result refers into the body, so the body must
// outlive it.
const json& body_lines(const json& body) {
  const auto lines = body.find("lines");
  if (lines == body.end() || !lines->is_array()) throw RequestValidationError({{"json", "lines", "not a list"}});
  for (const auto& line : *lines) {
    if (!line.is_object()) throw RequestValidationError({{"json", "lines", "a line is not an object"}});
  }
  return *lines;
}

// A decimal number of the body (a JSON number, or a numeric text); null or missing gives the fallback when there
// is one, else the body is malformed.
std::optional<Decimal> json_decimal(const json& object, const char* field, bool required) {
  // With required set, the result is never empty, which is what lets the callers dereference it
  // directly. Without it, an empty result means the field was missing or null; a present but
  // unusable value throws in both cases.
  const auto found = object.find(field);
  if (found == object.end() || found->is_null()) {
    if (required) throw RequestValidationError({{"json", field, "field required"}});
    return std::nullopt;
  }
  std::optional<Decimal> value{};
  // A JSON number is parsed from its written text, so 0.1 becomes the decimal 0.1 and not the
  // nearest binary fraction carried into the arithmetic.
  if (found->is_number()) value = Decimal::parse(found->dump());
  if (found->is_string()) value = Decimal::parse(found->get<std::string>());
  // Booleans, lists, objects and texts that do not parse all leave the value empty and end here.
  if (!value) throw RequestValidationError({{"json", field, "not a valid decimal number"}});
  return value;
}

std::optional<std::string> json_optional_text(const json& object, const char* field) {
  const auto found = object.find(field);
  if (found == object.end() || found->is_null()) return std::nullopt;
  // A number or boolean is refused, not converted: a batch number has to be sent as "12", not as
  // 12.
  if (!found->is_string()) throw RequestValidationError({{"json", field, "not a text"}});
  return text_or_null(found->get<std::string>());
}

std::optional<std::string> json_optional_date(const json& object, const char* field) {
  const auto text = json_optional_text(object, field);
  // Blank text counts as no date; only text that is there but does not parse is malformed.
  if (!text) return std::nullopt;
  const auto date = _parse_date(*text);
  if (!date) throw RequestValidationError({{"json", field, "not a valid date"}});
  return date;
}

// The posted supplier and branch must be the business's: any other is answered as not found.
void require_own_supplier_and_branch(db::Session& db, const User& user, std::int64_t supplier_id,
                                     std::int64_t branch_id) {
  // An id that does not exist and one belonging to another business get the same answer, so the
  // reply does not reveal which it was.
  if (!is_business_supplier(db, user.business_id, supplier_id)) throw HttpError(404, "Supplier not found");
  if (!find_business_branch(db, user.business_id, branch_id)) throw HttpError(404, "Branch not found");
}

// Every product of the lines must be the business's.
void require_own_products(db::Session& db, const User& user, const std::set<std::int64_t>& ids) {
  // The ids are a set and the products are keyed by id, so comparing sizes is enough: asking for 4
  // and 9 and finding only 4 gives 1 against 2. Repeating a product on several lines does no harm,
  // since it counts once.
  if (_products_by_id(db, user.business_id, ids).size() != ids.size()) throw HttpError(404, "Product not found");
}

// The posted order after its types are checked. Nothing here shows that the ids belong to the
// user's business; the handler checks that separately.
struct CreatePoRequest {
  std::int64_t supplier_id = 0;
  std::int64_t branch_id = 0;
  std::optional<std::string> expected_date{};
  std::vector<PoLineInput> lines{};
};

CreatePoRequest create_po_request(const json& body) {
  body_object(body);
  CreatePoRequest parsed{.supplier_id = web::json_int(body, "supplier_id"),
                         .branch_id = web::json_int(body, "branch_id"),
                         .expected_date = json_optional_date(body, "expected_date"),
                         .lines = {}};
  // The quantity is required, so dereferencing it is sound. An omitted vat_rate stays empty
  // instead of becoming 0, which lets create_purchase_order tell a rate not given from a rate of
  // zero.
  for (const auto& line : body_lines(body)) {
    parsed.lines.push_back({.product_id = web::json_int(line, "product_id"),
                            .quantity_ordered = *json_decimal(line, "quantity_ordered", true),
                            .unit_cost = web::json_int(line, "unit_cost"),
                            .vat_rate = json_decimal(line, "vat_rate", false)});
  }
  return parsed;
}

// The checks go from form to substance: a malformed body, no lines, foreign supplier or branch,
// foreign products, and last the service's own rules. The service is thus never called with ids of
// another business.
web::Response order_new_submit(web::Request& request) {
  const auto screen = open_screen(request, kCreate);
  const auto asked = create_po_request(request.json());
  if (asked.lines.empty()) throw HttpError(400, "Add at least one line");
  auto& db = request.db();
  require_own_supplier_and_branch(db, screen.user, asked.supplier_id, asked.branch_id);
  require_own_products(db, screen.user, product_ids(asked.lines));
  return refused_with_400([&] {
    const auto order = create_purchase_order(db, asked.supplier_id, asked.branch_id, asked.lines, screen.user);
    // create_purchase_order is not passed a date, so it is set on the new row here. It has to
    // happen before the commit, so that the order and its date are saved together or not at all.
    if (asked.expected_date) {
      db.execute("UPDATE purchase_orders SET expected_date = ? WHERE id = ?", *asked.expected_date, order.id);
    }
    db.commit();
    // The page posts JSON from a script, so it gets the address to open as data instead of a
    // redirect.
    return web::Response::json({{"poId", order.id}, {"redirectUrl", order_url(order.id)}});
  });
}

web::Response product_search(web::Request& request) {
  const auto screen = open_screen(request, kCreate);
  const auto text = trimmed(web::query_text(request, "q"));
  auto products = json::array();
  // A blank search answers with an empty list without querying, since a pattern without text would
  // match every product with a name.
  if (text.empty()) return web::Response::json({{"products", products}});
  auto& db = request.db();
  // One pattern is compared with the name, the SKU, the product's own barcode and its extra
  // barcodes. EXISTS keeps a product with several matching extra barcodes to a single row, where a
  // join would repeat it and use up the limit. The ESCAPE clause lets a typed % or _ be matched
  // literally.
  auto row = db.query(
      "SELECT p.id, p.product_name, p.sku, p.barcode, p.cost_price FROM products p WHERE p.business_id = ?1 "
      "AND (p.product_name LIKE ?2 ESCAPE '\\' OR p.sku LIKE ?2 ESCAPE '\\' OR p.barcode LIKE ?2 ESCAPE '\\' "
      "OR EXISTS (SELECT 1 FROM product_barcodes b WHERE b.product_id = p.id AND b.barcode LIKE ?2 ESCAPE '\\')) "
      "ORDER BY p.product_name, p.id LIMIT ?3",
      screen.user.business_id, like_contains_pattern(text), kSearchLimit);
  while (row.next()) {
    const auto id = row.int64(0);
    // avgCost is the product's stored cost price, while lastCost is looked up separately for each
    // row and is null when there is none. That is one more lookup per product found, at most
    // kSearchLimit of them.
    products.push_back({{"id", id},
                        {"name", row.text(1)},
                        {"sku", json_text_or_null(row.optional_text(2))},
                        {"barcode", json_text_or_null(row.optional_text(3))},
                        {"avgCost", row.int64(4)},
                        {"lastCost", json_or_null(last_purchase_cost(db, screen.user.business_id, id))}});
  }
  return web::Response::json({{"products", products}});
}

// Gathers all that hangs on one order: lines, receipts, invoices, the three-way match and the
// latest approval request. It only reads; the permission flags tell the template which actions to
// offer, and each action checks its permission again when posted.
web::Response order_detail(web::Request& request) {
  const auto screen = open_screen(request, kCreate);
  auto& db = request.db();
  const auto order = _po_or_404(request, screen.user);
  const auto items = order_items(db, order.id);
  const auto products = _products_by_id(db, screen.user.business_id, product_ids(items));
  auto item_rows = json::array();
  for (const auto& item : items) item_rows.push_back(item_json(item, products));
  auto receipts = json::array();
  for (const auto& receipt : order_receipts(db, order.id)) receipts.push_back(receipt_json(receipt));
  // An order can have no approval request at all; the template then gets null in its place.
  const auto approval = approvals::latest_request(db, screen.user.business_id, PURCHASE_ORDER_ENTITY, order.id);
  // The match is not run for an order without lines, which gets null instead. An order counts as
  // not received when no receipt exists for it, whatever its lines say.
  return templates()->render(
      request, "purchasing/order_detail.html",
      {{"title", "Purchase order " + order.label()},
       {"po", order_json(order)},
       {"items", item_rows},
       {"products_by_id", products},
       {"supplier", supplier_json(db, order.supplier_id)},
       {"grns", receipts},
       {"invoices", invoices_json(order_invoices(db, order.id))},
       {"match_result", items.empty() ? json(nullptr) : match_json(three_way_match(db, order.id), products)},
       {"nothing_received", receipts.empty()},
       {"page_confirmation", confirmation_of(request, "approved", "Approved. The order can now be received.")},
       {"approval_request", approval ? json{{"id", approval->id},
                                            {"status", approval->status},
                                            {"status_text", status_words(approval->status)},
                                            {"is_open", approval->is_open()}}
                                     : json(nullptr)},
       {"can_approve", screen._has_permission(kApprove)},
       {"can_receive", screen._has_permission(kReceive)},
       {"csrf_token", get_or_issue_csrf_token(request)}});
}

web::Response approvals_page(web::Request& request) {
  const auto screen = open_screen(request, kApprove);
  auto& db = request.db();
  const auto by_id = suppliers_by_id(_suppliers(db, screen.user.business_id));
  // Sorted oldest first, the reverse of the order list, so that what has waited longest comes on
  // top. There is no limit, so no waiting order is left out.
  const auto orders =
      db::rows_of<PurchaseOrder>(db, purchase_order_from_row,
                                 PURCHASE_ORDER_COLUMNS + "WHERE business_id = ? AND status = 'pending_approval' "
                                                          "ORDER BY order_date, id",
                                 screen.user.business_id);
  return templates()->render(request, "purchasing/approvals.html",
                             {{"title", "Purchase orders to approve"},
                              {"orders", orders_json(orders, by_id)},
                              {"suppliers_by_id", by_id},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

web::Response order_approve(web::Request& request) {
  const auto screen = open_screen(request, kApprove);
  // Looked up with the user before the service is called, so that an order the user may not see
  // ends in a 404 and not in an approval.
  const auto order = _po_or_404(request, screen.user);
  // Two kinds of refusal get two answers. The inner wrapper turns the service's ordinary refusals
  // into a 400, and the outer one turns an ApprovalForbidden that gets past it into a 403.
  return permission_as_403([&] {
    return refused_with_400([&] {
      (void)approve_po(request.db(), order.id, screen.user);
      request.db().commit();
      // The word "approved" must match the one order_detail passes to confirmation_of, or the
      // confirmation would not appear.
      return web::Response::redirect(with_confirmation(order_url(order.id), "approved"));
    });
  });
}

web::Response order_reject(web::Request& request) {
  const auto screen = open_screen(request, kApprove);
  const auto order = _po_or_404(request, screen.user);
  // Read before the service is called, so a problem with the form field is raised outside both
  // wrappers.
  const auto reason = trimmed(web::filled_form_text(request, "reason"));
  return permission_as_403([&] {
    return refused_with_400([&] {
      (void)reject_po(request.db(), order.id, reason, screen.user);
      request.db().commit();
      // Goes back to the list of waiting orders, not to the rejected order, so the next one can be
      // dealt with.
      return web::Response::redirect(std::string(kApprovalsPage));
    });
  });
}

// ---- Receiving against an order

json receive_lines(db::Session& db, const User& user, const std::vector<PurchaseOrderItem>& items) {
  const auto products = _products_by_id(db, user.business_id, product_ids(items));
  auto lines = json::array();
  for (const auto& item : items) {
    // The products are a JSON object, whose keys are texts, so the id has to be turned into text
    // for the lookup.
    const auto product = products.find(std::to_string(item.product_id));
    // What is still to come. An over-received line would go below zero, such as 10 ordered and 12
    // received giving -2, and is shown as 0.
    const auto outstanding = item.quantity_ordered - item.quantity_received;
    lines.push_back({{"item", item_json(item, products)},
                     {"product", product != products.end() ? *product : json(nullptr)},
                     {"outstanding", _trim_decimal(std::max(outstanding, Decimal()))},
                     {"avg_cost", product != products.end() ? (*product)["cost_price"] : json(0)}});
  }
  return lines;
}

// The blank charge rows of the receiving page. Each row carries its number n, counted from 1,
// which landed_charges expects at the end of the field names, as in landed_kind_1.
json landed_rows() {
  auto rows = json::array();
  auto kinds = json::array();
  for (const auto kind : KINDS) kinds.push_back(kind);
  auto methods = json::array();
  // "value" is preselected here and is also what landed_charges falls back to when no method
  // arrives; the two should stay the same.
  for (const auto method : METHODS) methods.push_back({{"value", method}, {"selected", method == "value"}});
  for (int n = 1; n <= kLandedRows; ++n) rows.push_back({{"n", n}, {"kinds", kinds}, {"methods", methods}});
  return rows;
}

// Draws the page both for a first visit and after a refused post. An error message also sets the
// status to 400, so the caller passes just the message.
web::Response receive_page(web::Request& request, const User& user, const PurchaseOrder& order,
                           const std::optional<std::string>& error) {
  auto& db = request.db();
  return templates()->render(request, "purchasing/receive.html",
                             {{"title", "Receive " + order.label()},
                              {"po", order_json(order)},
                              {"supplier", supplier_json(db, order.supplier_id)},
                              {"lines", receive_lines(db, user, order_items(db, order.id))},
                              {"landed_rows", landed_rows()},
                              {"error", json_text_or_null(error)},
                              {"csrf_token", get_or_issue_csrf_token(request)}},
                             error ? 400 : 200);
}

web::Response receive_form(web::Request& request) {
  const auto screen = open_screen(request, kReceive);
  return receive_page(request, screen.user, _po_or_404(request, screen.user), std::nullopt);
}


// Turns the posted form into receipt lines by walking the order's own lines and reading the fields
// that carry each line's id. Fields for ids outside the order are therefore never looked at.
std::vector<ReceivedLineInput> received_lines(const web::Request& request, const std::vector<PurchaseOrderItem>& items) {
  std::vector<ReceivedLineInput> lines{};
  for (const auto& item : items) {
    const auto accepted = Decimal::parse(trimmed(field(request, "quantity", item.id)));
    // A line takes part only with an accepted quantity above zero. A box left blank is skipped
    // with the rest of its fields, so a partial delivery needs only the lines that came.
    if (!accepted || *accepted <= Decimal()) continue;
    lines.push_back(
        {.po_item_id = item.id,
         .quantity_received = *accepted,
         .quantity_rejected = _parse_decimal(field(request, "rejected", item.id)),
         .unit_cost = read_money(field(request, "unit_cost", item.id), "the unit cost must be whole shillings"),
         .batch_number = text_or_null(field(request, "batch", item.id)),
         .expiry_date = _parse_date(field(request, "expiry", item.id)),
         .rejection_reason = text_or_null(field(request, "reject_reason", item.id))});
  }
  return lines;
}

std::vector<ChargeInput> landed_charges(const web::Request& request) {
  std::vector<ChargeInput> charges{};
  for (int n = 1; n <= kLandedRows; ++n) {
    const auto kind = text_or_null(web::form_text(request, fmt::format("landed_kind_{}", n)));
    const auto amount_text = text_or_null(web::form_text(request, fmt::format("landed_amount_{}", n)));
    // A row counts only when both kind and amount are filled in, so untouched rows drop out.
    if (!kind || !amount_text) continue;
    const auto amount = parse_int64(*amount_text);
    // Amounts are whole numbers: "1500" passes and "12.5" is refused. The row number in the
    // message tells the user which of the rows to mend.
    if (!amount) throw HttpError(400, fmt::format("Landed cost {}: the amount must be whole shillings", n));
    const auto method = text_or_null(web::form_text(request, fmt::format("landed_method_{}", n)));
    charges.push_back({.kind = *kind,
                       .amount = *amount,
                       .allocation_method = method.value_or("value"),
                       .reference = text_or_null(web::form_text(request, fmt::format("landed_reference_{}", n)))});
  }
  return charges;
}

web::Response receive_submit(web::Request& request) {
  const auto screen = open_screen(request, kReceive);
  auto& db = request.db();
  const auto order = _po_or_404(request, screen.user);
  const auto lines = received_lines(request, order_items(db, order.id));
  // Nothing entered redraws the page with a message and writes nothing. The charges are read only
  // after this, so a receipt without lines never reaches them.
  if (lines.empty()) return receive_page(request, screen.user, order, "Enter a quantity for at least one line.");
  const auto charges = landed_charges(request);
  const auto delivery_ref = text_or_null(web::form_text(request, "delivery_ref"));
  // The goods and their landed costs go to the service in one call and are committed together, so
  // a refused charge does not leave a receipt behind without it.
  return refused_with_400([&] {
    const auto receipt = receive_goods(db, order.id, lines, delivery_ref, screen.user, charges);
    db.commit();
    return web::Response::redirect(receipt_url(receipt.id));
  });
}

// ---- Landed costs

json report_json(const LandedCostReport& report) {
  // Money reaches the template already formatted. The actual and the variance are null while a
  // charge has none, which keeps a missing figure apart from a real zero.
  auto charges = json::array();
  for (const auto& charge : report.charges) {
    charges.push_back({{"charge_id", charge.charge_id},
                       {"kind", charge.kind},
                       {"method", charge.method},
                       {"estimated_text", format_money(charge.estimated)},
                       {"actual_text", charge.actual ? json(format_money(*charge.actual)) : json(nullptr)},
                       {"variance_text", charge.variance ? json(format_money(*charge.variance)) : json(nullptr)},
                       {"reference", json_text_or_null(charge.reference)}});
  }
  auto lines = json::array();
  for (const auto& line : report.lines) {
    auto shares = json::array();
    // The shares follow the order of the report's charges, not that of the line's own map, so each
    // lands under its charge's heading. A charge with no share in this line still fills its place
    // with a dash; leaving it out would shift the later columns.
    for (const auto& charge : report.charges) {
      const auto share = line.by_charge.find(charge.charge_id);
      shares.push_back(share != line.by_charge.end() ? format_money(share->second) : std::string("—"));
    }
    lines.push_back({{"product_name", line.product_name},
                     {"quantity", _trim_decimal(line.quantity)},
                     {"supplier_cost_text", format_money(line.supplier_cost)},
                     {"landed_cost_text", format_money(line.landed_cost)},
                     {"landed_unit_cost_text", format_money(line.landed_unit_cost)},
                     {"shares", shares}});
  }
  return {{"grn_id", report.grn_id},
          {"charges", charges},
          {"lines", lines},
          {"total_estimated_text", format_money(report.total_estimated)},
          {"total_actual_text", format_money(report.total_actual)},
          {"total_variance_text", format_money(report.total_variance)}};
}

// The charges still waiting for their real cost. One that already has an actual is settled, and
// one estimated at 0 has no estimate to settle, so both are left out.
json open_estimates(const LandedCostReport& report) {
  auto open = json::array();
  for (const auto& charge : report.charges) {
    if (charge.actual || charge.estimated == 0) continue;
    open.push_back({{"charge_id", charge.charge_id},
                    {"kind", charge.kind},
                    {"estimated_text", format_money(charge.estimated)}});
  }
  return open;
}

web::Response landed_cost_page(web::Request& request) {
  const auto screen = open_screen(request, kReceive);
  auto& db = request.db();
  const auto receipt = _grn_or_404(request, screen.user);
  const auto result = report(db, receipt.id);
  auto kinds = json::array();
  for (const auto kind : KINDS) kinds.push_back(kind);
  return templates()->render(request, "purchasing/landed_cost.html",
                             {{"title", "Landed cost " + receipt.label()},
                              {"grn", receipt_json(receipt)},
                              {"report", report_json(result)},
                              {"open_estimates", open_estimates(result)},
                              {"kinds", kinds},
                              {"suppliers", _suppliers(db, screen.user.business_id)},
                              {"can_record", screen._has_permission(kReceive)},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

// An optional id of the form: empty or 0 means none; anything but a whole number is malformed.
std::optional<std::int64_t> optional_id(const web::Request& request, const std::string& name) {
  // An empty field gives an empty optional, which is not equal to 0 and is passed on as it is.
  const auto id = web::optional_form_int(request, name);
  return id == 0 ? std::nullopt : id;
}

web::Response landed_cost_actual(web::Request& request) {
  const auto screen = open_screen(request, kReceive);
  auto& db = request.db();
  const auto receipt = _grn_or_404(request, screen.user);
  // Without an estimate_id the actual is recorded as a cost of its own, tied to no estimate chosen
  // on the form. The amount is required and must be a whole number.
  const ActualInput actual{.estimate_id = optional_id(request, "estimate_id"),
                           .kind = trimmed(web::filled_form_text(request, "kind")),
                           .amount = web::required_form_int(request, "amount"),
                           .supplier_id = optional_id(request, "supplier_id"),
                           .reference = text_or_null(web::form_text(request, "reference")),
                           .description = text_or_null(web::form_text(request, "description"))};
  // The supplier is optional, but one that is given must belong to the user's business. This runs
  // before the service call, so nothing has been written when it refuses.
  if (actual.supplier_id && !is_business_supplier(db, screen.user.business_id, *actual.supplier_id)) {
    throw HttpError(404, "Supplier not found");
  }
  return refused_with_400([&] {
    (void)record_actual(db, receipt.id, actual, screen.user);
    db.commit();
    return web::Response::redirect(landed_cost_url(receipt.id));
  });
}

// ---- Receiving without an order

web::Response receive_direct_form(web::Request& request) {
  const auto screen = open_screen(request, kReceive);
  return templates()->render(request, "purchasing/receive_direct.html",
                             line_builder_page(request, screen.user, "Receive goods without an order"));
}

// The posted receipt without an order. It names its own supplier and branch, which receiving
// against an order does not ask for in its form.
struct ReceiveDirectRequest {
  std::int64_t supplier_id = 0;
  std::int64_t branch_id = 0;
  std::optional<std::string> delivery_ref{};
  std::vector<DirectReceivedLineInput> lines{};
};

ReceiveDirectRequest receive_direct_request(const json& body) {
  body_object(body);
  ReceiveDirectRequest parsed{.supplier_id = web::json_int(body, "supplier_id"),
                              .branch_id = web::json_int(body, "branch_id"),
                              .delivery_ref = json_optional_text(body, "delivery_ref"),
                              .lines = {}};
  // Differs from an order line in that an omitted quantity_rejected becomes 0 straight away:
  // nothing said about rejects means none. Batch, expiry and reason stay empty when not given.
  for (const auto& line : body_lines(body)) {
    parsed.lines.push_back({.product_id = web::json_int(line, "product_id"),
                            .quantity_received = *json_decimal(line, "quantity_received", true),
                            .unit_cost = web::json_int(line, "unit_cost"),
                            .quantity_rejected = json_decimal(line, "quantity_rejected", false).value_or(Decimal()),
                            .batch_number = json_optional_text(line, "batch_number"),
                            .expiry_date = json_optional_date(line, "expiry_date"),
                            .rejection_reason = json_optional_text(line, "rejection_reason")});
  }
  return parsed;
}

// Runs the same sequence of checks as order_new_submit. They matter here because no order vouches
// for the supplier, branch or products; the ids come straight from the body.
web::Response receive_direct_submit(web::Request& request) {
  const auto screen = open_screen(request, kReceive);
  const auto asked = receive_direct_request(request.json());
  if (asked.lines.empty()) throw HttpError(400, "Add at least one line");
  auto& db = request.db();
  require_own_supplier_and_branch(db, screen.user, asked.supplier_id, asked.branch_id);
  require_own_products(db, screen.user, product_ids(asked.lines));
  return refused_with_400([&] {
    const auto receipt =
        receive_goods_without_po(db, asked.supplier_id, asked.branch_id, asked.lines, asked.delivery_ref, screen.user);
    // Committed before the address is handed out, so the receipt exists by the time the page opens
    // it.
    db.commit();
    return web::Response::json({{"grnId", receipt.id}, {"redirectUrl", receipt_url(receipt.id)}});
  });
}

// Opens with the permission to create orders, not the one to receive, so those who order can
// follow their deliveries. The receiving, approving and paying flags are worked out separately.
web::Response receipt_detail(web::Request& request) {
  const auto screen = open_screen(request, kCreate);
  auto& db = request.db();
  const auto receipt = _grn_or_404(request, screen.user);
  const auto items = receipt_items(db, receipt.id);
  const auto products = _products_by_id(db, screen.user.business_id, product_ids(items));
  auto rows = json::array();
  for (const auto& item : items) rows.push_back(receipt_item_json(item, products));
  // Goods received without an order have no po_id, and the page then gets a null order.
  const auto order = receipt.po_id ? purchase_order_by_id(db, *receipt.po_id) : std::nullopt;
  const auto invoices = receipt_invoices(db, receipt.id);
  // The template gets the first invoice on its own as well as the whole list; with no invoices the
  // first is null and the list is empty.
  return templates()->render(request, "purchasing/grn_detail.html",
                             {{"title", "Goods received " + receipt.label()},
                              {"grn", receipt_json(receipt)},
                              {"items", rows},
                              {"products_by_id", products},
                              {"supplier", supplier_json(db, receipt.supplier_id)},
                              {"po", order ? order_json(*order) : json(nullptr)},
                              {"invoice", invoices.empty() ? json(nullptr) : invoice_json(invoices.front())},
                              {"invoices", invoices_json(invoices)},
                              {"can_receive", screen._has_permission(kReceive)},
                              {"can_approve", screen._has_permission(kApprove)},
                              {"can_pay", screen._has_permission(kPaySuppliers)},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

}  // namespace

// Paths are relative to "/purchasing". Those with an id accept only whole numbers, so
// "/orders/new" is not mistaken for an order's page.
web::Router router() {
  web::Router router;
  router.get("/", purchasing_home);  // "/purchasing" itself
  router.get("/orders", order_list);
  router.get("/orders/new", order_new_form);
  router.post("/orders/new", order_new_submit);
  router.get("/products/search", product_search);
  router.get("/orders/{po_id:int}", order_detail);
  router.get("/approvals", approvals_page);
  router.post("/orders/{po_id:int}/approve", order_approve);
  router.post("/orders/{po_id:int}/reject", order_reject);
  router.get("/orders/{po_id:int}/receive", receive_form);
  router.post("/orders/{po_id:int}/receive", receive_submit);
  router.get("/grns/{grn_id:int}/landed-cost", landed_cost_page);
  router.post("/grns/{grn_id:int}/landed-cost/actual", landed_cost_actual);
  router.get("/receive-direct", receive_direct_form);
  router.post("/receive-direct", receive_direct_submit);
  router.get("/grns/{grn_id:int}", receipt_detail);
  // The billing screens register on this same router, so their paths must not collide with the
  // ones above.
  add_billing_routes(router);
  return router;
}

}  // namespace tavrio::purchasing
