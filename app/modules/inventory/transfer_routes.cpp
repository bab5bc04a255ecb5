/*
 * Serves the transfer pages and their posted changes. Each handler first requires the transfer
 * permission, then reads the records of the user's own business; the pages are rendered from JSON
 * that the helpers build out of those records. The three posts hand the change to the transfer
 * functions and commit inside refused_with_400, so the commit is reached only when the change
 * returned without throwing. Creating answers with JSON holding the new page's URL, while dispatch
 * and receipt redirect to the transfer's page.
 */
#include "app/modules/inventory/transfer_routes.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/base/status_words.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/organisation/branch_context.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"
#include "app/modules/inventory/products.hpp"
#include "app/modules/inventory/transfers.hpp"
#include "app/web/json_fields.hpp"

namespace tavrio::inventory {

namespace {

using nlohmann::json;

constexpr const char* kTransferPermission = "inventory.transfer";
// Holds the full path for links and redirects, while add_transfer_routes registers the part after
// /inventory; a change to one needs the other.
constexpr const char* kTransfersUrl = "/inventory/transfers";
constexpr std::int64_t kListLimit = 200;
// About 25,000 lines: a transfer form never needs more, and a larger body is refused before it is parsed.
constexpr std::size_t kCreateBodyLimit = 1024 * 1024;

std::string transfer_url(std::int64_t transfer_id) {
  return std::string(kTransfersUrl) + "/" + std::to_string(transfer_id);
}

// The pointer refers into the given vector, so it is valid only while that vector lives and is not
// changed; null means no branch has the id.
const Branch* branch_by_id(const std::vector<Branch>& branches, std::int64_t branch_id) {
  const auto found = std::ranges::find(branches, branch_id, &Branch::id);
  return found == branches.end() ? nullptr : &*found;
}

// Falls back to a label such as Branch 7, so a transfer can still be shown when its branch is not
// in the list.
std::string branch_name(const std::vector<Branch>& branches, std::int64_t branch_id) {
  const auto* branch = branch_by_id(branches, branch_id);
  return branch ? branch->branch_name : "Branch " + std::to_string(branch_id);
}

json branches_by_id_json(const std::vector<Branch>& branches) {
  auto by_id = json::object();
  // JSON object keys are strings, so each id is turned into text and has to be looked up as text.
  for (const auto& branch : branches)
    by_id[std::to_string(branch.id)] = {{"id", branch.id}, {"branch_name", branch.branch_name}};
  return by_id;
}

// A transfer not yet sent or received gets null for that time, whereas a missing number becomes
// empty text. The three status flags spare the template from comparing status words.
json transfer_json(const StockTransfer& transfer, const std::vector<Branch>& branches) {
  return {{"id", transfer.id},
          {"transfer_number", transfer.transfer_number.value_or("")},
          {"from_branch_id", transfer.from_branch_id},
          {"to_branch_id", transfer.to_branch_id},
          {"from_branch_name", branch_name(branches, transfer.from_branch_id)},
          {"to_branch_name", branch_name(branches, transfer.to_branch_id)},
          {"status", transfer.status},
          {"status_text", status_words(transfer.status)},
          {"is_draft", transfer.status == TRANSFER_DRAFT},
          {"is_in_transit", transfer.status == TRANSFER_IN_TRANSIT},
          {"is_received", transfer.status == TRANSFER_RECEIVED},
          {"created_at", shown_time(transfer.created_at)},
          {"sent_at", transfer.sent_at ? json(shown_time(*transfer.sent_at)) : json(nullptr)},
          {"received_at", transfer.received_at ? json(shown_time(*transfer.received_at)) : json(nullptr)},
          {"url", transfer_url(transfer.id)}};
}

// ---- The list

// Everyone who may see several branches sees every transfer; anyone else those sent from or to the active branch,
// and none without one.
std::optional<std::vector<StockTransfer>> visible_transfers(web::Request& request, const User& user) {
  auto& db = request.db();
  if (has_multi_branch_access(db, user)) return list_transfers(db, user.business_id, std::nullopt, kListLimit);
  const auto active = get_active_branch(db, request, user);
  // No active branch must not reach list_transfers as a missing filter, which would list the
  // transfers of all branches.
  if (!active) return std::nullopt;
  return list_transfers(db, user.business_id, active->id, kListLimit);
}

web::Response transfer_list(web::Request& request) {
  const auto user = require_permission(request, kTransferPermission);
  const auto branches = business_branches(request.db(), user.business_id);
  auto transfers = json::array();
  // value_or returns the vector by value, which keeps it alive through the loop after the optional
  // it came from is gone.
  for (const auto& transfer : visible_transfers(request, user).value_or(std::vector<StockTransfer>{})) {
    transfers.push_back(transfer_json(transfer, branches));
  }
  return templates()->render(
      request, "inventory/transfers/list.html",
      {{"title", "Transfers"}, {"transfers", std::move(transfers)}, {"branches_by_id", branches_by_id_json(branches)}});
}

// ---- The new transfer

json branch_choices(const std::vector<Branch>& branches) {
  auto choices = json::array();
  for (const auto& branch : branches) choices.push_back({{"id", branch.id}, {"branch_name", branch.branch_name}});
  return choices;
}

web::Response new_transfer_form(web::Request& request) {
  const auto user = require_permission(request, kTransferPermission);
  auto& db = request.db();
  const auto branches = business_branches(db, user.business_id);
  const auto active = get_active_branch(db, request, user);
  return templates()->render(
      request, "inventory/transfers/form.html",
      {{"title", "New transfer"},
       {"branches", branch_choices(branches)},
       {"default_branch", active ? json{{"id", active->id}, {"branch_name", active->branch_name}} : json(nullptr)},
       {"csrf_token", get_or_issue_csrf_token(request)}});
}

struct CreateTransferRequest {
  std::int64_t from_branch_id = 0;
  std::int64_t to_branch_id = 0;
  std::vector<TransferLineInput> lines;
};

// Checks only the shape of the body. An empty lines array passes here and is refused by
// create_transfer, as are equal branches and product totals that are not positive.
CreateTransferRequest create_request_from(const json& body) {
  if (!body.is_object()) throw RequestValidationError({{"body", "json", "the body is not an object"}});
  CreateTransferRequest parsed{.from_branch_id = web::json_int(body, "from_branch_id"),
                               .to_branch_id = web::json_int(body, "to_branch_id"),
                               .lines = {}};
  const auto lines = body.find("lines");
  if (lines == body.end() || !lines->is_array()) throw RequestValidationError({{"json", "lines", "not a list"}});
  for (const auto& line : *lines) {
    if (!line.is_object()) throw RequestValidationError({{"json", "lines", "a line is not an object"}});
    parsed.lines.push_back(
        {.product_id = web::json_int(line, "product_id"), .quantity = web::json_int(line, "quantity")});
  }
  return parsed;
}

// Both branches and every product must be the business's; any other is answered as not found.
void require_own_records(db::Session& db, const User& user, const CreateTransferRequest& asked) {
  // create_transfer inserts branch and product ids as given, so this check is what ties them to
  // the user's business and has to run before it.
  const auto branches = business_branches(db, user.business_id);
  for (const auto branch_id : {asked.from_branch_id, asked.to_branch_id}) {
    if (!branch_by_id(branches, branch_id)) throw HttpError(404, "Branch not found");
  }
  for (const auto& line : asked.lines) {
    if (!find_product(db, user.business_id, line.product_id)) throw HttpError(404, "Product not found");
  }
}

web::Response create_transfer_post(web::Request& request) {
  const auto user = require_permission(request, kTransferPermission);
  const auto asked = create_request_from(request.json());
  require_own_records(request.db(), user, asked);
  // The commit comes last inside the callable, so a refusal thrown by create_transfer skips it and
  // no half-written transfer is committed here.
  return refused_with_400([&] {
    const auto transfer = create_transfer(request.db(), asked.from_branch_id, asked.to_branch_id, asked.lines, user);
    request.db().commit();
    return web::Response::json({{"redirectUrl", transfer_url(transfer.id)}});
  });
}

// ---- One transfer

StockTransfer own_transfer(web::Request& request, const User& user) {
  auto transfer = find_transfer(request.db(), user.business_id, web::path_int(request, "transfer_id"));
  if (!transfer) throw HttpError(404, "Transfer not found");
  return *transfer;
}

json item_rows(db::Session& db, const User& user, const std::vector<StockTransferItem>& items,
               const std::vector<StockTransferItem>& variances) {
  std::vector<std::int64_t> product_ids;
  for (const auto& item : items) product_ids.push_back(item.product_id);
  // One lookup covers all the products of the transfer; a product absent from the result is shown
  // as, say, Product 12 with a null sku.
  const auto products = products_by_id(db, user.business_id, product_ids);
  auto rows = json::array();
  for (const auto& item : items) {
    const auto found = products.find(item.product_id);
    const auto* product = found == products.end() ? nullptr : &found->second;
    const bool variance = std::ranges::find(variances, item.id, &StockTransferItem::id) != variances.end();
    // The difference is received minus sent: 10 sent and 8 received give -2, and a line not yet
    // received gives null. The field entry names the form input that received_lines_from_form
    // reads back, so both must build the name the same way.
    rows.push_back(
        {{"id", item.id},
         {"product_id", item.product_id},
         {"product_name", product ? product->product_name : "Product " + std::to_string(item.product_id)},
         {"sku", product && product->sku ? json(*product->sku) : json(nullptr)},
         {"quantity_sent", item.quantity_sent},
         {"quantity_received", item.quantity_received ? json(*item.quantity_received) : json(nullptr)},
         {"difference", item.quantity_received ? json(*item.quantity_received - item.quantity_sent) : json(nullptr)},
         {"variance", variance},
         {"field", "quantity_received_" + std::to_string(item.id)}});
  }
  return rows;
}

json products_by_id_json(const json& rows) {
  auto by_id = json::object();
  for (const auto& row : rows) {
    by_id[std::to_string(row["product_id"].get<std::int64_t>())] = {{"id", row["product_id"]},
                                                                    {"product_name", row["product_name"]}};
  }
  return by_id;
}

web::Response transfer_detail(web::Request& request) {
  const auto user = require_permission(request, kTransferPermission);
  auto& db = request.db();
  const auto transfer = own_transfer(request, user);
  const auto branches = business_branches(db, user.business_id);
  const auto variances = transfer_variance_items(db, transfer.id);
  auto variance_ids = json::array();
  for (const auto& item : variances) variance_ids.push_back(item.id);
  auto items = item_rows(db, user, transfer_items(db, transfer.id), variances);
  // Must be built before the render call, which moves items away.
  auto products_by_id = products_by_id_json(items);
  return templates()->render(request, "inventory/transfers/detail.html",
                             {{"title", "Transfer " + transfer.transfer_number.value_or("")},
                              {"transfer", transfer_json(transfer, branches)},
                              {"items", std::move(items)},
                              {"products_by_id", std::move(products_by_id)},
                              {"branches_by_id", branches_by_id_json(branches)},
                              {"variance_item_ids", std::move(variance_ids)},
                              {"has_variance", !variances.empty()},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

web::Response dispatch_post(web::Request& request) {
  const auto user = require_permission(request, kTransferPermission);
  // Only the id is kept, because dispatch_transfer loads the transfer again and tests its status
  // itself.
  const auto transfer_id = own_transfer(request, user).id;
  // One commit covers the stock movements and the status change, so they are kept together or not
  // at all.
  return refused_with_400([&] {
    (void)dispatch_transfer(request.db(), transfer_id, user);
    request.db().commit();
    return web::Response::redirect(transfer_url(transfer_id));
  });
}

// One received line per line of the transfer: its field read as a whole number, an empty or missing one as 0.
std::vector<TransferReceiveLineInput> received_lines_from_form(const web::Request& request,
                                                               const std::vector<StockTransferItem>& items) {
  std::vector<TransferReceiveLineInput> lines;
  // The stored lines drive the loop, not the posted fields: extra fields are ignored, and
  // receive_transfer gets a line for each product and so finds none missing. With 10 sent, a blank
  // field is taken as 0 received and the whole line shows as a variance.
  for (const auto& item : items) {
    const auto field = "quantity_received_" + std::to_string(item.id);
    lines.push_back(
        {.product_id = item.product_id, .quantity_received = web::optional_form_int(request, field).value_or(0)});
  }
  return lines;
}

web::Response receive_post(web::Request& request) {
  const auto user = require_permission(request, kTransferPermission);
  const auto transfer_id = own_transfer(request, user).id;
  // The lines are read from the table first, since their ids name the form fields to look for.
  const auto lines = received_lines_from_form(request, transfer_items(request.db(), transfer_id));
  return refused_with_400([&] {
    (void)receive_transfer(request.db(), transfer_id, lines, user);
    request.db().commit();
    return web::Response::redirect(transfer_url(transfer_id));
  });
}

}  // namespace

// The handlers for one transfer read its id from the path under the name transfer_id, so the
// placeholders must keep that name.
void add_transfer_routes(web::Router& router) {
  router.get("/transfers", transfer_list);
  router.get("/transfers/new", new_transfer_form);
  router.post("/transfers/new", create_transfer_post).body_limit(kCreateBodyLimit);
  router.get("/transfers/{transfer_id:int}", transfer_detail);
  router.post("/transfers/{transfer_id:int}/dispatch", dispatch_post);
  router.post("/transfers/{transfer_id:int}/receive", receive_post);
}

}  // namespace tavrio::inventory
