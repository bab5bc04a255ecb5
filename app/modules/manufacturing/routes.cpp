/*
 * Answers the manufacturing pages and their form posts, for production orders, bills of materials
 * and work centres. Each handler first checks a permission, then works with rows of the user's own
 * business. Pages turn rows into JSON view models and render a template; posts read the form, call
 * the domain functions, commit once and redirect. Form readers split in two: validated_quantity
 * treats a bad field as a malformed request, while the read_ functions throw a ValueError with a
 * sentence meant for the person. The two create forms share their drawing code between the first
 * visit and a refusal.
 */
#include "app/modules/manufacturing/routes.hpp"

#include <algorithm>
#include <functional>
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
#include "app/core/organisation/branch_context.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/fiscal_periods.hpp"
#include "app/modules/manufacturing/boms.hpp"
#include "app/modules/manufacturing/production.hpp"
#include "app/modules/manufacturing/quantities.hpp"

namespace tavrio::manufacturing {

namespace {

using nlohmann::json;

// Each statement's text is built once, so that the connection's statement cache finds it on every call.
const std::string kSelectWorkCentres = "SELECT " + work_centre_columns() +
                                       " FROM work_centres w WHERE w.business_id = ? ORDER BY w.name, w.id";
// product_name follows bom_columns(), so readers take it at index BOM_COLUMN_COUNT. Keep it
// directly behind the columns that bom_from_row reads.
const std::string kSelectActiveBoms = "SELECT " + bom_columns() +
                                      ", p.product_name FROM bills_of_materials b "
                                      "JOIN products p ON p.id = b.product_id WHERE b.business_id = ? "
                                      "AND b.is_active = 1 ORDER BY p.product_name, b.id";
const std::string kSelectBomsWithProducts = "SELECT " + bom_columns() +
                                            ", p.product_name FROM bills_of_materials b "
                                            "JOIN products p ON p.id = b.product_id WHERE b.business_id = ? "
                                            "ORDER BY p.product_name, b.version DESC, b.id";
// An empty ?2 switches the status test off, so one statement serves both the full list and a
// filtered one. The number repeats because the same value is tested twice.
const std::string kSelectOrders = "SELECT " + order_columns() +
                                  ", p.product_name FROM production_orders o JOIN products p ON p.id = o.product_id "
                                  "WHERE o.business_id = ?1 AND (?2 = '' OR o.status = ?2) ORDER BY o.id DESC";
// Ordered by id, and order_detail depends on that: when a product has several rows, the last one
// read is the quantity shown beside the bill's component.
const std::string kSelectConsumptions = "SELECT " + consumption_columns() +
                                        " FROM production_consumption c WHERE c.production_order_id = ? ORDER BY c.id";
const std::string kSelectOutputs = "SELECT " + output_columns() +
                                   " FROM production_output p WHERE p.production_order_id = ? ORDER BY p.id";
// Driven by the list of ids, one primary-key lookup each: an IN over the list would first copy it into a temporary
// table, which costs more than the few lookups a page needs.
const std::string kSelectProductNamesIn =
    "SELECT p.id, p.product_name FROM json_each(?) AS wanted CROSS JOIN products AS p ON p.id = wanted.value";
const std::string kSelectQualityChecks = "SELECT " + quality_check_columns() +
                                         " FROM quality_checks q WHERE q.production_order_id = ? ORDER BY q.id DESC";

// Starting an order, setting its work centre and recording consumption all ask for kCreateOrder,
// as creating one does. kComplete and kQuality guard one action each, and kManageBom covers new
// work centres as well as new bills.
constexpr const char* kView = "manufacturing.view";
constexpr const char* kManageBom = "manufacturing.manage_bom";
constexpr const char* kCreateOrder = "manufacturing.create_production_order";
constexpr const char* kComplete = "manufacturing.complete_production";
constexpr const char* kQuality = "manufacturing.quality_check";
// Blank component rows the BOM form offers beyond those already filled.
constexpr std::size_t kBlankComponentRows = 4;

std::string order_url(std::int64_t order_id) { return fmt::format("/manufacturing/orders/{}", order_id); }

std::optional<std::string> optional_text(const web::Request& request, const std::string& name) {
  return text_or_null(web::form_text(request, name));
}

// ---- Reading the forms

// A number field the platform validates: malformed (422) when it is missing while required or not a quantity.
std::optional<Decimal> validated_quantity(const web::Request& request, const std::string& name, bool required) {
  const auto text = optional_text(request, name);
  if (!text) {
    // With required set, the function either returns a value or throws, so callers may dereference
    // the result, as order_new_submit does.
    if (required) throw RequestValidationError({{"form", name, "field required"}});
    return std::nullopt;
  }
  const auto quantity = parse_quantity(*text);
  if (!quantity) throw RequestValidationError({{"form", name, "not a valid number"}});
  return quantity;
}

// A value the handler reads itself: refused with the sentence when it is not what it should be; empty is nothing.
std::optional<Decimal> read_quantity(std::string_view text, const std::string& refusal) {
  // The refusal is thrown just for text that is there but unreadable, such as "abc" or "1.2345".
  // Callers that need a value must test for nullopt themselves, as bom_new_submit does.
  const auto typed = text_or_null(text);
  if (!typed) return std::nullopt;
  const auto quantity = parse_quantity(*typed);
  if (!quantity) throw ValueError(refusal);
  return quantity;
}

// Works as read_quantity does, with the narrower bounds of a percentage: "12.5" is taken, "12.555"
// has too many decimals and "1000" is out of range.
std::optional<Decimal> read_percent(std::string_view text, const std::string& refusal) {
  const auto typed = text_or_null(text);
  if (!typed) return std::nullopt;
  const auto percent = parse_percent(*typed);
  if (!percent) throw ValueError(refusal);
  return percent;
}

// Parses the number and nothing more. Whether the id exists, or belongs to the user's business, is
// left to whoever receives it.
std::optional<std::int64_t> read_id(std::string_view text, const std::string& refusal) {
  const auto typed = text_or_null(text);
  if (!typed) return std::nullopt;
  const auto id = parse_int64(*typed);
  if (!id) throw ValueError(refusal);
  return id;
}

// The value of a repeated field at a position, "" past its end.
std::string value_at(const std::vector<std::string>& values, std::size_t index) {
  return index < values.size() ? values[index] : std::string();
}

// ---- View models

json decimal_json(const std::optional<Decimal>& value) { return value ? json(value->to_string()) : json(nullptr); }

// The names of the products a page shows, read in one statement; a product that is gone reads "Unknown".
class ProductNames {
 public:
  ProductNames(db::Session& db, const std::set<std::int64_t>& ids) {
    // The ids go in as one JSON array parameter, so the statement text stays the same for any
    // number of ids. The set has already dropped duplicates, so a product used in several rows is
    // looked up once.
    auto row = db.query(kSelectProductNamesIn, nlohmann::json(ids).dump());
    while (row.next()) names_.emplace(row.int64(0), row.text(1));
  }

