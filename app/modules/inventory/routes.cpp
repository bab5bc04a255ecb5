/*
 * Answers the inventory pages: handlers look up the user, test a permission where they need one,
 * read the query or form, call the product functions and turn the result into JSON for a template
 * or into a redirect. The list, its rows and the low-stock page choose their branch through
 * shown_branch, and the list and its rows share product_rows_context so that both show the same
 * data. The two product form posts parse their fields first, then write and commit inside
 * answer_form_post; a refused post draws the form again through form_page with what was typed.
 */
#include "app/modules/inventory/routes.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/decimal.hpp"
#include "app/base/errors.hpp"
#include "app/base/money.hpp"
#include "app/base/text.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/organisation/branch_context.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/db/session.hpp"
#include "app/modules/inventory/adjustment_routes.hpp"
#include "app/modules/inventory/products.hpp"
#include "app/modules/inventory/stocktake_routes.hpp"
#include "app/modules/inventory/transfer_routes.hpp"

namespace tavrio::inventory {

namespace {

using nlohmann::json;

// These addresses carry the "/inventory" prefix because they go into links and redirects, while
// inventory_router names its paths without it. A path changed in one place has to be changed in
// the other too.
constexpr const char* kProductsUrl = "/inventory/products";
constexpr const char* kRowsUrl = "/inventory/products/rows";
constexpr const char* kCreatePermission = "inventory.create";
constexpr const char* kEditPermission = "inventory.edit";
constexpr const char* kTransferPermission = "inventory.transfer";
// The two sentences below reach the user: they are thrown as a ValueError and shown above the
// form.
constexpr const char* kNameRequired = "Product name is required.";
constexpr const char* kCostPriceInvalid = "The cost price must be a whole number of shillings, 0 or more.";

// Product 7 gives "/inventory/products/7/edit". The forms post to the same address they are read
// from, so this serves as link, form action and redirect target.
std::string edit_url(std::int64_t product_id) {
  return std::string(kProductsUrl) + "/" + std::to_string(product_id) + "/edit";
}

// An unset value becomes JSON null rather than "" or 0, so a template can tell a reorder level of
// 0 from none at all.
json optional_json(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }
json optional_json(const std::optional<std::int64_t>& number) { return number ? json(*number) : json(nullptr); }

// ---- The branch a screen shows

// The branch the query's branch_id names, when it is one of the business's.
std::optional<Branch> asked_branch(const web::Request& request, const std::vector<Branch>& branches) {
  // An id that is not in `branches` counts as no choice, not as an error. Callers pass the user's
  // own business's branches, so an id of another business never selects anything.
  const auto asked = web::optional_query_int(request, "branch_id");
  if (!asked) return std::nullopt;
  const auto named = std::ranges::find(branches, *asked, &Branch::id);
  if (named == branches.end()) return std::nullopt;
  return *named;
}

// The branch the query asks for, else the active branch of the page; nothing when the user has neither.
std::optional<Branch> shown_branch(web::Request& request, const User& user, const std::vector<Branch>& branches) {
  // The query wins over the active branch, which lets a user look at another branch without
  // switching to it. The result is empty only when both are missing, and callers have to handle
  // that.
  if (auto branch = asked_branch(request, branches)) return branch;
  return get_active_branch(request.db(), request, user);
}

// 0 stands for "no branch" in the product query and in the links; rows_query leaves a 0 out of the
// address.
std::int64_t branch_id_of(const std::optional<Branch>& branch) { return branch ? branch->id : 0; }

// ---- Products as the pages show them

json product_json(const Product& product) {
  // The shape the list, the form page and the low-stock page share for a product. Prices are
  // formatted text for reading, not for calculating or for filling inputs; form_values supplies
  // the plain digits for those.
  return {{"id", product.id},
          {"product_name", product.product_name},
          {"sku", optional_json(product.sku)},
          {"barcode", optional_json(product.barcode)},
          {"unit_of_measure", optional_json(product.unit_of_measure)},
          {"cost_price", format_money(product.cost_price)},
          {"selling_price", format_money(product.selling_price)},
          {"wholesale_price", format_money(product.wholesale_price)},
          {"reorder_level", optional_json(product.reorder_level)},
          {"is_active", product.is_active},
          {"track_stock", product.track_stock},
          {"edit_url", edit_url(product.id)}};
}

// What the form's inputs show: the stored product's values, or those a refused post typed.
json form_values(const ProductCreate& values, const std::string& typed_cost) {
  // The selling and wholesale prices are plain digits because the post reads them back as whole
  // numbers. An unset field becomes an empty input, and a VAT rate of 16 shows as "16.00". The
  // cost price comes in as separate text, so that a refused entry such as "abc" can be shown again
  // exactly as typed.
  return {{"product_name", values.product_name},
          {"cost_price", typed_cost},
          {"sku", values.sku.value_or("")},
          {"barcode", values.barcode.value_or("")},
          {"description", values.description.value_or("")},
          {"unit_of_measure", values.unit_of_measure.value_or("")},
          {"selling_price", std::to_string(values.selling_price)},
          {"wholesale_price", std::to_string(values.wholesale_price)},
          {"vat_applicable", values.vat_applicable},
          {"vat_rate", values.vat_rate ? values.vat_rate->to_fixed(2) : ""},
          {"reorder_level", values.reorder_level ? std::to_string(*values.reorder_level) : ""},
          {"is_active", values.is_active},
          {"track_stock", values.track_stock}};
}

// ---- The product list and its rows

std::string rows_query(const std::string& q, std::int64_t branch_id, std::int64_t page) {
  // The search text is percent-encoded so that an "&" or a space in it cannot break the query
  // apart. With q "tea", branch 3 and page 2 this gives "?q=tea&branch_id=3&page=2".
  std::string query = "?q=" + web::percent_encode(q);
  if (branch_id != 0) query += "&branch_id=" + std::to_string(branch_id);
  return query + "&page=" + std::to_string(page);
}

// Both addresses carry the same query: "href" opens the whole page and "rows_url" fetches just the
// rows, so either way leads to the same search, branch and page.
json page_link(const std::string& q, std::int64_t branch_id, std::int64_t page) {
  const auto query = rows_query(q, branch_id, page);
  return {{"href", kProductsUrl + query}, {"rows_url", kRowsUrl + query}, {"page", page}};
}

// The rows of the product list for the query's text and page at the shown branch.
json product_rows_context(web::Request& request, const User& user, const std::optional<Branch>& branch) {
  // Serves both the full page and the rows alone. product_list adds its own keys to the result, so
  // a key added here must not clash with "title", "branches", "can_create" or "csrf_token".
  auto& db = request.db();
  const auto q = web::query_text(request, "q");
  const auto branch_id = branch_id_of(branch);
  // A missing page number means page 1. The links below are built from the page number the result
  // answers, not from the one the query asked for.
  const auto page = product_page(db, {.business_id = user.business_id, .text = q, .branch_id = branch_id},
                                 web::optional_query_int(request, "page").value_or(1));
  auto rows = json::array();
  for (const auto& row : page.rows) {
    rows.push_back(
        {{"product", product_json(row.product)}, {"quantity", row.quantity}, {"low_stock", is_low_stock(row)}});
  }
  // On page 1 of 3 "previous" is null and "next" leads to page 2; on page 3 it is the other way
  // round. The text goes back as typed, but "searched" looks at it trimmed, so a query of spaces
  // does not count as a search. "branch_id" is null without a branch, where the query above took
  // 0.
  return {{"rows", std::move(rows)},
          {"q", q},
          {"branch_id", branch ? json(branch->id) : json(nullptr)},
          {"page", page.page},
          {"total_pages", page.total_pages},
          {"total", page.total},
          {"total_label", std::to_string(page.total) + (page.total == 1 ? " product" : " products")},
          {"searched", !trim(q).empty()},
          {"previous", page.page > 1 ? page_link(q, branch_id, page.page - 1) : json(nullptr)},
          {"next", page.page < page.total_pages ? page_link(q, branch_id, page.page + 1) : json(nullptr)},
          {"can_edit", has_permission(db, user, kEditPermission)}};
}

// The module has no start page of its own, so its bare address leads to the product list.
web::Response inventory_home(web::Request& /*request*/) { return web::Response::redirect(kProductsUrl); }

web::Response product_list(web::Request& request) {
  const auto user = get_current_user(request);
  auto& db = request.db();
  const auto branches = business_branches(db, user.business_id);
  const auto branch = shown_branch(request, user, branches);
  // The branch is settled once and handed on, so the rows, the paging links and the branch chooser
  // agree on it.
  auto view = product_rows_context(request, user, branch);
  view["title"] = "Products";
  view["branches"] = branch_choices(branches, branch_id_of(branch));
  view["can_create"] = has_permission(db, user, kCreatePermission);
  view["csrf_token"] = get_or_issue_csrf_token(request);
  return templates()->render(request, "inventory/list.html", std::move(view));
}

// Chooses its branch in the same way as product_list, so a live search without a branch_id stays
// at the branch the full page would show.
web::Response product_rows(web::Request& request) {
  const auto user = get_current_user(request);
  const auto branch = shown_branch(request, user, business_branches(request.db(), user.business_id));
  return templates()->render(request, "inventory/_product_rows.html", product_rows_context(request, user, branch));
}

// ---- The product form

// The form's fields as product values. A whole-number field that is not one fails the request as malformed; a
// VAT rate that is not a number the column can hold is kept as nothing, without a message.
ProductCreate product_from_form(const web::Request& request, bool edits_is_active) {
  // Blank text becomes nothing rather than an empty string, so an empty SKU or barcode input
  // reaches the product as unset.
  const auto text = [&](const char* name) { return text_or_null(web::form_text(request, name)); };
  // Parsed here so that a rate that cannot be read simply stays empty; storable_vat_rate then
  // decides whether a readable one is kept.
  const auto vat_rate = Decimal::parse(trim(web::form_text(request, "vat_rate")));
  // An unticked box is not sent by a browser, so it looks the same as a box the form does not
  // have. The new-product post therefore passes edits_is_active as false and gets an active
  // product, while the edit post takes a missing box as "not active". The cost price is not read
  // here; create_product_post handles it.
  return {.sku = text("sku"),
          .barcode = text("barcode"),
          .product_name = text("product_name").value_or(""),
          .description = text("description"),
          .category_id = web::optional_form_int(request, "category_id"),
          .unit_of_measure = text("unit_of_measure"),
          .selling_price = web::optional_form_int(request, "selling_price").value_or(0),
          .wholesale_price = web::optional_form_int(request, "wholesale_price").value_or(0),
          .vat_applicable = web::form_checkbox(request, "vat_applicable"),
          .vat_rate = vat_rate ? storable_vat_rate(*vat_rate) : std::nullopt,
          .reorder_level = web::optional_form_int(request, "reorder_level"),
          .is_active = edits_is_active ? web::form_checkbox(request, "is_active") : true,
          .track_stock = web::form_checkbox(request, "track_stock")};
}

// product_from_form turns a missing or blank name into "", so this one test covers both. It is
// called inside answer_form_post, so that the sentence appears on the form.
void require_name(const ProductCreate& values) {
  if (values.product_name.empty()) throw ValueError(kNameRequired);
}

// The cost a new product starts with, as typed ("1,200"): blank is 0; anything that is no amount of 0 or more is
// refused. Only a new product takes one: afterwards the cost is the stock ledger's.
Money typed_cost_price(const std::string& typed) {
  // Blank is tested before parsing because it means 0 here, not a malformed amount. So "" gives 0,
  // "1,200" gives 1200, and "-5" or "abc" is refused.
  if (trim(typed).empty()) return 0;
  const auto amount = parse_money(typed);
  if (!amount || *amount < 0) throw ValueError(kCostPriceInvalid);
  return *amount;
}

json business_json(db::Session& db, std::int64_t business_id) {
  auto row = db.query("SELECT business_name, vat_registered FROM businesses WHERE id = ?", business_id);
  // Without a row for the business the page gets null in place of the object.
  if (!row.next()) return nullptr;
  return {{"business_name", row.text(0)}, {"vat_registered", row.boolean(1)}};
}

json category_options(const std::vector<Category>& categories, const std::optional<std::int64_t>& selected) {
  auto options = json::array();
  for (const auto& category : categories) {
    // The id is compared with an optional: when no category is chosen it equals no id, so no
    // option is marked as selected.
    options.push_back(
        {{"id", category.id}, {"category_name", category.category_name}, {"selected", category.id == selected}});
  }
  return options;
}

json unit_options(const std::vector<UnitOfMeasure>& units) {
  auto options = json::array();
  for (const auto& unit : units)
    options.push_back({{"name", unit.name}, {"abbreviation", optional_json(unit.abbreviation)}});
  return options;
}

// The form page for a new product (no product) or the product's edit, showing `values` (with the cost price a new
// product's form typed) and, after a refused post, its sentence.
web::Response form_page(web::Request& request, const User& user, const std::optional<Product>& product,
                        const ProductCreate& values, const std::string& error = "",
                        const std::string& typed_cost = "") {
  auto& db = request.db();
  // A product without an id yet has no extra barcodes to look up, so the new-product page gets an
  // empty list.
  const auto barcodes = product ? extra_barcodes(db, product->id) : std::vector<std::string>{};
  // The presence of `product` alone decides between the new and the edit page: title, action and
  // barcodes follow from it. The confirmation of an earlier save is left out when there is an
  // error, so that "saved" and a refusal never stand on the page together.
  json view = {{"title", product ? "Edit product" : "New product"},
               {"product", product ? product_json(*product) : json(nullptr)},
               {"has_barcodes", !barcodes.empty()},
               {"barcodes", barcodes},
               {"values", form_values(values, typed_cost)},
               {"action", product ? edit_url(product->id) : std::string(kProductsUrl) + "/new"},
               {"categories", category_options(business_categories(db, user.business_id), values.category_id)},
               {"units", unit_options(business_units(db, user.business_id))},
               {"business", business_json(db, user.business_id)},
               {"error", error.empty() ? json(nullptr) : json(error)},
               {"page_confirmation", error.empty() ? record_confirmation(request, "product") : json(nullptr)},
               {"csrf_token", get_or_issue_csrf_token(request)}};
  return templates()->render(request, "inventory/form.html", std::move(view));
}

web::Response new_product_form(web::Request& request) {
  const auto user = require_permission(request, kCreatePermission);
  return form_page(request, user, std::nullopt, ProductCreate{});
}

web::Response create_product_post(web::Request& request) {
  const auto user = require_permission(request, kCreatePermission);
  // Parsed before answer_form_post, so both functions below work from the same typed values: one
  // stores them, the other shows them again after a refusal.
  const auto typed = product_from_form(request, /*edits_is_active=*/false);
  const auto typed_cost = web::form_text(request, "cost_price");
  return answer_form_post(
      request,
      [&] {
        // Name and cost are checked before create_product, so a refusal at this point has written
        // nothing. The cost goes into a copy, and `typed` stays as the user entered it.
        require_name(typed);
        auto values = typed;
        values.cost_price = typed_cost_price(typed_cost);
        const auto product = create_product(request.db(), values, user);
        // Committed before the redirect, because the edit page it leads to reads the product in a
        // request of its own.
        request.db().commit();
        return web::Response::redirect(with_confirmation(edit_url(product.id), "added"));
      },
      [&](const std::string& error) { return form_page(request, user, std::nullopt, typed, error, typed_cost); });
}

web::Response edit_product_form(web::Request& request) {
  const auto user = require_permission(request, kEditPermission);
  // The lookup is limited to the user's business, so an id of another business ends the same way
  // as one that does not exist: back at the list.
  const auto product = find_product(request.db(), user.business_id, web::path_int(request, "product_id"));
  if (!product) return web::Response::redirect(kProductsUrl);
  // The stored product itself is passed as the values to show. No typed cost goes with it, so that
  // value stays empty on an edit.
  return form_page(request, user, product, *product);
}

web::Response edit_product_post(web::Request& request) {
  const auto user = require_permission(request, kEditPermission);
  const auto typed = product_from_form(request, /*edits_is_active=*/true);
  // Looked up before anything is written, since the refused form also needs the stored product for
  // its title, action and barcodes.
  const auto product = find_product(request.db(), user.business_id, web::path_int(request, "product_id"));
  if (!product) return web::Response::redirect(kProductsUrl);
  return answer_form_post(
      request,
      [&] {
        // A refusal shows the typed values again under the stored product, so nothing the user
        // entered is lost.
        require_name(typed);
        (void)update_product(request.db(), product->id, typed, user);
        request.db().commit();
        return web::Response::redirect(with_confirmation(edit_url(product->id), "saved"));
      },
      [&](const std::string& error) { return form_page(request, user, product, typed, error); });
}

web::Response add_barcode_post(web::Request& request) {
  const auto user = require_permission(request, kEditPermission);
  const auto product_id = web::path_int(request, "product_id");
  const auto barcode = web::required_form_text(request, "barcode");
  // Commits only when the barcode was added. Both outcomes lead back to the product's edit page.
  if (add_extra_barcode(request.db(), user.business_id, product_id, barcode)) request.db().commit();
  return web::Response::redirect(edit_url(product_id));
}

// ---- Low stock

json low_stock_items(const std::vector<LowStockLine>& lines) {
  auto items = json::array();
  for (const auto& line : lines) {
    items.push_back({{"product", product_json(line.product)},
                     {"quantity", line.quantity},
                     {"threshold", line.threshold},
                     {"suggested_order_qty", line.suggested_order_qty}});
  }
  return items;
}

web::Response low_stock_page(web::Request& request) {
  const auto user = get_current_user(request);
  auto& db = request.db();
  const auto branches = business_branches(db, user.business_id);
  const auto branch = shown_branch(request, user, branches);
  // Low stock is judged per branch, so a user with no branch to show gets an empty list and null
  // for the branch's name and id.
  const auto lines = branch ? low_stock_lines(db, user.business_id, branch->id) : std::vector<LowStockLine>{};
  return templates()->render(request, "inventory/low_stock.html",
                             {{"title", "Low stock"},
                              {"branches", branch_choices(branches, branch_id_of(branch))},
                              {"branch_id", branch ? json(branch->id) : json(nullptr)},
                              {"branch_name", branch ? json(branch->branch_name) : json(nullptr)},
                              {"items", low_stock_items(lines)},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

// ---- The product search in JSON

web::Response search_json(web::Request& request) {
  // Tests the transfer permission rather than the plain right to look.
  const auto user = require_permission(request, kTransferPermission);
  auto& db = request.db();
  const auto q = web::query_text(request, "q");
  auto products = json::array();
  // A blank search answers an empty list without running a product search.
  if (!trim(q).empty()) {
    // Unlike the pages, this takes the branch from the query alone and does not fall back to the
    // active one. A missing or foreign branch_id searches with 0, so a caller that needs one
    // branch's stock has to name it.
    const auto branch = asked_branch(request, business_branches(db, user.business_id));
    const ProductQuery query{.business_id = user.business_id, .text = q, .branch_id = branch_id_of(branch)};
    // Starts at the first match and takes at most SEARCH_JSON_LIMIT rows; there is no paging here.
    for (const auto& row : search_products(db, query, 0, SEARCH_JSON_LIMIT)) {
      products.push_back({{"id", row.product.id},
                          {"name", row.product.product_name},
                          {"sku", optional_json(row.product.sku)},
                          {"barcode", optional_json(row.product.barcode)},
                          {"stock", row.quantity}});
    }
  }
  return web::Response::json({{"products", std::move(products)}});
}

}  // namespace

// Paths are relative to where the router is mounted. The "{product_id:int}" segments supply the
// number that handlers read with path_int, so the name must be the same in both.
web::Router inventory_router() {
  web::Router router;
  router.get("/", inventory_home);  // "/inventory" itself
  router.get("/products", product_list);
  router.get("/products/rows", product_rows);
  router.get("/products/new", new_product_form);
  router.post("/products/new", create_product_post);
  router.get("/products/{product_id:int}/edit", edit_product_form);
  router.post("/products/{product_id:int}/edit", edit_product_post);
  router.post("/products/{product_id:int}/barcodes", add_barcode_post);
  router.get("/low-stock", low_stock_page);
  router.get("/products/search-json", search_json);
  // The other screens register on this same router and so share its prefix; their paths must not
  // repeat one above.
  add_transfer_routes(router);
  add_adjustment_routes(router);
  add_stocktake_routes(router);
  return router;
}

}  // namespace tavrio::inventory
