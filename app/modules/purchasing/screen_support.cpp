/*
 * Turns purchasing records and form text into what the purchasing screens work with. A handler
 * calls open_screen first, which yields the user whose business_id then scopes the order, receipt,
 * supplier and product lookups. The suppliers and products come back as JSON objects keyed by id
 * text, and the order and line view models take those objects to put names beside ids. Amounts
 * reach the pages already formatted, and missing values travel as JSON null. Failures leave as
 * exceptions: HttpError for access and unknown documents, ValueError or BusinessRuleError for
 * amounts that cannot be read.
 */
#include "app/modules/purchasing/screen_support.hpp"

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/number_text.hpp"
#include "app/base/status_words.hpp"
#include "app/base/text.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"

namespace tavrio::purchasing {

using nlohmann::json;

std::string order_url(std::int64_t po_id) { return fmt::format("/purchasing/orders/{}", po_id); }
std::string receipt_url(std::int64_t grn_id) { return fmt::format("/purchasing/grns/{}", grn_id); }
std::string landed_cost_url(std::int64_t grn_id) { return fmt::format("/purchasing/grns/{}/landed-cost", grn_id); }

// Entry is decided by the role's granted codes, while Screen::_has_permission later looks at its
// own codes. A user can therefore pass this check and still see the matching page flag as false;
// keep the two sets apart when changing either.
Screen open_screen(web::Request& request, const char* code) {
  auto user = get_current_user(request);
  auto codes = held_codes(request.db(), user.role_id);
  if (!codes->granted.contains(code)) throw HttpError(403, fmt::format("Missing permission: {}", code));
  // The user is moved out last, because role_id and the granted codes had to be read before this
  // point.
  return {std::move(user), std::move(codes)};
}

// Inactive suppliers stay in the list with their flag, so that older orders can still show a name;
// a form offering suppliers has to filter on is_active itself. The id in the ordering keeps
// suppliers of the same name in a stable order.
json _suppliers(db::Session& db, std::int64_t business_id) {
  auto list = json::array();
  auto row = db.query("SELECT id, company_name, is_active FROM suppliers WHERE business_id = ? "
                      "ORDER BY company_name, id",
                      business_id);
  while (row.next()) list.push_back({{"id", row.int64(0)}, {"company_name", row.text(1)}, {"is_active", row.boolean(2)}});
  return list;
}

// JSON object keys are strings, hence the id as text: supplier 7 is found under "7". Starting from
// an object rather than null keeps the result searchable when there are no suppliers.
json suppliers_by_id(const json& suppliers) {
  auto by_id = json::object();
  for (const auto& supplier : suppliers) by_id[std::to_string(supplier["id"].get<std::int64_t>())] = supplier;
  return by_id;
}

// Tests that the row exists, whatever its is_active flag says. An id belonging to another business
// gives false, just like an unknown one.
bool is_business_supplier(db::Session& db, std::int64_t business_id, std::int64_t supplier_id) {
  return db.scalar_int64("SELECT 1 FROM suppliers WHERE id = ? AND business_id = ?", supplier_id, business_id)
      .has_value();
}

// Driven by the list of ids, one primary-key lookup each (CROSS JOIN keeps that order): the planner neither walks
// all of the business's products nor copies the list into a temporary table first.
json _products_by_id(db::Session& db, std::int64_t business_id, const std::set<std::int64_t>& ids) {
  auto by_id = json::object();
  if (ids.empty()) return by_id;
  // The ids travel as one JSON array, so {3, 7} is bound as "[3,7]" and the statement text stays
  // the same for any number of them. The numbered placeholders tie the business id to ?1 and the
  // array to ?2 although ?2 appears first in the text. Ids without a product in this business are
  // simply absent from the result.
  auto row = db.query("SELECT p.id, p.product_name, p.sku, p.barcode, p.cost_price "
                      "FROM json_each(?2) AS wanted CROSS JOIN products AS p ON p.id = wanted.value "
                      "WHERE p.business_id = ?1",
                      business_id, json(ids).dump());
  while (row.next()) {
    by_id[std::to_string(row.int64(0))] = {{"id", row.int64(0)},
                                           {"product_name", row.text(1)},
                                           {"sku", json_text_or_null(row.optional_text(2))},
                                           {"barcode", json_text_or_null(row.optional_text(3))},
                                           {"cost_price", row.int64(4)},
                                           {"cost_price_text", format_money(row.int64(4))}};
  }
  return by_id;
}

// Blank and unparsable text end in the same fallback, so a caller that must tell a typing mistake
// from an empty field has to look at the text itself.
Decimal _parse_decimal(std::string_view text, Decimal fallback) {
  return Decimal::parse(trimmed(text)).value_or(fallback);
}

// The date is parsed and written out again, so what gets stored has the one format of format_date,
// not the user's spelling.
std::optional<std::string> _parse_date(std::string_view text) {
  const auto date = parse_date(trimmed(text));
  return date ? std::optional(format_date(*date)) : std::nullopt;
}

// The business is part of the lookup, so an order of another business gives the same 404 as one
// that does not exist.
PurchaseOrder _po_or_404(web::Request& request, const User& user) {
  auto order = find_purchase_order(request.db(), user.business_id, web::path_int(request, "po_id"));
  if (!order) throw HttpError(404, "Purchase order not found");
  return *order;
}

GoodsReceivedNote _grn_or_404(web::Request& request, const User& user) {
  auto receipt = find_receipt(request.db(), user.business_id, web::path_int(request, "grn_id"));
  if (!receipt) throw HttpError(404, "Goods received note not found");
  return *receipt;
}


// The three status flags are worked out here so that pages need not compare status names. An order
// can be received against while approved or partial; a draft, waiting, received or cancelled one
// has is_receivable false.
json order_json(const PurchaseOrder& order) {
  return {{"id", order.id},
          {"url", order_url(order.id)},
          {"po_number", order.label()},
          {"supplier_id", order.supplier_id},
          {"order_date", json_text_or_null(order.order_date)},
          {"expected_date", json_text_or_null(order.expected_date)},
          {"subtotal_text", format_money(order.subtotal)},
          {"vat_amount_text", format_money(order.vat_amount)},
          {"total_text", format_money(order.total)},
          {"status", order.status},
          {"status_text", order_status_words(order.status)},
          {"is_pending", order.status == PENDING_APPROVAL},
          {"is_receivable", order.status == APPROVED || order.status == PARTIAL},
          {"is_cancelled", order.status == CANCELLED},
          {"approved_at", order.approved_at ? json(shown_time(*order.approved_at)) : json(nullptr)},
          {"notes", json_text_or_null(order.notes)}};
}

json orders_json(const std::vector<PurchaseOrder>& orders, const json& suppliers) {
  auto list = json::array();
  for (const auto& order : orders) {
    auto row = order_json(order);
    // Expects the object from suppliers_by_id, not the plain list from _suppliers: find matches
    // keys of an object only, and on an array each order would fall back to "Supplier".
    const auto supplier = suppliers.find(std::to_string(order.supplier_id));
    row["supplier_name"] = supplier != suppliers.end() ? (*supplier)["company_name"] : json("Supplier");
    list.push_back(std::move(row));
  }
  return list;
}

// Products is the result of _products_by_id. A product absent from it still gets a readable line,
// for example "product #12". A line without a VAT rate gives null, which stays distinct from a
// rate of zero.
json item_json(const PurchaseOrderItem& item, const json& products) {
  const auto product = products.find(std::to_string(item.product_id));
  return {{"id", item.id},
          {"product_id", item.product_id},
          {"product_name", product != products.end() ? (*product)["product_name"]
                                                     : json(fmt::format("product #{}", item.product_id))},
          {"quantity_ordered", _trim_decimal(item.quantity_ordered)},
          {"quantity_received", _trim_decimal(item.quantity_received)},
          {"unit_cost", item.unit_cost},
          {"unit_cost_text", format_money(item.unit_cost)},
          {"vat_rate", item.vat_rate ? json(item.vat_rate->to_string()) : json(nullptr)},
          {"line_total_text", format_money(item.line_total)}};
}

json receipt_json(const GoodsReceivedNote& receipt) {
  // Empty text counts as not written, the same as no text. has_facts is thus true when the
  // delivery note reference or the notes hold at least one character, spaces included.
  const auto written = [](const std::optional<std::string>& text) { return text && !text->empty(); };
  return {{"id", receipt.id},
          {"url", receipt_url(receipt.id)},
          {"landed_cost_url", landed_cost_url(receipt.id)},
          {"grn_number", receipt.label()},
          {"po_id", json_or_null(receipt.po_id)},
          {"delivery_note_ref", json_text_or_null(receipt.delivery_note_ref)},
          {"received_at", receipt.received_at ? json(shown_time(*receipt.received_at)) : json(nullptr)},
          {"notes", json_text_or_null(receipt.notes)},
          {"has_facts", written(receipt.delivery_note_ref) || written(receipt.notes)}};
}

// Uses the same product lookup and fallback name as item_json. Costs are given as text only, so a
// page that needs to calculate must work from the record instead.
json receipt_item_json(const GoodsReceivedItem& item, const json& products) {
  const auto product = products.find(std::to_string(item.product_id));
  return {{"id", item.id},
          {"product_id", item.product_id},
          {"product_name", product != products.end() ? (*product)["product_name"]
                                                     : json(fmt::format("product #{}", item.product_id))},
          {"quantity_received", _trim_decimal(item.quantity_received)},
          {"quantity_rejected", _trim_decimal(item.quantity_rejected)},
          {"unit_cost_text", format_money(item.unit_cost)},
          {"landed_cost_total_text", format_money(item.landed_cost_total)},
          {"landed_unit_cost_text", format_money(item.landed_unit_cost)},
          {"batch_number", json_text_or_null(item.batch_number)},
          {"expiry_date", json_text_or_null(item.expiry_date)},
          {"rejection_reason", json_text_or_null(item.rejection_reason)}};
}

// The query goes by id alone, so take the id from an order or receipt already found within the
// user's business. An unknown id gives the name "Supplier".
json supplier_json(db::Session& db, std::int64_t supplier_id) {
  return {{"id", supplier_id},
          {"company_name", db.scalar_text("SELECT company_name FROM suppliers WHERE id = ?", supplier_id)
                               .value_or("Supplier")}};
}

// Joins name and row id, so "quantity" with id 12 reads the form field "quantity_12"; the page has
// to name its inputs the same way.
std::string field(const web::Request& request, const char* name, std::int64_t id) {
  return web::form_text(request, fmt::format("{}_{}", name, id));
}

// Nothing and zero are different answers: a blank field gives nothing, "0" gives an amount of 0.
// Only the form of the number is checked here, so limits on its size or sign belong to the caller.
std::optional<Money> typed_money(std::string_view text, const std::string& refusal) {
  const auto typed = text_or_null(text);
  if (!typed) return std::nullopt;
  const auto amount = parse_int64(*typed);
  if (!amount) throw ValueError(refusal);
  return amount;
}

std::optional<Money> read_money(std::string_view text, const std::string& refusal) {
  try {
    return typed_money(text, refusal);
  } catch (const ValueError&) {
    // Changes the exception type and keeps the sentence. Only ValueError is translated; other
    // exceptions pass through unchanged.
    throw BusinessRuleError(refusal);
  }
}

}  // namespace tavrio::purchasing
