/*
 * Serves the procurement screens, from catalogue and requisitions through RFQs and supplier rates
 * to the comparison and the award. A handler first opens a Screen, which settles who is signed in
 * and whether the role holds the route's code, then loads its records through lookups bound to the
 * user's business. Reading handlers turn those records into JSON view models and render a
 * template. Writing handlers read and check the form first, then do their work inside
 * refused_with_400, where the commit is the last database step before the redirect. An exception
 * on the way therefore leaves the commit unreached.
 */
#include "app/modules/procurement/routes.hpp"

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
#include "app/config.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/organisation/workflow_choices.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/db/session.hpp"
#include "app/modules/procurement/queries.hpp"
#include "app/modules/procurement/rates.hpp"
#include "app/modules/procurement/requisitions.hpp"

namespace tavrio::procurement {

namespace {

using nlohmann::json;

// These codes are compared as exact text with the codes a role lists. They serve twice:
// open_screen demands one per route, and the templates get flags such as can_create from the same
// codes.
constexpr const char* kView = "procurement.view";
constexpr const char* kCreate = "procurement.create";
constexpr const char* kApprove = "procurement.approve";
constexpr const char* kManageRates = "procurement.manage_rates";
// Products past the first hundred in name order are cut without notice; a narrower search text is
// the way to reach them.
constexpr std::int64_t kCatalogueLimit = 100;
// Where a requester lands when stores can fill the whole requisition. It has to agree with the
// "/requests/mine" path in router(), under the "/procurement" prefix.
constexpr std::string_view kMyRequestsPage = "/procurement/requests/mine";

// The signed-in user of a procurement screen and the codes the user's role lists (no implied codes): the route's
// own code must be among them, else 403.
struct Screen {
  User user;
  // Shared ownership keeps the code set alive for as long as the handler holds its Screen.
  std::shared_ptr<const RoleCodes> codes;