  // An id without a name still yields an object, so templates can print a product in every case.
  // The id is kept beside "Unknown".
  [[nodiscard]] json product_json(std::int64_t product_id) const {
    const auto found = names_.find(product_id);
    return {{"id", product_id}, {"product_name", found == names_.end() ? "Unknown" : found->second}};
  }

 private:
  std::map<std::int64_t, std::string> names_;
};

// The booleans spare the template comparing status values, and status_text and total_cost_text are
// ready for display. Quantities are passed as exact decimal text, and an order without labour
// hours has null there, not "0".
json order_json(const ProductionOrder& order) {
  return {{"id", order.id},
          {"url", order_url(order.id)},
          {"order_number", order.reference()},
          {"status", order.status},
          {"status_text", status_words(order.status)},
          {"is_draft", order.status == DRAFT},
          {"is_in_progress", order.status == IN_PROGRESS},
          {"is_completed", order.status == COMPLETED},
          {"quantity_planned", order.quantity_planned.to_string()},
          {"quantity_produced", order.quantity_produced.to_string()},
          {"start_date", json_text_or_null(order.start_date)},
          {"end_date", json_text_or_null(order.end_date)},
          {"total_cost_text", format_money(order.total_cost)},
          {"work_centre_id", json_or_null(order.work_centre_id)},
          {"labour_hours", decimal_json(order.labour_hours)}};
}

json bom_json(const BillOfMaterials& bom) {
  return {{"id", bom.id},
          {"product_id", bom.product_id},
          {"version", json_text_or_null(bom.version)},
          {"output_quantity", bom.output_quantity.to_string()},
          {"is_active", bom.is_active}};
}

json branches_json(const std::vector<Branch>& branches) {
  auto rows = json::array();
  for (const auto& branch : branches) rows.push_back({{"id", branch.id}, {"branch_name", branch.branch_name}});
  return rows;
}

// Serves two callers: the order page passes the order's centre to have it marked, and the list
// page passes nullopt. An empty optional equals no id, so then nothing is selected.
json work_centres_json(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> selected) {
  auto rows = json::array();
  auto row = db.query(kSelectWorkCentres, business_id);
  while (row.next()) {
    const auto centre = work_centre_from_row(row);
    rows.push_back({{"id", centre.id},
                    {"name", centre.name},
                    {"branch_id", json_or_null(centre.branch_id)},
                    {"capacity_per_hour", decimal_json(centre.capacity_per_hour)},
                    {"cost_per_hour_text", format_money(centre.cost_per_hour)},
                    {"overhead_percent", decimal_json(centre.overhead_percent)},
                    {"selected", selected == centre.id}});
  }
  return rows;
}

json products_json(db::Session& db, std::int64_t business_id) {
  auto rows = json::array();
  auto row = db.query("SELECT id, product_name FROM products WHERE business_id = ? ORDER BY product_name, id",
                      business_id);
  while (row.next()) rows.push_back({{"id", row.int64(0)}, {"product_name", row.text(1)}});
  return rows;
}

json active_boms_json(db::Session& db, std::int64_t business_id) {
  auto rows = json::array();
  auto row = db.query(kSelectActiveBoms, business_id);
  while (row.next()) {
    // Index 2 is the product id within bom_columns(), so this line depends on the order of those
    // columns as well as on their count.
    rows.push_back({{"bom", bom_json(bom_from_row(row))},
                    {"product", {{"id", row.int64(2)}, {"product_name", row.text(BOM_COLUMN_COUNT)}}}});
  }
  return rows;
}

ProductionOrder own_order(web::Request& request, const User& user) {
  // The user's business goes into the lookup, so another business's order answers 404 just like an
  // id that does not exist.
  auto order = find_order(request.db(), user.business_id, web::path_int(request, "order_id"));
  if (!order) throw HttpError(404, "Production order not found");
  return *order;
}

// Posted branch ids are checked against the branches this user may use, since a select on the page
// does not limit what a request can contain.
bool is_accessible_branch(db::Session& db, const User& user, std::int64_t branch_id) {
  const auto branches = accessible_branches(db, user);
  return std::ranges::find(branches, branch_id, &Branch::id) != branches.end();
}

// ---- Orders

web::Response manufacturing_home(web::Request& request) {
  (void)require_permission(request, kView);
  return web::Response::redirect("/manufacturing/orders");
}

web::Response order_list(web::Request& request) {
  const auto user = require_permission(request, kView);
  auto& db = request.db();
  // With nothing in the query this is "", the value kSelectOrders reads as no filter. A status
  // outside ORDER_STATUSES is not refused; it goes to the query as it is and marks no option.
  const auto status_filter = trimmed(web::query_text(request, "status_filter"));
  auto orders = json::array();
  auto row = db.query(kSelectOrders, user.business_id, status_filter);
  while (row.next()) {
    const auto order = order_from_row(row);
    orders.push_back({{"order", order_json(order)},
                      {"product", {{"id", order.product_id}, {"product_name", row.text(ORDER_COLUMN_COUNT)}}}});
  }
  auto statuses = json::array();
  for (const auto status : ORDER_STATUSES) {
    statuses.push_back({{"value", status}, {"label", status_words(status)}, {"selected", status == status_filter}});
  }
  return templates()->render(request, "manufacturing/order_list.html",
                             {{"title", "Production orders"},
                              {"orders", std::move(orders)},
                              {"status_filter", status_filter},
                              {"statuses", std::move(statuses)},
                              {"can_manage", has_permission(db, user, kCreateOrder)}});
}

// Draws the form for the first visit and again after a refusal. An empty error means the first
// visit and status 200; otherwise the sentence is shown, the typed quantity is put back and the
// status is 400.
web::Response order_form(web::Request& request, const User& user, const std::string& error) {
  auto& db = request.db();
  return templates()->render(request, "manufacturing/order_form.html",
                             {{"title", "New production order"},
                              {"boms", active_boms_json(db, user.business_id)},
                              {"branches", branches_json(accessible_branches(db, user))},
                              {"quantity", web::form_text(request, "quantity")},
                              {"error", error.empty() ? json(nullptr) : json(error)},
                              {"csrf_token", get_or_issue_csrf_token(request)}},
                             error.empty() ? 200 : 400);
}

web::Response order_new_form(web::Request& request) {
  const auto user = require_permission(request, kCreateOrder);
  return order_form(request, user, "");
}

web::Response order_new_submit(web::Request& request) {
  const auto user = require_permission(request, kCreateOrder);
  // The fields are read before the form callbacks come into play, so a malformed one does not
  // reach the redraw below; nor does a BOM or branch that is not found.
  const auto bom_id = web::required_form_int(request, "bom_id");
  const auto quantity = validated_quantity(request, "quantity", true);
  const auto branch_id = web::required_form_int(request, "branch_id");
  auto& db = request.db();
  const auto bom = find_bom(db, user.business_id, bom_id);
  if (!bom) throw HttpError(404, "BOM not found");
  if (!is_accessible_branch(db, user, branch_id)) throw HttpError(404, "Branch not found");
  // The first callback does the work and the commit; an exception on the way skips the commit. The
  // second draws the form again with the sentence it is given.
  return answer_form_post(
      request,
      [&] {
        // The product comes from the BOM, not from the form, so the two cannot disagree.
        const auto order = create_production_order(db, bom->product_id, bom->id, *quantity, branch_id, user);
        db.commit();
        return web::Response::redirect(order_url(order.id));
      },
      [&](const std::string& error) { return order_form(request, user, error); });
}

// recorded maps a component's product id to the quantity already written down for this order. A
// component with no record gets "", so that it is not mistaken for a recorded zero.
json bom_items_json(const std::vector<BomItem>& items, const ProductNames& names,
                    const std::map<std::int64_t, Decimal>& recorded) {
  auto rows = json::array();
  for (const auto& item : items) {
    const auto used = recorded.find(item.component_product_id);
    rows.push_back({{"item",
                     {{"id", item.id},
                      {"component_product_id", item.component_product_id},
                      {"quantity", item.quantity.to_string()},
                      {"wastage_percent", decimal_json(item.wastage_percent)}}},
                    {"product", names.product_json(item.component_product_id)},
                    {"quantity_used", used == recorded.end() ? json("") : json(used->second.to_string())}});
  }
  return rows;
}

// Only while the order waits or runs; an order whose bill is gone (an imported one) has nothing to compare with.
json shortfalls_json(db::Session& db, const ProductionOrder& order, bool has_bom) {
  auto rows = json::array();
  if (!has_bom || (order.status != DRAFT && order.status != IN_PROGRESS)) return rows;
  for (const auto& line : check_component_availability(db, order.id)) {
    rows.push_back({{"component_product_id", line.component_product_id},
                    {"component_name", line.component_name},
                    {"quantity_needed", line.quantity_needed.to_string()},
                    {"quantity_available", line.quantity_available},
                    {"shortfall", line.shortfall.to_string()}});
  }
  return rows;
}

json cost_json(const ProductionCost& cost) {
  return {{"material_cost_text", format_money(cost.material_cost)},
          {"labour_cost_text", format_money(cost.labour_cost)},
          {"overhead_cost_text", format_money(cost.overhead_cost)},
          {"total_cost_text", format_money(cost.total_cost)}};
}

// Read once into a vector because the page uses the rows three ways: for the recorded quantities,
// for the product names to fetch and for the consumption table.
std::vector<ProductionConsumption> order_consumptions(db::Session& db, std::int64_t order_id) {
  std::vector<ProductionConsumption> consumptions;
  auto row = db.query(kSelectConsumptions, order_id);
  while (row.next()) consumptions.push_back(consumption_from_row(row));
  return consumptions;
}

json consumptions_json(const std::vector<ProductionConsumption>& consumptions, const ProductNames& names) {
  auto rows = json::array();
  for (const auto& row : consumptions) {
    rows.push_back({{"consumption",
                     {{"quantity_planned", row.quantity_planned.to_string()},
                      {"quantity_used", row.quantity_used.to_string()},
                      {"unit_cost_text", format_money(row.unit_cost)}}},
                    {"product", names.product_json(row.product_id)}});
  }
  return rows;
}

json outputs_json(db::Session& db, std::int64_t order_id) {
  auto outputs = json::array();
  auto row = db.query(kSelectOutputs, order_id);
  while (row.next()) {
    const auto output = output_from_row(row);
    outputs.push_back({{"quantity", output.quantity.to_string()},
                       {"batch_number", json_text_or_null(output.batch_number)},
                       {"expiry_date", json_text_or_null(output.expiry_date)},
                       {"scrap_quantity", output.scrap_quantity.to_string()},
                       {"scrap_reason", json_text_or_null(output.scrap_reason)},
                       {"unit_cost_text", format_money(output.unit_cost)}});
  }
  return outputs;
}

json quality_checks_json(db::Session& db, std::int64_t order_id) {
  auto checks = json::array();
  auto row = db.query(kSelectQualityChecks, order_id);
  while (row.next()) {
    const auto check = quality_check_from_row(row);
    checks.push_back({{"check_type", json_text_or_null(check.check_type)},
                      {"result", json_text_or_null(check.result)},
                      {"notes", json_text_or_null(check.notes)},
                      {"checked_at", check.checked_at ? json(shown_time(*check.checked_at)) : json(nullptr)}});
  }
  return checks;
}

// Each list is read to its end before the next statement runs, so every statement goes back to the connection's
// cache and the cost preview finds its own there; the products shown are named in one read.
web::Response order_detail(web::Request& request) {
  const auto user = require_permission(request, kView);
  auto& db = request.db();
  const auto order = own_order(request, user);
  // An order can have no bill, or one that find_bom does not find. Both leave bom empty, and the
  // item list and shortfalls are then empty too.
  const auto bom = order.bom_id ? find_bom(db, user.business_id, *order.bom_id) : std::nullopt;
  const auto consumed = order_consumptions(db, order.id);
  const auto items = bom ? bom_items(db, bom->id) : std::vector<BomItem>{};
  std::map<std::int64_t, Decimal> recorded;
  // Begins with the product the order makes, which needs a name as well. The set must be complete
  // before ProductNames is built, as names are read once, in its constructor.
  std::set<std::int64_t> shown_products{order.product_id};
  for (const auto& row : consumed) {
    // A later row replaces an earlier one of the same product: rows with 4 and then 6 show 6, not
    // 10. Products are collected from consumption as well as from the bill, since a recorded one
    // need not be on the bill.
    recorded.insert_or_assign(row.product_id, row.quantity_used);
    shown_products.insert(row.product_id);
  }
  for (const auto& item : items) shown_products.insert(item.component_product_id);
  const ProductNames names(db, shown_products);

  auto consumptions = consumptions_json(consumed, names);
  auto outputs = outputs_json(db, order.id);
  auto checks = quality_checks_json(db, order.id);
  auto shortfalls = shortfalls_json(db, order, bom.has_value());
  // The role's codes are fetched once and asked for each flag, instead of one has_permission call
  // per flag. held has to outlive granted, which is a reference into it.
  const auto held = held_codes(db, user.role_id);
  const auto& granted = held->granted;
  const auto can_manage = granted.contains(kCreateOrder);
  // Read before the arrays are moved into the model, because a moved-from array no longer tells
  // whether there were rows.
  const bool has_shortfalls = !shortfalls.empty();
  const bool has_consumptions = !consumptions.empty();
  const bool has_outputs = !outputs.empty();
  // Flags combine a permission with the status: can_start needs a draft, can_consume and
  // can_complete_now a running order, while quality stays open after completion too. They steer
  // what the page offers; the posts check their permission again in order_action.
  return templates()->render(
      request, "manufacturing/order_detail.html",
      {{"title", order.reference()},
       {"order", order_json(order)},
       {"product", names.product_json(order.product_id)},
       {"bom", bom ? bom_json(*bom) : json(nullptr)},
       {"bom_items", bom_items_json(items, names, recorded)},
       {"shortfalls", std::move(shortfalls)},
       {"has_shortfalls", has_shortfalls},
       {"consumptions", std::move(consumptions)},
       {"has_consumptions", has_consumptions},
       {"outputs", std::move(outputs)},
       {"has_outputs", has_outputs},
       {"quality_checks", std::move(checks)},
       {"can_check_quality", granted.contains(kQuality)},
       {"cost", cost_json(calculate_production_cost(db, order.id))},
       {"work_centres", work_centres_json(db, user.business_id, order.work_centre_id)},
       {"today", format_date(accounting::computer_today())},
       {"can_manage", can_manage},
       {"can_start", can_manage && order.status == DRAFT},
       {"can_consume", can_manage && order.status == IN_PROGRESS},
       {"can_complete", granted.contains(kComplete)},
       {"can_complete_now", granted.contains(kComplete) && order.status == IN_PROGRESS},
       {"quality_open", granted.contains(kQuality) && (order.status == IN_PROGRESS || order.status == COMPLETED)},
       {"csrf_token", get_or_issue_csrf_token(request)}});
}

// An action on the order of the path: its permission, the order looked up (404), then the work, one commit.
web::Response order_action(web::Request& request, const char* permission,
                           const std::function<void(const User&, const ProductionOrder&)>& work) {
  const auto user = require_permission(request, permission);
  const auto order = own_order(request, user);
  return refused_with_400([&] {
    // If work throws, the commit and the redirect are skipped. The callbacks below leave the
    // commit to this place, so that an action is stored whole or not at all.
    work(user, order);
    request.db().commit();
    return web::Response::redirect(order_url(order.id));
  });
}

web::Response order_start(web::Request& request) {
  return order_action(request, kCreateOrder, [&](const User& user, const ProductionOrder& order) {
    (void)start_production(request.db(), order.id, user);
  });
}

web::Response order_work_centre(web::Request& request) {
  return order_action(request, kCreateOrder, [&](const User& user, const ProductionOrder& order) {
    // A blank centre and blank hours are both passed on as nullopt, so clearing a field in the
    // form reaches set_work_centre as no value.
    const auto centre = read_id(web::form_text(request, "work_centre_id"), "Choose the work centre from the list.");
    const auto hours = read_quantity(web::form_text(request, "labour_hours"),
                                     "Enter the labour hours as a number with at most three decimals.");
    set_work_centre(request.db(), order, centre, hours, user);
  });
}

web::Response order_consumption(web::Request& request) {
  return order_action(request, kCreateOrder, [&](const User& user, const ProductionOrder& order) {
    const auto ids = web::form_values(request, "component_product_id");
    const auto used = web::form_values(request, "quantity_used");
    std::vector<ConsumptionEntry> entries;
    // The two repeated fields are paired by position, and the shorter list sets the number of
    // pairs: three ids and two quantities give two.
    for (std::size_t i = 0; i < std::min(ids.size(), used.size()); ++i) {
      const auto id = read_id(ids[i], "Choose each component from the list.");
      const auto quantity =
          read_quantity(used[i], "Enter each quantity used as a number with at most three decimals.");
      // A row with a blank id or quantity is skipped, but a typed 0 is a value and becomes an
      // entry.
      if (id && quantity) entries.push_back({.component_product_id = *id, .quantity_used = quantity});
    }
    (void)record_consumption(request.db(), order.id, entries, user);
  });
}

web::Response order_complete(web::Request& request) {
  return order_action(request, kComplete, [&](const User& user, const ProductionOrder& order) {
    // Output is required and scrap is not: a blank scrap goes on as nullopt, which leaves its
    // meaning to complete_production.
    const auto output = validated_quantity(request, "output_quantity", true);
    const auto scrap = validated_quantity(request, "scrap_quantity", false);
    std::optional<accounting::Date> expiry;
    if (const auto text = optional_text(request, "expiry")) {
      // A date that is present but unreadable is refused, so that it does not pass for a batch
      // without expiry.
      expiry = parse_date(*text);
      if (!expiry) throw RequestValidationError({{"form", "expiry", "not a valid date"}});
    }
    (void)complete_production(request.db(), order.id, output,
                              {.batch_number = optional_text(request, "batch"),
                               .expiry_date = expiry,
                               .scrap_quantity = scrap,
                               .scrap_reason = web::form_text(request, "scrap_reason")},
                              user);
  });
}

web::Response order_quality(web::Request& request) {
  return order_action(request, kQuality, [&](const User& user, const ProductionOrder& order) {
    const auto check_type = web::filled_form_text(request, "check_type");
    const auto result = web::filled_form_text(request, "result");
    (void)record_quality_check(request.db(), order.id, check_type, result, optional_text(request, "notes"), user);
  });
}

// ---- Bills of materials

web::Response bom_list(web::Request& request) {
  const auto user = require_permission(request, kView);
  auto& db = request.db();
  // Shared by all roll-ups and by the item lists below, so both draw on one cache.
  BomCostCache cache(db, user.business_id);
  std::map<std::int64_t, std::string> names;
  // Names for all products of the business are read first, because a bill's components become
  // known only while the list is being built. This replaces a lookup per component.
  auto products = db.query("SELECT id, product_name FROM products WHERE business_id = ?", user.business_id);
  while (products.next()) names.emplace(products.int64(0), products.text(1));
  auto boms = json::array();
  auto rollups = json::object();
  auto row = db.query(kSelectBomsWithProducts, user.business_id);
  while (row.next()) {
    const auto bom = bom_from_row(row);
    auto entry = json{{"bom", bom_json(bom)},
                      {"product", {{"id", bom.product_id}, {"product_name", row.text(BOM_COLUMN_COUNT)}}},
                      {"items", json::array()}};
    // Inactive bills get no rollup entry at all, which differs from a refused one, where the entry
    // holds the refusal.
    if (bom.is_active) {
      // A refused roll-up shows its sentence in the BOM's cost cell; the rest of the list stands.
      try {
        entry["rollup"] = {{"cost_text", format_money(bom_cost_rollup(db, bom.id, &cache))}};
      } catch (const ValueError& refusal) {
        // Only ValueError counts as a refusal here; other exceptions leave the handler.
        entry["rollup"] = {{"refusal", refusal.what()}};
      }
      // The same result is also kept by bill id, with the id as text because JSON object keys are
      // strings.
      rollups[std::to_string(bom.id)] = entry["rollup"];
    }
    for (const auto& item : cache.items(bom.id)) {
      const auto name = names.find(item.component_product_id);
      entry["items"].push_back({{"product_name", name == names.end() ? std::string("Unknown") : name->second},
                                {"quantity", item.quantity.to_string()},
                                {"wastage_percent", decimal_json(item.wastage_percent)}});
    }
    boms.push_back(std::move(entry));
  }
  return templates()->render(request, "manufacturing/bom_list.html",
                             {{"title", "Bills of materials"},
                              {"boms", std::move(boms)},
                              {"rollups", std::move(rollups)},
                              {"can_manage", has_permission(db, user, kManageBom)}});
}

// The component rows as posted (for the redrawn form), then blank ones.
json component_rows_json(const web::Request& request) {
  auto rows = json::array();
  const auto ids = web::form_values(request, "component_product_id");
  const auto quantities = web::form_values(request, "component_quantity");
  const auto wastages = web::form_values(request, "component_wastage");
  // Driven by the ids, with value_at giving "" where quantities or wastages run short. Values stay
  // as typed, even unreadable ones, so the person can correct them.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // A row with neither component nor quantity is dropped, even when a wastage was typed, so
    // blank rows do not pile up with each redraw.
    if (trim(value_at(ids, i)).empty() && trim(value_at(quantities, i)).empty()) continue;
    rows.push_back({{"component_product_id", value_at(ids, i)},
                    {"quantity", value_at(quantities, i)},
                    {"wastage", value_at(wastages, i)}});
  }
  // Three filled rows are followed by four blank ones, seven in all; a first visit has no posted
  // rows and shows just the four.
  for (std::size_t i = 0; i < kBlankComponentRows; ++i) {
    rows.push_back({{"component_product_id", ""}, {"quantity", ""}, {"wastage", ""}});
  }
  return rows;
}

// The products with the posted choice marked, for each select of the form.
json with_choice(const json& products, const std::string& chosen) {
  // Works on a copy, because each select marks a different choice in the same product list.
  auto rows = products;
  // Ids are compared as text, so a posted value that is not a number simply marks nothing.
  for (auto& product : rows) product["selected"] = std::to_string(product["id"].get<std::int64_t>()) == chosen;
  return rows;
}

web::Response bom_form(web::Request& request, const User& user, const std::string& error) {
  const auto products = products_json(request.db(), user.business_id);
  auto components = component_rows_json(request);
  for (auto& row : components) row["products"] = with_choice(products, trimmed(row["component_product_id"].get<std::string>()));
  // On the first visit the output quantity starts at 1; after a post the field keeps what was
  // typed, even when that was blank. The "yes" test restores the new_version choice in the same
  // way.
  return templates()->render(request, "manufacturing/bom_form.html",
                             {{"title", "New bill of materials"},
                              {"products", with_choice(products, trimmed(web::form_text(request, "product_id")))},
                              {"components", std::move(components)},
                              {"output_quantity", request.method == "POST" ? web::form_text(request, "output_quantity")
                                                                           : std::string("1")},
                              {"new_version", web::form_text(request, "new_version") == "yes"},
                              {"error", error.empty() ? json(nullptr) : json(error)},
                              {"csrf_token", get_or_issue_csrf_token(request)}},
                             error.empty() ? 200 : 400);
}

web::Response bom_new_form(web::Request& request) {
  const auto user = require_permission(request, kManageBom);
  return bom_form(request, user, "");
}

std::vector<BomComponent> posted_components(const web::Request& request) {
  const auto ids = web::form_values(request, "component_product_id");
  const auto quantities = web::form_values(request, "component_quantity");
  const auto wastages = web::form_values(request, "component_wastage");
  std::vector<BomComponent> components;
  // A component needs both an id and a quantity, so the shorter of those lists ends the loop.
  // Wastages may be shorter still: value_at then gives "", which becomes no wastage.
  for (std::size_t i = 0; i < std::min(ids.size(), quantities.size()); ++i) {
    const auto id = read_id(ids[i], "Choose each component from the list.");
    const auto quantity =
        read_quantity(quantities[i], "Enter each component quantity as a number with at most three decimals.");
    // A row with just one of the two filled is skipped, not refused. Its wastage is then not
    // parsed, so an unreadable one there raises nothing.
    if (!id || !quantity) continue;
    components.push_back(
        {.component_product_id = *id,
         .quantity = *quantity,
         .wastage_percent =
             read_percent(value_at(wastages, i), "Enter each wastage as a percentage with at most two decimals.")});
  }
  return components;
}

web::Response bom_new_submit(web::Request& request) {
  const auto user = require_permission(request, kManageBom);
  return answer_form_post(
      request,
      [&] {
        // Fields are read inside the callback, unlike in order_new_submit, so an unreadable one is
        // refused in the same place as a refusal from the domain functions.
        const auto product_id = read_id(web::form_text(request, "product_id"), "Choose the product the BOM makes.");
        // read_id lets a blank through as nullopt, so the missing choice is refused here with the
        // same sentence as an unreadable one.
        if (!product_id) throw ValueError("Choose the product the BOM makes.");
        const auto output = read_quantity(web::form_text(request, "output_quantity"),
                                          "Enter the output quantity as a number with at most three decimals.");
        if (!output) throw ValueError("Enter the output quantity as a number with at most three decimals.");
        const auto components = posted_components(request);
        auto& db = request.db();
        // Both branches take the same arguments. Any value other than "yes", a missing field
        // included, takes the create_bom path.
        if (web::form_text(request, "new_version") == "yes") {
          (void)new_bom_version(db, *product_id, components, *output, user);
        } else {
          (void)create_bom(db, *product_id, components, *output, user);
        }
        db.commit();
        return web::Response::redirect("/manufacturing/boms");
      },
      [&](const std::string& error) { return bom_form(request, user, error); });
}

// ---- Work centres

web::Response work_centre_list(web::Request& request) {
  const auto user = require_permission(request, kView);
  auto& db = request.db();
  auto branch_names = json::object();
  const auto branches = accessible_branches(db, user);
  auto centres = work_centres_json(db, user.business_id, std::nullopt);
  // Names come from all branches of the business, because a centre may belong to a branch this
  // user cannot use; the choices offered by the form come from the accessible ones.
  for (const auto& branch : business_branches(db, user.business_id)) {
    branch_names[std::to_string(branch.id)] = branch.branch_name;
  }
  for (auto& centre : centres) {
    // dump() of an integer id gives its digits, the same text as the std::to_string key above: 12
    // becomes "12". A centre without a branch gets null.
    centre["branch_name"] = centre["branch_id"].is_null() ? json(nullptr)
                                                          : member_or_null(branch_names, centre["branch_id"].dump());
  }
  return templates()->render(request, "manufacturing/work_centres.html",
                             {{"title", "Work centres"},
                              {"work_centres", std::move(centres)},
                              {"branches", branches_json(branches)},
                              {"can_manage", has_permission(db, user, kManageBom)},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

web::Response work_centre_new(web::Request& request) {
  const auto user = require_permission(request, kManageBom);
  const auto name = web::filled_form_text(request, "name");
  // A cost left out is passed on as 0. It is read before the callback, together with the name, so
  // both are checked before the other fields.
  const auto cost_per_hour = web::optional_form_int(request, "cost_per_hour").value_or(0);
  auto& db = request.db();
  return refused_with_400([&] {
    const auto branch_id = read_id(web::form_text(request, "branch_id"), "Choose the branch from the list.");
    // The branch is optional, and only a chosen one is checked for access.
    if (branch_id && !is_accessible_branch(db, user, *branch_id)) throw HttpError(404, "Branch not found");
    (void)create_work_centre(
        db,
        {.name = name,
         .branch_id = branch_id,
         .capacity_per_hour = read_quantity(web::form_text(request, "capacity_per_hour"),
                                            "Enter the capacity as a number with at most three decimals."),
         .cost_per_hour = cost_per_hour,
         .overhead_percent = read_percent(web::form_text(request, "overhead_percent"),
                                          "Enter the overhead as a percentage with at most two decimals.")},
        user);
    db.commit();
    return web::Response::redirect("/manufacturing/work-centres");
  });
}

}  // namespace

// Binds paths to handlers, relative to "/manufacturing". An order id must be an integer, so
// "/orders/new" cannot be taken for an order; each path with an order_id leads to a handler that
// resolves it through own_order.
web::Router router() {
  web::Router router;
  router.get("/", manufacturing_home);  // "/manufacturing" itself
  router.get("/orders", order_list);
  router.get("/orders/new", order_new_form);
  router.post("/orders/new", order_new_submit);
  router.get("/orders/{order_id:int}", order_detail);
  router.post("/orders/{order_id:int}/start", order_start);
  router.post("/orders/{order_id:int}/work-centre", order_work_centre);
  router.post("/orders/{order_id:int}/consumption", order_consumption);
  router.post("/orders/{order_id:int}/complete", order_complete);
  router.post("/orders/{order_id:int}/quality", order_quality);
  router.get("/boms", bom_list);
  router.get("/boms/new", bom_new_form);
  router.post("/boms/new", bom_new_submit);
  router.get("/work-centres", work_centre_list);
  router.post("/work-centres/new", work_centre_new);
  return router;
}

}  // namespace tavrio::manufacturing
