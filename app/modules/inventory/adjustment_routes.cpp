/*
 * Serves the stock adjustment page, its product search and the form that sets one product's stock
 * in one branch. Each handler asks for the adjust permission first, then keeps branches and
 * products to the user's business. The search falls back to the active branch when the one asked
 * for is not usable, while the form insists on a valid one. A post carries the new quantity, not a
 * difference: adjust_stock makes the movement, the form is read again on the same session, and the
 * commit comes last.
 */
#include "app/modules/inventory/adjustment_routes.hpp"

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/money.hpp"
#include "app/base/text.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/organisation/branch_context.hpp"
#include "app/core/organisation/branches.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/db/session.hpp"
#include "app/modules/inventory/adjustments.hpp"
#include "app/modules/inventory/products.hpp"
#include "app/modules/inventory/stock.hpp"

namespace tavrio::inventory {

namespace {

using nlohmann::json;

constexpr const char* kAdjustPermission = "inventory.adjust";
constexpr std::int64_t kSearchLimit = 10;
constexpr const char* kReasonRequired = "A reason is required.";

json product_json(const Product& product) {
  return {{"id", product.id},
          {"product_name", product.product_name},
          {"sku", json_or_null(product.sku)},
          {"barcode", json_or_null(product.barcode)},
          {"unit_of_measure", json_or_null(product.unit_of_measure)},
          {"cost_price_text", format_money(product.cost_price)},
          // Stock added to a product without a cost comes in at a unit cost the form asks for.
          {"needs_cost", product.cost_price == 0}};
}

bool is_business_branch(db::Session& db, const User& user, std::int64_t branch_id) {
  return find_business_branch(db, user.business_id, branch_id).has_value();
}

// The branch the request names, which must be one of the business's: any other is answered as not found.
std::int64_t own_branch_id(db::Session& db, const User& user, std::int64_t branch_id) {
  if (!is_business_branch(db, user, branch_id)) throw HttpError(404, "Branch not found");
  return branch_id;
}

// For parameters without a sensible default: a missing one is refused by name instead of passing
// on as 0, which would look like an id.
std::int64_t required_query_int(const web::Request& request, const std::string& name) {
  const auto value = web::optional_query_int(request, name);
  if (!value) throw RequestValidationError({{"query", name, "field required"}});
  return *value;
}

// ---- The page and its search

web::Response adjust_page(web::Request& request) {
  const auto user = require_permission(request, kAdjustPermission);
  auto& db = request.db();
  const auto active = get_active_branch(db, request, user);
  // Without an active branch no choice is preselected and the default branch is null, so the user
  // has to pick one.
  auto branches =
      branch_choices(business_branches(db, user.business_id), active ? std::optional(active->id) : std::nullopt);
  return templates()->render(
      request, "inventory/adjust.html",
      {{"title", "Adjust stock"},
       {"branches", std::move(branches)},
       {"default_branch", active ? json{{"id", active->id}, {"branch_name", active->branch_name}} : json(nullptr)},
       {"csrf_token", get_or_issue_csrf_token(request)}});
}

web::Response search_results(web::Request& request, const json& products, std::optional<std::int64_t> branch_id) {
  return templates()->render(request, "inventory/_adjust_search_results.html",
                             {{"products", products}, {"branch_id", json_or_null(branch_id)}});
}

web::Response adjust_search(web::Request& request) {
  const auto user = require_permission(request, kAdjustPermission);
  auto& db = request.db();
  const auto asked = web::optional_query_int(request, "branch_id");
  // A branch of another business is dropped without an error, and the active branch takes its
  // place. If there is no active branch either, the value stays empty and the template gets null.
  auto branch_id = asked && is_business_branch(db, user, *asked) ? asked : std::nullopt;
  if (!branch_id) {
    if (const auto active = get_active_branch(db, request, user)) branch_id = active->id;
  }
  const auto q = web::query_text(request, "q");
  auto products = json::array();
  // A blank search skips the query and shows no products, instead of listing the first ten.
  if (!trim(q).empty()) {
    const ProductQuery query{.business_id = user.business_id, .text = q, .branch_id = branch_id.value_or(0)};
    for (const auto& row : search_products(db, query, 0, kSearchLimit)) {
      auto product = product_json(row.product);
      product["quantity"] = row.quantity;
      products.push_back(std::move(product));
    }
  }
  return search_results(request, products, branch_id);
}

// ---- The form of one product

struct AdjustForm {
  // Empty when the business has no such product; the quantity is then 0 and means nothing.
  std::optional<Product> product;
  std::int64_t branch_id = 0;
  std::int64_t current_quantity = 0;
};

// What the form's fields show: the stock now and no reason, or what a refused post typed.
struct TypedAdjustment {
  // Optional so that a typed 0 stays apart from nothing typed: with 12 in stock, a refused 0 is
  // shown again as 0, while a fresh form shows 12.
  std::optional<std::int64_t> new_quantity;
  std::string reason;
  std::string unit_cost;
};

// The unit cost typed for stock coming in without a cost: nothing when blank; a ValueError when it is no amount.
std::optional<Money> typed_unit_cost(const std::string& typed) {
  if (trim(typed).empty()) return std::nullopt;
  const auto amount = parse_money(typed);
  if (!amount) throw ValueError(OPENING_COST_INVALID);
  return amount;
}

web::Response form_fragment(web::Request& request, const AdjustForm& form, const TypedAdjustment& typed = {},
                            const json& message = json::object(), int status = 200) {
  json view = {{"product", form.product ? product_json(*form.product) : json(nullptr)},
               {"branch_id", form.branch_id},
               {"current_quantity", form.current_quantity},
               {"new_quantity", typed.new_quantity.value_or(form.current_quantity)},
               {"reason", typed.reason},
               {"unit_cost", typed.unit_cost},
               {"error", nullptr},
               {"success", nullptr},
               {"csrf_token", get_or_issue_csrf_token(request)}};
  // Merged last so that it replaces the null "error" or "success" set above. Both keys exist in
  // every view, and a caller passes just the one it needs.
  view.update(message);
  return templates()->render(request, "inventory/_adjust_form.html", std::move(view), status);
}

AdjustForm adjust_form(db::Session& db, const User& user, std::int64_t product_id, std::int64_t branch_id) {
  auto product = find_product(db, user.business_id, product_id);
  // Must be read before the product is moved into the result on the next line, since it needs the
  // product's id.
  const auto quantity = product ? current_stock(db, product->id, branch_id) : 0;
  return {.product = std::move(product), .branch_id = branch_id, .current_quantity = quantity};
}

web::Response adjust_product_form(web::Request& request) {
  const auto user = require_permission(request, kAdjustPermission);
  auto& db = request.db();
  const auto branch_id = own_branch_id(db, user, required_query_int(request, "branch_id"));
  const auto form = adjust_form(db, user, web::path_int(request, "product_id"), branch_id);
  // An unknown product is answered with an empty result list, not with an empty form.
  if (!form.product) return search_results(request, json::array(), branch_id);
  return form_fragment(request, form);
}

web::Response adjust_product_post(web::Request& request) {
  const auto user = require_permission(request, kAdjustPermission);
  auto& db = request.db();
  const auto branch_id = own_branch_id(db, user, web::required_form_int(request, "branch_id"));
  const TypedAdjustment typed{.new_quantity = web::required_form_int(request, "new_quantity"),
                              .reason = web::form_text(request, "reason"),
                              .unit_cost = web::form_text(request, "unit_cost")};
  // The trimmed reason is what gets checked and stored; the typed one is kept as it was, so a
  // refused form shows the user's own text.
  const auto reason = trimmed(typed.reason);
  // Read before the change, so a refusal below redraws the form with the stock as it stood.
  const auto form = adjust_form(db, user, web::path_int(request, "product_id"), branch_id);
  if (reason.empty() || !form.product) return form_fragment(request, form, typed, {{"error", kReasonRequired}}, 400);

  return answer_form_post(
      request,
      [&] {
        // Both dereferences hold: the check above has returned if there is no product, and the
        // required form field has set the quantity. The unit cost is parsed as an argument, before
        // adjust_stock begins, so an unreadable amount stops the post before any stock moves.
        const auto movement = adjust_stock(db, form.product->id, branch_id, *typed.new_quantity, reason, user,
                                           typed_unit_cost(typed.unit_cost));
        // Read again: stock counted in may have given the product its cost.
        const auto adjusted = adjust_form(db, user, form.product->id, branch_id);
        // Comes after the second read, so a failure in either step leaves the adjustment
        // uncommitted.
        db.commit();
        // The empty typed values clear the reason and cost and make the quantity field show the
        // stock just read.
        return form_fragment(request, adjusted, {},
                             {{"success", "Stock updated to " + std::to_string(movement.balance_after) + "."}});
      },
      [&](const std::string& error) {
        return form_fragment(request, form, typed, {{"error", error}}, 400);
      });
}

}  // namespace

// Adds to a router the caller owns. The product id is declared as an int, which keeps the word
// "search" from being taken for one.
void add_adjustment_routes(web::Router& router) {
  router.get("/adjustments", adjust_page);
  router.get("/adjustments/search", adjust_search);
  router.get("/adjustments/{product_id:int}", adjust_product_form);
  router.post("/adjustments/{product_id:int}", adjust_product_post);
}

}  // namespace tavrio::inventory