  // Uses the same test as open_screen without the refusal, for choosing which links and buttons a
  // template offers.
  [[nodiscard]] bool holds(const char* code) const { return codes->own.contains(code); }
};

// Call this before touching any record, as the handlers do. No code stands in for another: a role
// listing just "procurement.manage_rates" is refused the dashboard with "Missing permission:
// procurement.view".
Screen open_screen(web::Request& request, const char* code) {
  auto user = get_current_user(request);
  auto codes = held_codes(request.db(), user.role_id);
  if (!codes->own.contains(code)) throw HttpError(403, fmt::format("Missing permission: {}", code));
  return {std::move(user), std::move(codes)};
}

// Links are assembled by hand here, so a changed pattern in router() needs the same change in
// these builders. Requisition 7 gives "/procurement/requisitions/7/rfq".
std::string rfq_builder_url(std::int64_t requisition_id) {
  return fmt::format("/procurement/requisitions/{}/rfq", requisition_id);
}
std::string rfq_url(std::int64_t rfq_id) { return fmt::format("/procurement/rfqs/{}", rfq_id); }
std::string comparison_url(std::int64_t item_id) { return fmt::format("/procurement/items/{}/comparison", item_id); }

// A missing date goes out as JSON null, which a template can test, and not as an empty text.
json date_json(const std::optional<Date>& day) { return day ? json(format_date(*day)) : json(nullptr); }

// ---- Form fields

std::optional<std::string> optional_text(const web::Request& request, const std::string& name) {
  // The date and decimal readers below both go through here, so they share one idea of what counts
  // as a field left blank.
  return text_or_null(web::form_text(request, name));
}

// A typed field that must parse when given: malformed (422) otherwise.
std::optional<Date> form_date(const web::Request& request, const std::string& name) {
  // Blank and malformed part ways here: a blank field returns nothing and the caller goes on,
  // while a text parse_date cannot read stops the request before anything is written.
  const auto text = optional_text(request, name);
  if (!text) return std::nullopt;
  const auto day = parse_date(*text);
  if (!day) throw RequestValidationError({{"form", name, "not a valid date"}});
  return day;
}

// Returns nothing for a blank field, so a caller can tell "not given" from a typed 0; the
// recommendation scores depend on that difference.
std::optional<Decimal> form_decimal(const web::Request& request, const std::string& name) {
  const auto text = optional_text(request, name);
  if (!text) return std::nullopt;
  const auto value = Decimal::parse(*text);
  if (!value) throw RequestValidationError({{"form", name, "not a valid number"}});
  return value;
}

// A malformed number is already refused inside form_decimal, so what remains to refuse here is the
// blank field. Range is not checked: 0 and negative values pass through.
Decimal required_form_decimal(const web::Request& request, const std::string& name) {
  const auto value = form_decimal(request, name);
  if (!value) throw RequestValidationError({{"form", name, "field required"}});
  return *value;
}

// ---- Records of the business, 404 otherwise

Requisition own_requisition(db::Session& db, const User& user, std::int64_t requisition_id) {
  // A requisition that does not exist and one of another business get the same 404, so the answer
  // does not tell them apart. requisition_for_user differs: it answers 403 for the second case.
  auto requisition = find_requisition(db, requisition_id);
  if (!requisition || requisition->business_id != user.business_id) throw HttpError(404, "Requisition not found");
  return *requisition;
}

// An item is handed out together with its requisition because the requisition is what ties it to a
// business.
struct OwnItem {
  RequisitionItem item;
  Requisition requisition;
};

// The item is looked up by id alone, so ownership is proved one step later, through its
// requisition. Handlers must pass through here before using the id from the path. An item of
// another business is found first and then refused as "Requisition not found".
OwnItem own_item(web::Request& request, const User& user) {
  const auto item = find_requisition_item(request.db(), web::path_int(request, "requisition_item_id"));
  if (!item) throw HttpError(404, "Requisition item not found");
  return {*item, own_requisition(request.db(), user, item->requisition_id)};
}

// The business is part of the lookup itself, so no comparison is needed afterwards.
Rfq own_rfq(web::Request& request, const User& user) {
  auto rfq = find_rfq(request.db(), user.business_id, web::path_int(request, "rfq_id"));
  if (!rfq) throw HttpError(404, "RFQ not found");
  return *rfq;
}

// ---- View models

json requisition_json(const Requisition& requisition) {
  // The status goes out twice: the stored word for conditions in the template, and its readable
  // form for display. Ids that may be missing become null.
  return {{"id", requisition.id},
          {"requisition_number", requisition.requisition_number},
          {"status", requisition.status},
          {"status_text", status_words(requisition.status)},
          {"date", format_date(requisition.date)},
          {"required_date", date_json(requisition.required_date)},
          {"priority", requisition.priority},
          {"reason", requisition.reason},
          {"employee_id", json_or_null(requisition.employee_id)},
          {"job_id", json_or_null(requisition.job_id)},
          {"rfq_builder_url", rfq_builder_url(requisition.id)}};
}

json rfq_json(const Rfq& rfq) {
  return {{"id", rfq.id},
          {"rfq_number", rfq.rfq_number},
          {"requisition_id", rfq.requisition_id},
          {"date_sent", format_date(rfq.date_sent)},
          {"closing_date", date_json(rfq.closing_date)},
          {"status", rfq.status},
          {"status_text", status_words(rfq.status)},
          {"url", rfq_url(rfq.id)}};
}

// The caller passes can_evaluate because the comparison route demands EVALUATE_PERMISSION; without
// it the link is null, so the page does not offer a link that would answer 403.
json item_json(const RequisitionItem& item, bool can_evaluate) {
  // A line without a snapshot becomes null, while a recorded stock of zero keeps its own text, so
  // a page can show "unknown" and "none" differently.
  const auto snapshot = item.stock_available_at_request;
  // The label falls back to the product when the description is empty: product 12 gives "Product
  // #12". With neither a description nor a product it stays empty. Quantities go out as text,
  // which keeps the decimal's digits as they are.
  return {{"id", item.id},
          {"product_id", json_or_null(item.product_id)},
          {"description", item.description},
          {"label", item.description.empty() && item.product_id ? fmt::format("Product #{}", *item.product_id)
                                                                 : item.description},
          {"specification", json_text_or_null(item.specification)},
          {"quantity", item.quantity.to_string()},
          {"unit", json_text_or_null(item.unit)},
          {"estimated_cost", item.estimated_cost},
          {"estimated_cost_text", format_money(item.estimated_cost)},
          {"stock_available_at_request", snapshot ? json(snapshot->to_string()) : json(nullptr)},
          {"comparison_url", can_evaluate ? json(comparison_url(item.id)) : json(nullptr)}};
}

json items_json(const std::vector<RequisitionItem>& items, bool can_evaluate) {
  auto rows = json::array();
  for (const auto& item : items) rows.push_back(item_json(item, can_evaluate));
  return rows;
}

json supplier_json(std::int64_t id, const std::string& company_name) {
  return {{"id", id}, {"company_name", company_name}};
}

// The business's suppliers of the query (id, company name; business ?1) as a list and as a map by id.
struct SupplierLists {
  // The list keeps the query's order for drop-downs. The map is for finding a name by id, and its
  // keys are ids written as text, since JSON object keys must be strings.
  json list = json::array();
  json by_id = json::object();
};

// The query must select the id as its first column and the company name as its second; the
// arguments are bound to its placeholders in the order given.
template <class... Args>
SupplierLists supplier_lists(db::Session& db, const std::string& sql, const Args&... args) {
  SupplierLists lists;
  auto rows = db.query(sql, args...);
  while (rows.next()) {
    auto supplier = supplier_json(rows.int64(0), rows.text(1));
    // Copy into the map first and move into the list second; the other way round the map would
    // receive a moved-from value.
    lists.by_id[std::to_string(rows.int64(0))] = supplier;
    lists.list.push_back(std::move(supplier));
  }
  return lists;
}

// The suppliers a person may choose from. create_rfq refuses an inactive supplier, so offering one
// here would lead to a refusal.
SupplierLists active_suppliers(db::Session& db, std::int64_t business_id) {
  return supplier_lists(db,
                        "SELECT id, company_name FROM suppliers WHERE business_id = ? AND is_active = 1 "
                        "ORDER BY company_name, id",
                        business_id);
}

// The business's suppliers, active or not, of the given rates.
SupplierLists suppliers_of_rates(db::Session& db, std::int64_t business_id, const std::vector<SupplierRate>& rates) {
  // The ids travel as one JSON text that json_each unpacks, so a single placeholder serves any
  // number of rates. Rates of suppliers 4, 9 and 4 bind "[4,9,4]" and list each supplier once, as
  // IN only tests membership. No rates bind "[]" and find nothing.
  auto ids = json::array();
  for (const auto& rate : rates) ids.push_back(rate.supplier_id);
  return supplier_lists(db,
                        "SELECT id, company_name FROM suppliers WHERE business_id = ? AND id IN "
                        "(SELECT value FROM json_each(?)) ORDER BY company_name, id",
                        business_id, ids.dump());
}

// The map passed in decides which names can be shown: a rate whose supplier 9 is not in it appears
// as "Supplier #9". Amounts marked _text are formatted for reading, while rate and evaluated_rate
// also go out as plain values.
json rate_json(const SupplierRate& rate, const json& suppliers_by_id) {
  const auto supplier = member_or_null(suppliers_by_id, std::to_string(rate.supplier_id));
  return {{"id", rate.id},
          {"supplier_id", rate.supplier_id},
          {"supplier_name", supplier.is_null() ? json(fmt::format("Supplier #{}", rate.supplier_id))
                                               : supplier["company_name"]},
          {"product_id", json_or_null(rate.product_id)},
          {"quantity", rate.quantity.to_string()},
          {"rate", rate.rate},
          {"rate_text", format_money(rate.rate)},
          {"vat_treatment", rate.vat_treatment},
          {"transport_text", format_money(rate.transport)},
          {"discount_text", format_money(rate.discount)},
          {"other_charges_text", format_money(rate.other_charges)},
          {"evaluated_rate", rate.evaluated_rate},
          {"evaluated_rate_text", format_money(rate.evaluated_rate)},
          {"quotation_date", format_date(rate.quotation_date)},
          {"delivery_days", json_or_null(rate.delivery_days)},
          {"payment_terms", json_text_or_null(rate.payment_terms)}};
}

json rates_json(const std::vector<SupplierRate>& rates, const json& suppliers_by_id) {
  auto rows = json::array();
  for (const auto& rate : rates) rows.push_back(rate_json(rate, suppliers_by_id));
  return rows;
}

// Null means no figure is known, which a page must not confuse with an amount of 0 shillings.
json money_or_null(const std::optional<Money>& amount) { return amount ? json(*amount) : json(nullptr); }
json money_text_or_null(const std::optional<Money>& amount) {
  return amount ? json(format_money(*amount)) : json(nullptr);
}

// For every requisition of the business that has an RFQ, its newest one, by requisition id.
json newest_rfqs_by_requisition(db::Session& db, std::int64_t business_id) {
  // Fetches the newest RFQs in one query for the whole list, not one query per row. Newest means
  // the highest id, not the latest date sent: with RFQs 3 and 8 for requisition 5, the entry "5"
  // holds RFQ 8. Requisitions without an RFQ have no entry.
  auto by_requisition = json::object();
  auto rows = db.query(fmt::format("SELECT {} FROM rfqs f WHERE f.business_id = ?1 AND f.id = (SELECT MAX(id) FROM "
                                   "rfqs WHERE requisition_id = f.requisition_id)",
                                   RFQ_COLUMNS),
                       business_id);
  while (rows.next()) {
    const auto rfq = rfq_from_row(rows);
    by_requisition[std::to_string(rfq.requisition_id)] = rfq_json(rfq);
  }
  return by_requisition;
}

// ---- Routes 1 to 4: the dashboard, the catalogue and the requisition lists

web::Response dashboard(web::Request& request) {
  const auto screen = open_screen(request, kView);
  // The same counts are given in two shapes: an object for reading one status by name, and an
  // array that keeps the order procurement_dashboard returned, because a json object sorts its
  // keys.
  auto counts = json::object();
  auto statuses = json::array();
  for (const auto& [status, count] : procurement_dashboard(request.db(), screen.user.business_id)) {
    counts[status] = count;
    statuses.push_back({{"status", status}, {"status_text", status_words(status)}, {"count", count}});
  }
  return templates()->render(request, "procurement/dashboard.html",
                             {{"title", "Procurement"},
                              {"dashboard", std::move(counts)},
                              {"statuses", std::move(statuses)},
                              {"can_create", screen.holds(kCreate)}});
}

web::Response catalogue(web::Request& request) {
  const auto screen = open_screen(request, kView);
  const auto query = web::query_text(request, "q");
  auto products = json::array();
  // Without a search text the first condition holds and all of the business's products qualify,
  // inactive ones included. With one, the match ignores case and may sit anywhere in the name or
  // the sku. A product without a sku gives NULL for that test, so its name alone decides.
  auto rows = request.db().query(
      "SELECT id, product_name, sku, description FROM products WHERE business_id = ?1 AND (?2 = '' OR "
      "lower(product_name) LIKE '%' || lower(?2) || '%' OR lower(sku) LIKE '%' || lower(?2) || '%') "
      "ORDER BY product_name, id LIMIT ?3",
      screen.user.business_id, query, kCatalogueLimit);
  while (rows.next()) {
    products.push_back({{"id", rows.int64(0)},
                        {"name", rows.text(1)},
                        {"sku", json_text_or_null(rows.optional_text(2))},
                        {"description", json_text_or_null(rows.optional_text(3))}});
  }
  return templates()->render(request, "procurement/catalogue.html",
                             {{"title", "Catalogue"},
                              {"products", std::move(products)},
                              {"query", query},
                              {"can_evaluate", screen.holds(EVALUATE_PERMISSION)}});
}

// Shared by the personal and the business-wide list; the caller chooses the requisitions and their
// order, and this adds the newest RFQ to each row.
web::Response requisitions_page(web::Request& request, const Screen& screen, const std::vector<Requisition>& shown,
                                bool is_my_requests) {
  auto rfqs = newest_rfqs_by_requisition(request.db(), screen.user.business_id);
  auto rows = json::array();
  for (const auto& requisition : shown) {
    auto row = requisition_json(requisition);
    // Null when the requisition has no RFQ yet. These reads must stay ahead of the render call,
    // which moves the whole map away.
    row["rfq"] = member_or_null(rfqs, std::to_string(requisition.id));
    rows.push_back(std::move(row));
  }
  return templates()->render(request, "procurement/requisitions.html",
                             {{"title", is_my_requests ? "My requests" : "Requisitions"},
                              {"requisitions", std::move(rows)},
                              {"is_my_requests", is_my_requests},
                              {"rfqs_by_requisition", std::move(rfqs)},
                              {"can_create", screen.holds(kCreate)}});
}

// The list follows the employee a requisition is for, not the user who typed it in: one entered on
// behalf of a colleague shows up under the colleague.
web::Response my_requests(web::Request& request) {
  const auto screen = open_screen(request, kView);
  auto& db = request.db();
  std::vector<Requisition> mine;
  // A user linked to several employee records of the business gets the one with the lowest id. A
  // user linked to none sees an empty list, not an error.
  const auto employee_id =
      db.scalar_int64("SELECT id FROM employees WHERE user_id = ? AND business_id = ? ORDER BY id LIMIT 1",
                      screen.user.id, screen.user.business_id);
  if (employee_id) {
    auto rows = db.query(fmt::format("SELECT {} FROM requisitions q WHERE q.employee_id = ? AND q.business_id = ? "
                                     "ORDER BY q.date DESC, q.id DESC",
                                     REQUISITION_COLUMNS),
                         *employee_id, screen.user.business_id);
    while (rows.next()) mine.push_back(requisition_from_row(rows));
  }
  return requisitions_page(request, screen, mine, true);
}

// Which requisitions appear, and in what order, is decided by requisition_queue; nothing is
// filtered here.
web::Response requisition_list(web::Request& request) {
  const auto screen = open_screen(request, kView);
  return requisitions_page(request, screen, requisition_queue(request.db(), screen.user.business_id), false);
}

// ---- Routes 5 and 6: a new requisition

json choices_json(const std::vector<WorkflowChoice>& choices) {
  auto rows = json::array();
  for (const auto& choice : choices) rows.push_back({{"id", choice.id}, {"label", choice.label}});
  return rows;
}

web::Response requisition_form(web::Request& request) {
  const auto screen = open_screen(request, kCreate);
  // The lists come back keyed by kind, and at() throws for a key that is absent, so a list added
  // to the template must also be added to the kinds requested here.
  auto lists = workflow_choices(request.db(), screen.user, {EMPLOYEE_CHOICES, JOB_CHOICES, PRODUCT_CHOICES});
  return templates()->render(request, "procurement/requisition_form.html",
                             {{"title", "New requisition"},
                              {"employees", choices_json(lists.at(std::string(EMPLOYEE_CHOICES)))},
                              {"jobs", choices_json(lists.at(std::string(JOB_CHOICES)))},
                              {"products", choices_json(lists.at(std::string(PRODUCT_CHOICES)))},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

// A line's text field: a text as it is, another value as its JSON text, nothing for null or absent.
std::optional<std::string> line_text(const json& line, const char* key) {
  // The line must already be known to be an object, which posted_lines checks. A unit sent as the
  // number 5 is kept as the text "5".
  const auto found = line.find(key);
  if (found == line.end() || found->is_null()) return std::nullopt;
  return found->is_string() ? found->get<std::string>() : found->dump();
}

// A number of a line, read from its text: a JSON number or a text holding one; nothing otherwise.
std::optional<Decimal> line_number(const json& value) {
  // Reading the number back from its JSON text gives Decimal the short written form, so 0.1
  // arrives as 0.1 and not as the nearest binary fraction. Booleans, arrays and objects end up as
  // nothing.
  if (value.is_number()) return Decimal::parse(value.dump());
  if (value.is_string()) return Decimal::parse(trim(value.get_ref<const std::string&>()));
  return std::nullopt;
}

// Both 3 and "3" are accepted. The sign is not judged here: a quantity of 0 or less is refused
// later by create_requisition.
Decimal line_quantity(const json& line) {
  const auto quantity = line_number(member_or_null(line, "quantity"));
  if (!quantity) throw ValueError("requisition line quantity must be a number");
  return *quantity;
}

// JSON integers and decimals go on to the money rule; any other kind of value is not money at all.
Decimal line_money(const json& line, const char* key) {
  const auto& value = member_or_null(line, key);
  // A line without a cost counts as costing 0, so it adds nothing to the estimated total that
  // approval rules are matched against.
  if (value.is_null()) return {};
  if (!value.is_number()) throw ValueError(std::string(MONEY_REFUSAL));
  const auto amount = Decimal::parse(value.dump());
  if (!amount) throw ValueError(std::string(MONEY_REFUSAL));
  return *amount;
}

// No product marks a free-text item, which stores can never fill from stock, so it will count as
// unfillable in the stock check.
std::optional<std::int64_t> line_product(db::Session& db, const User& user, const json& line) {
  const auto& value = member_or_null(line, "product_id");
  if (value.is_null()) return std::nullopt;
  // The JSON type is tested, not the value: 7 passes, while 7.0 and "7" are refused.
  if (!value.is_number_integer()) throw HttpError(400, "product_id must be a whole number or null");
  const auto product_id = value.get<std::int64_t>();
  require_workflow_record(db, user, PRODUCT_CHOICES, product_id);
  return product_id;
}

// Turns the form's JSON text into line inputs, all or nothing: the first bad line ends the
// request. An empty array is let through, because create_requisition refuses an empty list itself.
std::vector<RequisitionLineInput> posted_lines(db::Session& db, const User& user, const std::string& text) {
  // The last argument switches parse exceptions off, so broken JSON comes back as a discarded
  // value that the next check can answer with a 400.
  const auto parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) throw HttpError(400, "lines_json is not JSON");
  if (!parsed.is_array()) throw HttpError(400, "lines must be a JSON array");
  std::vector<RequisitionLineInput> lines;
  for (const auto& line : parsed) {
    if (!line.is_object()) throw HttpError(400, "Each line must be an item");
    // The members are read in the order written, so a line with both a bad product_id and a bad
    // quantity is refused for its product_id.
    lines.push_back({.product_id = line_product(db, user, line),
                     .description = line_text(line, "description").value_or(""),
                     .specification = line_text(line, "specification"),
                     .quantity = line_quantity(line),
                     .unit = line_text(line, "unit"),
                     .estimated_cost = line_money(line, "estimated_cost")});
  }
  return lines;
}

web::Response requisition_submit(web::Request& request) {
  const auto screen = open_screen(request, kCreate);
  auto& db = request.db();
  // Simple fields are read before any database work, so a malformed date ends the request early
  // and with its own kind of error.
  const auto employee_id = web::required_form_int(request, "employee_id");
  const auto job_id = web::optional_form_int(request, "job_id");
  const auto reason = web::filled_form_text(request, "reason");
  const auto lines_text = web::filled_form_text(request, "lines_json");
  const auto required_date = form_date(request, "required_date");
  const auto priority = optional_text(request, "priority");
  require_workflow_record(db, screen.user, EMPLOYEE_CHOICES, employee_id);
  require_workflow_record(db, screen.user, JOB_CHOICES, job_id);
  return refused_with_400([&] {
    // The lines are parsed inside the block, not with the other fields, because line_quantity and
    // line_money throw ValueErrors that refused_with_400 has to see.
    const auto lines = posted_lines(db, screen.user, lines_text);
    const auto requisition = create_requisition(db,
                                                {.employee_id = employee_id,
                                                 .job_id = job_id,
                                                 .required_date = required_date,
                                                 .priority = priority.value_or("normal"),
                                                 .reason = reason,
                                                 .lines = lines},
                                                screen.user);
    // Besides listing the lines stores can fill, this moves the requisition's status on. It runs
    // before the commit, so the requisition and the result of its stock check are stored together
    // or not at all.
    const auto fillable = check_stock_first(db, requisition.id);
    db.commit();
    // With three lines and all three fillable the requester goes to their own list; with two of
    // three fillable they go on to the RFQ builder. An empty list cannot pass as "all fillable",
    // since create_requisition has refused it by then.
    return web::Response::redirect(fillable.size() == lines.size() ? std::string(kMyRequestsPage)
                                                                   : rfq_builder_url(requisition.id));
  });
}

// ---- Routes 7 and 8: the RFQ builder

web::Response rfq_builder(web::Request& request) {
  // The builder opens whatever the requisition's status is. Whether an RFQ may really be sent is
  // decided on submission, when create_rfq checks the approval.
  const auto screen = open_screen(request, kCreate);
  auto& db = request.db();
  const auto requisition = own_requisition(db, screen.user, web::path_int(request, "requisition_id"));
  const bool can_evaluate = screen.holds(EVALUATE_PERMISSION);
  auto existing = json::array();
  // Earlier RFQs are shown newest first, so that a person sees what was already sent before
  // sending another.
  for (const auto& rfq : requisition_rfqs(db, requisition.id)) existing.push_back(rfq_json(rfq));
  return templates()->render(request, "procurement/rfq_builder.html",
                             {{"title", "Request quotations"},
                              {"requisition", requisition_json(requisition)},
                              {"items", items_json(requisition_items(db, requisition.id), can_evaluate)},
                              {"suppliers", active_suppliers(db, screen.user.business_id).list},
                              {"existing_rfqs", std::move(existing)},
                              {"can_evaluate", can_evaluate},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

// Reads the repeated form field, one value per ticked supplier. Values "4" and " 9 " give 4 and 9,
// and one unreadable value refuses the whole form. Repeated ids are kept, because create_rfq
// invites each supplier once.
std::vector<std::int64_t> posted_supplier_ids(const web::Request& request) {
  std::vector<std::int64_t> ids;
  for (const auto& text : web::form_values(request, "supplier_ids")) {
    const auto id = parse_int64(trim(text));
    if (!id) throw RequestValidationError({{"form", "supplier_ids", "value is not a whole number"}});
    ids.push_back(*id);
  }
  if (ids.empty()) throw RequestValidationError({{"form", "supplier_ids", "field required"}});
  return ids;
}

web::Response rfq_submit(web::Request& request) {
  const auto screen = open_screen(request, kCreate);
  auto& db = request.db();
  // Ownership is settled before the form is read, so a requisition of another business answers 404
  // whatever was posted with it.
  const auto requisition = own_requisition(db, screen.user, web::path_int(request, "requisition_id"));
  const auto supplier_ids = posted_supplier_ids(request);
  const auto closing_date = form_date(request, "closing_date");
  return refused_with_400([&] {
    // An unsuitable supplier or an approval not granted ends here with nothing written. The commit
    // comes before the redirect, so the page the browser asks for next can find the new RFQ.
    const auto rfq = create_rfq(db, requisition.id, supplier_ids, closing_date, screen.user);
    db.commit();
    return web::Response::redirect(rfq_url(rfq.id));
  });
}

// ---- Routes 9 and 10: an RFQ and its rates

json active_products(db::Session& db, std::int64_t business_id, json& by_id) {
  // Gives the ordered list as its result and adds the same products to the caller's by_id, which
  // should be a JSON object; entries already there are not cleared.
  auto products = json::array();
  auto rows = db.query("SELECT id, product_name FROM products WHERE business_id = ? AND is_active = 1 "
                       "ORDER BY product_name, id",
                       business_id);
  while (rows.next()) {
    json product{{"id", rows.int64(0)}, {"name", rows.text(1)}};
    // The map gets its copy before the list takes the value by move.
    by_id[std::to_string(rows.int64(0))] = product;
    products.push_back(std::move(product));
  }
  return products;
}

web::Response rfq_detail(web::Request& request) {
  const auto screen = open_screen(request, kView);
  auto& db = request.db();
  const auto rfq = own_rfq(request, screen.user);
  const auto suppliers = active_suppliers(db, screen.user.business_id);
  auto products_by_id = json::object();
  auto products = active_products(db, screen.user.business_id, products_by_id);
  // The requisition passes its own business check, so the page does not rely on the RFQ's business
  // alone.
  const auto requisition = own_requisition(db, screen.user, rfq.requisition_id);
  // can_manage_rates mirrors the code rate_submit demands, so the page can leave out the rate form
  // for a person whose submission would be refused.
  return templates()->render(
      request, "procurement/rfq_detail.html",
      {{"title", rfq.rfq_number},
       {"rfq", rfq_json(rfq)},
       {"requisition", requisition_json(requisition)},
       {"items", items_json(requisition_items(db, requisition.id), screen.holds(EVALUATE_PERMISSION))},
       {"rates", rates_json(rfq_rates(db, rfq.id), suppliers.by_id)},
       {"suppliers", suppliers.list},
       {"products", std::move(products)},
       {"suppliers_by_id", suppliers.by_id},
       {"products_by_id", std::move(products_by_id)},
       {"can_manage_rates", screen.holds(kManageRates)},
       {"can_create", screen.holds(kCreate)},
       {"csrf_token", get_or_issue_csrf_token(request)}});
}

// A charge left blank counts as 0 shillings. It is read as a whole number, so money on this form
// has no fractions, unlike the quantity, which is a decimal.
Money form_money_or_zero(const web::Request& request, const std::string& name) {
  return web::optional_form_int(request, name).value_or(0);
}

web::Response rate_submit(web::Request& request) {
  const auto screen = open_screen(request, kManageRates);
  auto& db = request.db();
  const auto rfq = own_rfq(request, screen.user);
  // Fields are read in the order written, so the first bad one is the one reported. The quotation
  // date is not taken from the form but set to today, and a blank VAT treatment becomes
  // "exclusive".
  SupplierRateCreate rate{.supplier_id = web::required_form_int(request, "supplier_id"),
                          .product_id = web::optional_form_int(request, "product_id"),
                          .charges = {.quantity = required_form_decimal(request, "quantity"),
                                      .rate = web::required_form_int(request, "rate"),
                                      .transport = form_money_or_zero(request, "transport"),
                                      .discount = form_money_or_zero(request, "discount"),
                                      .other_charges = form_money_or_zero(request, "other_charges")},
                          .vat_treatment = optional_text(request, "vat_treatment").value_or("exclusive"),
                          .quotation_date = local_today(),
                          .delivery_days = web::optional_form_int(request, "delivery_days"),
                          .payment_terms = optional_text(request, "payment_terms")};
  // The product is checked before the rate is recorded, against the same kind of record the
  // requisition form offers.
  require_workflow_record(db, screen.user, PRODUCT_CHOICES, rate.product_id);
  return refused_with_400([&] {
    (void)record_supplier_rate(db, rfq.id, rate, screen.user);
    db.commit();
    return web::Response::redirect(rfq_url(rfq.id));
  });
}

// ---- Routes 11 to 13: the comparison, its export and a product's price intelligence

std::vector<SupplierRate> rates_of(const std::vector<RateComparison>& comparisons) {
  // Copies the rates out of the ranked entries, so that suppliers_of_rates can serve this screen
  // and the price history alike.
  std::vector<SupplierRate> rates;
  for (const auto& entry : comparisons) rates.push_back(entry.supplier_rate);
  return rates;
}

web::Response comparison(web::Request& request) {
  const auto screen = open_screen(request, EVALUATE_PERMISSION);
  auto& db = request.db();
  const auto [item, requisition] = own_item(request, screen.user);
  // compare_rates receives an item id and no user, so it cannot judge ownership; own_item has to
  // come first.
  const auto comparisons = compare_rates(db, item.id);
  // Names are looked up from the rates themselves and not from the active suppliers, so a supplier
  // deactivated after quoting still appears by name.
  const auto suppliers = suppliers_of_rates(db, screen.user.business_id, rates_of(comparisons));
  auto rows = json::array();
  for (const auto& entry : comparisons) {
    rows.push_back({{"rank", entry.rank},
                    {"is_best", entry.rank == 1},
                    {"id", entry.id()},
                    {"supplier_id", entry.supplier_id()},
                    {"evaluated_rate", entry.evaluated_rate()},
                    {"vat_amount", entry.vat_amount},
                    {"vat_amount_text", format_money(entry.vat_amount)},
                    {"supplier_rate", rate_json(entry.supplier_rate, suppliers.by_id)}});
  }
  // item_json is given true without a further check, because opening this screen already required
  // EVALUATE_PERMISSION.
  return templates()->render(request, "procurement/comparison.html",
                             {{"title", "Rate comparison"},
                              {"comparisons", std::move(rows)},
                              {"requisition_item_id", item.id},
                              {"item", item_json(item, true)},
                              {"requisition", requisition_json(requisition)},
                              {"suppliers_by_id", suppliers.by_id},
                              {"can_approve", screen.holds(kApprove)},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

web::Response comparison_export(web::Request& request) {
  const auto screen = open_screen(request, EVALUATE_PERMISSION);
  // Called for its ownership check as much as for the item; the requisition it also returns is not
  // needed here.
  const auto item = own_item(request, screen.user).item;
  auto answer = web::Response::text(comparison_csv(comparison_export_rows(request.db(), item.id, screen.user)));
  // The answer is built as plain text and then relabelled as CSV. The attachment header makes
  // browsers save it under the given name and not display it.
  answer.content_type = "text/csv; charset=utf-8";
  answer.set_header("Content-Disposition", "attachment; filename=rate-comparison.csv");
  return answer;
}

web::Response intelligence(web::Request& request) {
  const auto screen = open_screen(request, EVALUATE_PERMISSION);
  auto& db = request.db();
  const auto product_id = web::path_int(request, "product_id");
  // The business is part of the condition, so a product of another business looks the same as one
  // that does not exist and gives a 404.
  auto product = db.query("SELECT id, product_name, sku FROM products WHERE id = ? AND business_id = ?", product_id,
                          screen.user.business_id);
  if (!product.next()) throw HttpError(404, "Product not found");
  // Column values can be read only after next() has found the row, so this has to follow the check
  // above.
  const json product_view{
      {"id", product.int64(0)}, {"name", product.text(1)}, {"sku", json_text_or_null(product.optional_text(2))}};
  const auto found = item_price_intelligence(db, product_id, screen.user);
  const auto suppliers = suppliers_of_rates(db, screen.user.business_id, found.previous_rates);
  // Figures without any rate behind them are null. The average goes out as decimal text and has no
  // money text beside it, because an average of whole shillings need not be whole.
  const json view{{"product_id", found.product_id},
                  {"suppliers", found.suppliers},
                  {"lowest_rate", money_or_null(found.lowest_rate)},
                  {"lowest_rate_text", money_text_or_null(found.lowest_rate)},
                  {"highest_rate", money_or_null(found.highest_rate)},
                  {"highest_rate_text", money_text_or_null(found.highest_rate)},
                  {"average_rate", found.average_rate ? json(found.average_rate->to_string()) : json(nullptr)},
                  {"last_purchase_rate", money_or_null(found.last_purchase_rate)},
                  {"last_purchase_rate_text", money_text_or_null(found.last_purchase_rate)},
                  {"previous_rates", rates_json(found.previous_rates, suppliers.by_id)}};
  return templates()->render(request, "procurement/intelligence.html",
                             {{"title", "Price history"},
                              {"intelligence", view},
                              {"product", product_view},
                              {"suppliers_by_id", suppliers.by_id}});
}

// ---- Route 14: recommending a supplier

// Where an award returns to: the comparison of the requisition's first line for the rate's product, else the list.
std::string after_award(db::Session& db, const Requisition& requisition, std::int64_t rate_id) {
  // The rate is read again to learn its product. A rate that is not found or names no product
  // leads to the requisition list.
  const auto rate = find_supplier_rate(db, rate_id);
  if (rate && rate->product_id) {
    for (const auto& item : requisition_items(db, requisition.id)) {
      if (item.product_id == rate->product_id) return comparison_url(item.id);
    }
  }
  return std::string(REQUISITIONS_PAGE);
}

web::Response recommend_submit(web::Request& request) {
  const auto screen = open_screen(request, kApprove);
  auto& db = request.db();
  const auto requisition = own_requisition(db, screen.user, web::path_int(request, "requisition_id"));
  const auto rate_id = web::required_form_int(request, "supplier_rate_id");
  const auto reason = web::filled_form_text(request, "reason");
  // Scores may be left blank and then stay unset, not 0. They are parsed outside the block below,
  // so a malformed score is answered as a bad form field.
  const RecommendationScores scores{.price_score = form_decimal(request, "price_score"),
                                    .quality_score = form_decimal(request, "quality_score"),
                                    .delivery_score = form_decimal(request, "delivery_score")};
  return refused_with_400([&] {
    (void)recommend_supplier(db, requisition.id, rate_id, reason, scores, screen.user);
    // Worked out before the commit, so that a failure while finding the way back does not leave a
    // stored award behind an error page.
    const auto location = after_award(db, requisition, rate_id);
    db.commit();
    return web::Response::redirect(location);
  });
}

}  // namespace

// Paths are relative to the module's mount point. The names in braces must match the ones handlers
// pass to path_int, such as "rfq_id" in own_rfq. The ":int" patterns cannot take
// "/requisitions/new", since "new" is not a number.
web::Router router() {
  web::Router router;
  router.get("/", dashboard);  // "/procurement" itself
  router.get("/catalogue", catalogue);
  router.get("/requests/mine", my_requests);
  router.get("/requisitions", requisition_list);
  router.get("/requisitions/new", requisition_form);
  router.post("/requisitions/new", requisition_submit);
  router.get("/requisitions/{requisition_id:int}/rfq", rfq_builder);
  router.post("/requisitions/{requisition_id:int}/rfq", rfq_submit);
  router.get("/rfqs/{rfq_id:int}", rfq_detail);
  router.post("/rfqs/{rfq_id:int}/rates", rate_submit);
  router.get("/items/{requisition_item_id:int}/comparison", comparison);
  router.get("/items/{requisition_item_id:int}/comparison/export", comparison_export);
  router.get("/products/{product_id:int}/intelligence", intelligence);
  router.post("/requisitions/{requisition_id:int}/recommend", recommend_submit);
  return router;
}

}  // namespace tavrio::procurement
