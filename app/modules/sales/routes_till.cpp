/*
 * Serves the sale screen: its page, catalogue and customer searches, holding and resuming carts,
 * completing a sale and showing its receipt. Handlers identify the seller first, turn posted JSON
 * into typed values, and leave the recording to the sales, crm and printing functions they call.
 * Completing a sale follows a fixed order: read the seller's rights, begin a write transaction,
 * look for a stored answer, check prices, stock and date, record, commit, then print. Holding and
 * resuming go through once_per_key instead. Refusals travel as exceptions, so refused work does
 * not reach its commit.
 */
#include "app/modules/sales/routes_till.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/money.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/approvals/engine.hpp"
#include "app/core/audit/audit_trail.hpp"
#include "app/core/background/background.hpp"
#include "app/core/organisation/business_profile.hpp"
#include "app/core/shell/replay_keys.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"
#include "app/integrations/printing/tills.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "app/modules/crm/customers.hpp"
#include "app/modules/sales/after_sale.hpp"
#include "app/modules/sales/catalogue.hpp"
#include "app/modules/sales/lookups.hpp"
#include "app/modules/sales/receipt.hpp"
#include "app/modules/sales/services.hpp"
#include "app/web/json_fields.hpp"
#include "app/web/script_json.hpp"

namespace tavrio::sales {

namespace {

using nlohmann::json;

// Every handler below asks for this permission except the receipt page, which needs only a
// signed-in user and a visible invoice.
constexpr const char* kCreate = "sales.create";
// One MiB, applied to each POST route in the table at the end; the entry limits below then bound
// the work a body that fits can cause.
constexpr std::size_t kJsonBodyLimit = 1024 * 1024;
constexpr std::size_t kMaxCartLines = 1'000;
constexpr std::size_t kMaxTenders = 20;
constexpr std::size_t kMaxOverrides = 1'000;
// The refusal text in override_reasons spells out 500, so the two must change together.
constexpr std::size_t kMaxReasonCharacters = 500;
// Goes to the page beside the count, because a count equal to the cap means "this many or more".
constexpr std::int64_t kPendingEfrisCap = 1'000;
constexpr std::size_t kCustomerSearchLimit = 15;
// The kinds of work the sale screen keys against a second sending.
constexpr std::string_view kReplaySale = "sale";
constexpr std::string_view kReplayHold = "hold";
constexpr std::string_view kReplayResume = "resume";
constexpr std::string_view kNoBranch = "No branch configured for this business yet";
constexpr std::string_view kEfrisNotice =
    "Fiscal receipts are not being sent to URA yet; sales are kept and will be sent later.";
// Who sees how many fiscal documents wait: those who manage the integrations (the code of their screens).
constexpr const char* kManageIntegrations = "core.manage_settings";

// ---- Reading the posted JSON

[[noreturn]] void malformed(const std::string& field, const std::string& message) {
  // Being noreturn, this lets callers dereference an iterator or optional straight after their
  // check.
  throw RequestValidationError({{"json", field, message}});
}

// An array, a bare number or null is refused here, so the readers below can look fields up by
// name.
json json_object_body(const web::Request& request) {
  auto body = request.json();
  if (!body.is_object()) malformed("body", "the body is not a JSON object");
  return body;
}

// The reference points into the caller's JSON, which must outlive it. An empty list passes; hold
// and complete test for an empty cart themselves.
const json& required_list(const json& object, const char* field, std::size_t most) {
  const auto found = object.find(field);
  if (found == object.end() || !found->is_array()) malformed(field, "value is not a list");
  // The limit is inclusive: a cart of 1,000 lines passes and one of 1,001 is refused.
  if (found->size() > most) malformed(field, fmt::format("at most {} entries", most));
  return *found;
}

const json& optional_list(const json& object, const char* field, std::size_t most) {
  // Static because the function returns a reference: a local array would be gone by the time the
  // caller loops over it.
  static const json kEmpty = json::array();
  const auto found = object.find(field);
  if (found == object.end() || found->is_null()) return kEmpty;
  return required_list(object, field, most);
}

// Absent and null both mean "not given", while zero stays a value. For unit_price that separates a
// posted price of 0 from no posted price.
std::optional<std::int64_t> optional_int(const json& object, const char* field) {
  const auto found = object.find(field);
  if (found == object.end() || found->is_null()) return std::nullopt;
  return web::json_int(object, field);
}

// An empty string comes back as text, not as absent, so a caller that treats blank as missing has
// to test for it, as complete_sale_request does for the date.
std::optional<std::string> optional_text(const json& object, const char* field) {
  const auto found = object.find(field);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) malformed(field, "value is not text");
  return found->get<std::string>();
}

// Refuses an absent or null field only; empty text passes.
std::string required_text(const json& object, const char* field) {
  auto text = optional_text(object, field);
  if (!text) malformed(field, "field required");
  return *text;
}

// A quantity: a JSON number or numeric text.
Decimal json_quantity(const json& line) {
  const auto found = line.find("quantity");
  std::optional<Decimal> quantity;
  // Parsing the number's JSON text rather than its double keeps the decimal digits: 0.1 is dumped
  // as "0.1" and read as exactly that.
  if (found != line.end() && found->is_number()) quantity = Decimal::parse(found->dump());
  if (found != line.end() && found->is_string()) quantity = Decimal::parse(trimmed(found->get<std::string>()));
  // Reached when the field is missing, has another type, or holds text that does not parse.
  if (!quantity) malformed("quantity", "value is not a number");
  return *quantity;
}

// Lines for the same product stay separate, since each may carry its own price and discount;
// check_stock adds them up later. A missing unit_price stays unset, and a missing discount becomes
// 0.
std::vector<SaleCartLine> cart_lines(const json& body) {
  std::vector<SaleCartLine> cart;
  for (const auto& line : required_list(body, "cart", kMaxCartLines)) {
    if (!line.is_object()) malformed("cart", "a line is not an object");
    cart.push_back({.product_id = web::json_int(line, "product_id"),
                    .quantity = json_quantity(line),
                    .unit_price = optional_int(line, "unit_price"),
                    .discount_amount = optional_int(line, "discount_amount").value_or(0)});
  }
  return cart;
}

// The list must be present but may be empty, which posts a sale with no payment. A missing
// transaction fee counts as 0.
std::vector<SalePaymentInput> tenders(const json& body) {
  std::vector<SalePaymentInput> payments;
  for (const auto& tender : required_list(body, "payments", kMaxTenders)) {
    if (!tender.is_object()) malformed("payments", "a tender is not an object");
    payments.push_back({.payment_method = required_text(tender, "payment_method"),
                        .amount = web::json_int(tender, "amount"),
                        .reference = optional_text(tender, "reference"),
                        .transaction_fee = optional_int(tender, "transaction_fee").value_or(0)});
  }
  return payments;
}

// The posted overrides as product id → reason; a later entry for the same product wins.
std::map<std::int64_t, std::string> override_reasons(const json& body) {
  std::map<std::int64_t, std::string> reasons;
  for (const auto& entry : optional_list(body, "overrides", kMaxOverrides)) {
    if (!entry.is_object()) malformed("overrides", "an override is not an object");
    auto reason = required_text(entry, "reason");
    // Measured by utf8_length rather than by size(), which would count bytes and cut short a
    // reason written with accented letters.
    if (utf8_length(reason) > kMaxReasonCharacters) malformed("reason", "at most 500 characters");
    reasons.insert_or_assign(web::json_int(entry, "product_id"), std::move(reason));
  }
  return reasons;
}

// The posted sale after its shape has been checked but before any business rule. It carries no
// branch, and an unset sale_date means the seller gave none.
struct CompleteSaleRequest {
  std::vector<SaleCartLine> cart{};
  std::optional<std::int64_t> customer_id{};
  std::vector<SalePaymentInput> payments{};
  std::map<std::int64_t, std::string> overrides{};
  std::optional<Date> sale_date{};
};

CompleteSaleRequest complete_sale_request(const json& body) {
  (void)web::json_int(body, "branch_id");  // required, and ignored: the branch is the active one
  // Braced initialisers run in the order written, so a body with several mistakes is refused for
  // its cart before its customer, payments or overrides.
  CompleteSaleRequest sale{.cart = cart_lines(body),
                           .customer_id = optional_int(body, "customer_id"),
                           .payments = tenders(body),
                           .overrides = override_reasons(body)};
  // A blank date field counts as no date, so a form that sends "" is not refused.
  if (const auto date = optional_text(body, "sale_date"); date && !date->empty()) {
    sale.sale_date = parse_date(*date);
    if (!sale.sale_date) malformed("sale_date", "value is not a date (YYYY-MM-DD)");
  }
  return sale;
}

// ---- The screen's small functions

Branch active_branch_or_400(db::Session& db, const web::Request& request, const User& user) {
  // For work that cannot go on without a branch. The searches and held lists call default_branch
  // directly and cope with having none.
  auto branch = default_branch(db, request, user);
  if (!branch) throw HttpError(400, std::string(kNoBranch));
  return *branch;
}

// The page's first data, the search and the lookup by id all build their products here, so a key
// changed here changes in all three answers.
json catalogue_json(const std::vector<CatalogueProduct>& products) {
  auto list = json::array();
  for (const auto& product : products) {
    list.push_back({{"id", product.id},
                    {"name", product.name},
                    {"sku", json_text_or_null(product.sku)},
                    {"barcode", json_text_or_null(product.barcode)},
                    {"barcodes", product.barcodes},
                    {"price", product.price},
                    {"vatApplicable", product.vat_applicable},
                    {"trackStock", product.track_stock},
                    {"stock", product.stock},
                    {"unit", json_text_or_null(product.unit)}});
  }
  return list;
}

std::int64_t pending_efris_count(db::Session& db, std::int64_t business_id) {
  // The inner LIMIT stops the scan at the cap, so a long backlog does not slow the page: 2,500
  // waiting rows are counted as 1,000.
  return db
      .scalar_int64("SELECT count(*) FROM (SELECT 1 FROM efris_queue q JOIN sales_invoices i ON i.id = "
                    "q.invoice_id WHERE i.business_id = ? AND q.status = 'pending' LIMIT ?)",
                    business_id, kPendingEfrisCap)
      .value_or(0);
}

// `own_codes`: the seller's role's own rows, as sales::has_permission reads them one at a time.
json sale_page_data(db::Session& db, const User& user, const Branch& branch,
                    const std::set<std::string>& own_codes) {
  // Read once, so the date shown and the date the catalogue is loaded for agree even when the page
  // is built around midnight.
  const auto today = local_today();
  const auto profile = load_business_profile(db, user.business_id);
  // The "can" flags only shape the screen; complete reads the seller's rights again. Without a
  // business profile both VAT flags are false, and a seller who cannot manage integrations gets a
  // pending count of 0.
  return {{"branchId", branch.id},
          {"vatRate", std::stod(vat_rate(db, user).to_string())},
          {"vatRegistered", profile && profile->vat_registered},
          {"pricesIncludeVat", profile && profile->prices_include_vat},
          {"pendingEfris", own_codes.contains(kManageIntegrations) ? pending_efris_count(db, user.business_id) : 0},
          {"pendingEfrisCap", kPendingEfrisCap},
          {"canOverridePrice", own_codes.contains("sales.override_price")},
          {"canOversell", own_codes.contains("sales.oversell")},
          {"canBackdate", own_codes.contains("sales.backdate")},
          {"today", format_date(today)},
          {"products", catalogue_json(catalog(db, user.business_id, branch.id, today))}};
}

// A product of the cart as the checks before the sale see it.
struct CartProduct {
  std::string name;
  // The product's current selling price, against which check_price_changes compares a posted
  // price.
  Money price = 0;
  bool track_stock = true;
  // Sum of the branch's inventory rows for the product, 0 when it has none.
  std::int64_t on_hand = 0;
};

// An id that is unknown or belongs to another business simply has no entry in the result, and the
// checks that use the map skip it.
std::map<std::int64_t, CartProduct> cart_products(db::Session& db, std::int64_t business_id, std::int64_t branch_id,
                                                  const std::vector<SaleCartLine>& cart) {
  std::vector<std::int64_t> ids;
  // Repeated ids do no harm: the IN test and the map both reduce them to one product.
  for (const auto& line : cart) ids.push_back(line.product_id);
  std::map<std::int64_t, CartProduct> products;
  // Batches bound the id list of one query. The ids travel as a single JSON text parameter, so the
  // statement is the same for 3 ids or 300.
  for (const auto& batch : chunked(ids)) {
    // In SQLite the unary plus keeps an index on business_id from being used, which steers the
    // lookup to the product ids. COALESCE turns the NULL sum of a product without inventory rows
    // into 0.
    auto row = db.query("SELECT p.id, p.product_name, p.selling_price, p.track_stock, (SELECT COALESCE(SUM(quantity), "
                        "0) FROM inventory WHERE branch_id = ?1 AND product_id = p.id) FROM products p "
                        "WHERE p.id IN (SELECT value FROM json_each(?3)) AND +p.business_id = ?2",
                        branch_id, business_id, json(batch).dump());
    while (row.next()) {
      products[row.int64(0)] = {
          .name = row.text(1), .price = row.int64(2), .track_stock = row.boolean(3), .on_hand = row.int64(4)};
    }
  }
  return products;
}

// What the seller may do beyond a plain sale: read with the seller before the write turn.
struct SellerRights {
  // Rights start as false, so one that is not read is refused rather than granted.
  bool override_price = false;
  bool oversell = false;
  bool backdate = false;
  // Not tested by the checks in this file; make_sale hands it to create_sale as
  // allow_below_margin.
  bool sell_below_margin = false;
};

// Copied into plain values before the write transaction begins, so the checks that follow need no
// further permission queries while other tills wait.
SellerRights seller_rights(db::Session& db, const User& user) {
  return {.override_price = sales::has_permission(db, user, "sales.override_price"),
          .oversell = sales::has_permission(db, user, "sales.oversell"),
          .backdate = sales::has_permission(db, user, "sales.backdate"),
          .sell_below_margin = sales::has_permission(db, user, "sales.sell_below_margin")};
}

// A posted price counts as a change only when it differs from the current one: for a product at
// 5,000, posting 5,000 passes and posting 4,500 needs the permission. A discount above zero needs
// it too, and so does an override reason sent without any changed price.
void check_price_changes(const SellerRights& rights, const CompleteSaleRequest& sale,
                         const std::map<std::int64_t, CartProduct>& products) {
  const bool changes_a_price = std::ranges::any_of(sale.cart, [&](const SaleCartLine& line) {
    const auto product = products.find(line.product_id);
    // A product missing from the map has no price to compare with, so its line does not count as a
    // change.
    if (product == products.end()) return false;
    return (line.unit_price && *line.unit_price != product->second.price) || line.discount_amount > 0;
  });
  if ((changes_a_price || !sale.overrides.empty()) && !rights.override_price) {
    throw BusinessRuleError("Changing a price needs the permission to override prices.", 403);
  }
}

// Adds up the cart per product before comparing. With 5 on hand, two lines of 3 each fit alone but
// together want 6, and the sale is refused.
void check_stock(const SellerRights& rights, const std::vector<SaleCartLine>& cart,
                 const std::map<std::int64_t, CartProduct>& products) {
  if (rights.oversell) return;
  // Remembers the cart's own order, so the refusal names the first short product the seller
  // entered; the map alone would go by id.
  std::vector<std::int64_t> order;
  std::map<std::int64_t, Decimal> wanted;
  for (const auto& line : cart) {
    if (!wanted.contains(line.product_id)) order.push_back(line.product_id);
    // The first access creates a default Decimal, which is zero, so the sum needs no special first
    // step.
    wanted[line.product_id] = wanted[line.product_id] + line.quantity;
  }
  for (const auto product_id : order) {
    const auto product = products.find(product_id);
    if (product == products.end() || !product->second.track_stock) continue;
    // Quantities may be fractions, so the whole number on hand becomes a Decimal first. Selling
    // exactly what is there passes: 5 wanted of 5 leaves 0, while 5.5 leaves -0.5 and is refused.
    if (Decimal::from_units(product->second.on_hand) - wanted.at(product_id) < Decimal()) {
      throw BusinessRuleError(
          fmt::format("Not enough stock for {} ({} on hand). Selling more than is on the shelf needs the oversell "
                      "permission.",
                      product->second.name, product->second.on_hand),
          403);
    }
  }
}

// No date, or today's, needs no right. For other dates the permission is tested first, so only a
// seller who may backdate gets as far as the answer about future dates.
void check_sale_date(const SellerRights& rights, const std::optional<Date>& sale_date, Date today) {
  if (!sale_date || *sale_date == today) return;
  if (!rights.backdate) {
    throw BusinessRuleError("Dating a sale in the past needs the backdate permission.", 403);
  }
  if (*sale_date > today) throw BusinessRuleError("A sale cannot be dated in the future.", 400);
}

// Turns create_sale's refusals into BusinessRuleError, whose text the seller can act on. Other
// exceptions pass through unchanged.
SalesInvoice make_sale(db::Session& db, const User& user, const SellerRights& rights, const Branch& branch,
                       const CompleteSaleRequest& sale) {
  try {
    return create_sale(db,
                       {.cart = sale.cart,
                        .customer_id = sale.customer_id,
                        .payments = sale.payments,
                        .branch_id = branch.id,
                        .sale_date = sale.sale_date,
                        .allow_below_margin = rights.sell_below_margin},
                       user);
  } catch (const accounting::PeriodClosed& refusal) {
    // Rolling back before the throw discards whatever the sale had written and ends the write turn
    // at once, so other tills need not wait while the error is answered.
    db.rollback();
    throw BusinessRuleError(fmt::format("That date is in a closed accounting period, so the sale cannot be recorded "
                                        "on it. ({})",
                                        refusal.what()));
  } catch (const ValueError& refusal) {
    db.rollback();
    throw BusinessRuleError(refusal.what());
  }
}

// A sale dated other than the business date leaves an audit row and asks for a review after the fact.
void record_backdating(db::Session& db, const User& user, const Branch& branch, const SalesInvoice& invoice,
                       Date today) {
  // Complete calls this before its commit, in the same transaction as the sale.
  const auto dated = format_date(invoice.sale_date);
  const auto recorded = format_date(today);
  // The pair reads as expected date, then given date: a sale recorded on the 10th but dated the
  // 7th stores the 10th first and the 7th second.
  _audit(db, "sales_invoices", invoice.id, "override", json{{"sale_date", {recorded, dated}}}, user.id, branch.id);
  (void)approvals::request_approval(
      db, BACKDATED_SALE_ENTITY, invoice.id, invoice.total, user,
      {.title = fmt::format("Backdated sale {} dated {} (recorded {}) \u2014 UGX {}",
                            invoice.invoice_number.value_or(""), dated, recorded, format_money(invoice.total)),
       .link = fmt::format("/sales/invoices/{}", invoice.id)});
}

// Matches by product, so when a product stands on two lines of the invoice both get the reason. A
// reason for a product that is not on the invoice updates nothing.
void mark_overrides(db::Session& db, const User& user, std::int64_t invoice_id,
                    const std::map<std::int64_t, std::string>& reasons) {
  for (const auto& [product_id, reason] : reasons) {
    db.execute("UPDATE sales_invoice_items SET override_by = ?, override_reason = ? "
               "WHERE invoice_id = ? AND product_id = ?",
               user.id, reason, invoice_id, product_id);
  }
}

// Also the text stored under the replay key, so it must hold everything a repeated request needs.
// Amounts stay plain numbers here, unlike the formatted text of the receipt page.
json finished_sale_json(const SalesInvoice& invoice) {
  return {{"invoiceId", invoice.id},
          {"invoiceNumber", json_text_or_null(invoice.invoice_number)},
          {"total", invoice.total},
          {"amountPaid", invoice.amount_paid},
          {"balanceDue", invoice.balance_due},
          {"changeDue", change_given(invoice)},
          {"fiscalStatus", invoice.fiscal_status},
          {"receiptUrl", fmt::format("/sales/receipt/{}", invoice.id)}};
}

// ---- Routes

web::Response sale_screen(web::Request& request) {
  const auto user = require_permission(request, kCreate);
  auto& db = request.db();
  const auto branch = active_branch_or_400(db, request, user);
  // The screen's flags ask after five codes: one read of the role's codes (kept between requests) answers them all.
  const auto codes = held_codes(db, user.role_id);
  auto response = templates()->render(
      request, "sales/sale.html",
      {{"sale_data_json", web::script_json(sale_page_data(db, user, branch, codes->own))},
       {"can_record_drawings", codes->own.contains("accounting.record_drawings")},
       {"efris_notice", kEfrisNotice}});
  printing::recognise_till(request, response, user.business_id);
  return response;
}

// Without a branch the search still runs and is given no branch id, instead of refusing as the
// sale screen does.
web::Response catalogue_search(web::Request& request) {
  const auto user = require_permission(request, kCreate);
  const auto text = search_text(request, "q");
  const auto barcode = search_text(request, "barcode");
  auto& db = request.db();
  const auto branch = default_branch(db, request, user);
  return web::Response::json(
      {{"products", catalogue_json(search_catalogue(
                        db, user.business_id, branch ? std::optional(branch->id) : std::nullopt, text, barcode))}});
}

web::Response catalogue_lookup(web::Request& request) {
  const auto user = require_permission(request, kCreate);
  const auto body = json_object_body(request);
  std::vector<std::int64_t> ids;
  // Not read with required_list, because that refuses a list that is too long, while here the ids
  // past the limit are only left out.
  const auto found = body.find("product_ids");
  if (found == body.end() || !found->is_array()) malformed("product_ids", "value is not a list");
  for (const auto& id : *found) {
    // Tested before the type check, so entries beyond the limit are not looked at at all.
    if (ids.size() == LOOKUP_BY_ID_LIMIT) break;
    if (!id.is_number_integer()) malformed("product_ids", "an id is not a whole number");
    ids.push_back(id.get<std::int64_t>());
  }
  auto& db = request.db();
  const auto branch = default_branch(db, request, user);
  return web::Response::json(
      {{"products", catalogue_json(catalogue_by_ids(db, user.business_id,
                                                    branch ? std::optional(branch->id) : std::nullopt, ids))}});
}

web::Response customer_search(web::Request& request) {
  const auto user = require_permission(request, kCreate);
  const auto text = search_text(request, "q");
  auto& db = request.db();
  const auto customers = crm::search_customers(db, text, user.business_id, kCustomerSearchLimit);
  return web::Response::json({{"customers", customers_json_batch(db, customers)}});
}

web::Response quick_customer(web::Request& request) {
  const auto user = require_permission(request, kCreate);
  const auto body = json_object_body(request);
  const auto phone = required_text(body, "phone");
  const auto name = required_text(body, "name");
  auto& db = request.db();
  // The lambda lets the customer be a const value although creating it sits inside a try block.
  const auto customer = [&] {
    try {
      return crm::quick_create_customer(db, phone, name, user);
    } catch (const ValueError& refusal) {
      throw BusinessRuleError(refusal.what());
    }
  }();
  // Built before the commit, so if building the answer fails the new customer is not left saved
  // without the seller hearing of it.
  auto answer = customer_json(db, customer);
  db.commit();
  return web::Response::json(answer);
}

// Answers the stored answer of a replayed request, or runs the work, which answers the JSON to store beside its
// record; the work's record and the key are committed together.
web::Response once_per_key(web::Request& request, const User& user, std::string_view kind,
                           const std::optional<std::string>& key,
                           const std::function<std::pair<std::optional<std::int64_t>, json>()>& work) {
  auto& db = request.db();
  // Business, user and kind go with the key into both the lookup and the store; the two calls must
  // use the same owner or a repeated request would not find its answer.
  const ReplayKey owner{.business_id = user.business_id, .user_id = user.id, .kind = kind};
  // A request without a key has no protection against repeats: the work runs each time it is sent.
  if (key) {
    if (auto stored = stored_answer(db, owner, *key)) return web::Response::json(json::parse(stored->answer_json));
  }
  // If the work throws, neither the key nor the commit is reached, so the same key can be sent
  // again once the cause is put right.
  const auto [record_id, answer] = work();
  if (key) store_answer(db, owner, *key, record_id, answer.dump());
  db.commit();
  return web::Response::json(answer);
}

web::Response hold(web::Request& request) {
  const auto user = require_permission(request, kCreate);
  const auto body = json_object_body(request);
  (void)web::json_int(body, "branch_id");
  const auto cart = cart_lines(body);
  // Set only when the work runs. A replayed hold leaves it empty, and so sends no till cookie.
  std::optional<printing::Till> till;
  auto answer = once_per_key(request, user, kReplayHold, json_idempotency_key(body), [&] {
    // Tested inside the work, so a repeated key gets its stored answer before the cart is judged.
    if (cart.empty()) throw HttpError(400, "Nothing to hold");
    const auto branch = active_branch_or_400(request.db(), request, user);
    const auto held = hold_sale(request.db(), branch.id, cart, user);
    till = printing::ensure_till(request.db(), request, user.business_id);
    return std::pair(std::optional(held.id), json{{"id", held.id}});
  });
  if (till) printing::send_till_cookie(answer, request, till->token);
  return answer;
}

web::Response held_list(web::Request& request) {
  const auto user = require_permission(request, kCreate);
  auto& db = request.db();
  auto list = json::array();
  // With no branch the answer is an empty list rather than an error.
  if (const auto branch = default_branch(db, request, user)) {
    for (const auto& hold : branch_held_sales(db, user.business_id, branch->id)) {
      // A time that cannot be parsed gives null for both the ISO form and the shown form, and the
      // held sale still appears in the list.
      const auto held_at = parse_utc(hold.held_at);
      list.push_back({{"id", hold.id},
                      {"heldAt", held_at ? json(format_iso(*held_at)) : json(nullptr)},
                      {"heldAtShown", held_at ? json(shown_time(*held_at)) : json(nullptr)},
                      {"itemCount", hold.item_count},
                      {"total", json_or_null(hold.total)},
                      {"label", json_text_or_null(hold.label)}});
    }
  }
  return web::Response::json({{"held", list}});
}

// Quantities go out as text so that fractions keep their exact digits, and json_quantity accepts
// text when they return. The keys differ from the posted ones: productId here, product_id in
// cart_lines.
json resumed_cart_json(const std::vector<SaleCartLine>& cart) {
  auto lines = json::array();
  for (const auto& line : cart) {
    lines.push_back({{"productId", line.product_id},
                     {"quantity", line.quantity.to_string()},
                     {"unitPrice", json_or_null(line.unit_price)},
                     {"discountAmount", line.discount_amount}});
  }
  return {{"cart", lines}};
}

web::Response resume(web::Request& request) {
  const auto user = require_permission(request, kCreate);
  const auto held_sale_id = web::path_int(request, "held_sale_id");
  // The key comes in a JSON body; a post without one (a plain form, nothing at all) sends none.
  const bool posted_json = ascii_lower(request.header("Content-Type")).starts_with("application/json");
  // The body is parsed only when it is declared as JSON, because a plain form would fail as
  // malformed. The prefix test above also accepts a type followed by a charset.
  const auto key = posted_json ? json_idempotency_key(json_object_body(request)) : std::nullopt;
  return once_per_key(request, user, kReplayResume, key, [&] {
    const auto branch = default_branch(request.db(), request, user);
    // Answered like an unknown held sale, since without a branch there is none to look in.
    if (!branch) throw HttpError(404, fmt::format("unknown held_sale_id: {}", held_sale_id));
    try {
      // The record stored with the key is the held sale's own id; the cart itself survives in the
      // stored answer, so a repeated request gets the same lines back.
      return std::pair(std::optional(held_sale_id),
                       resumed_cart_json(resume_sale(request.db(), held_sale_id, branch->id)));
    } catch (const ValueError& refusal) {
      throw HttpError(404, refusal.what());
    }
  });
}

// The same held sales as held_list, but formatted as text for the template: a missing total shows
// as a dash and a missing label as blank.
web::Response held_sales_page(web::Request& request) {
  const auto user = require_permission(request, kCreate);
  auto& db = request.db();
  auto rows = json::array();
  if (const auto branch = default_branch(db, request, user)) {
    for (const auto& hold : branch_held_sales(db, user.business_id, branch->id)) {
      rows.push_back({{"id", hold.id},
                      {"held_at", hold.held_at.empty() ? std::string() : shown_time(hold.held_at)},
                      {"item_count", hold.item_count},
                      {"total", hold.total ? format_money(*hold.total) : std::string("—")},
                      {"label", hold.label.value_or("")}});
    }
  }
  return templates()->render(request, "sales/held.html", {{"rows", rows}});
}

web::Response replayed_sale(web::Request& request, const User& user, const StoredAnswer& stored) {
  // Nothing prints again: the first sending printed what it could.
  auto answer = json::parse(stored.answer_json);
  // The stored answer was saved before any print result was added to it, so that part is filled in
  // here for the repeated request.
  add_print_answer(answer, replayed_print(request.db(), request, user));
  return web::Response::json(answer);
}

// The request opens with a read transaction: the seller, the permissions and the cart are read before the write
// turn, which every other till waits for, and the sale takes it (BEGIN IMMEDIATE) before it reads anything it
// decides on: the replay key, the branch, prices, stock and the counters.
web::Response complete(web::Request& request) {
  const auto user = require_permission(request, kCreate);
  const auto body = json_object_body(request);
  // Parsed before the write turn, so a malformed body is refused without making another till wait.
  const auto sale = complete_sale_request(body);
  const auto key = json_idempotency_key(body);
  auto& db = request.db();
  const auto rights = seller_rights(db, user);
  // Ends the read transaction, because SQLite cannot begin a transaction inside another.
  db.commit();
  db.begin(db::TxMode::Write);
  const ReplayKey owner{.business_id = user.business_id, .user_id = user.id, .kind = kReplaySale};
  if (key) {
    // Looked up only while holding the write turn. Of two sendings with the same key, the second
    // waits for the first to commit and then finds its answer, where an earlier look could miss it
    // and sell twice.
    if (const auto stored = stored_answer(db, owner, *key)) return replayed_sale(request, user, *stored);
  }
  if (sale.cart.empty()) throw HttpError(400, "Cart is empty");
  const auto branch = active_branch_or_400(db, request, user);
  const auto today = local_today();
  // Read inside the write transaction, so no other till can change these prices or stock figures
  // between the checks and the commit.
  const auto products = cart_products(db, user.business_id, branch.id, sale.cart);
  check_price_changes(rights, sale, products);
  check_stock(rights, sale.cart, products);
  check_sale_date(rights, sale.sale_date, today);

  const auto invoice = make_sale(db, user, rights, branch, sale);
  // Compares the date on the recorded invoice with the same today that check_sale_date used, so a
  // midnight passing in between does not turn an ordinary sale into a backdated one.
  if (invoice.sale_date != today) record_backdating(db, user, branch, invoice, today);
  mark_overrides(db, user, invoice.id, sale.overrides);
  const auto till = printing::ensure_till(db, request, user.business_id);
  auto answer = finished_sale_json(invoice);
  // Stored in the sale's own transaction, so there is no moment when the sale exists without its
  // key. The print result is not known yet and stays out of the stored answer.
  if (key) store_answer(db, owner, *key, invoice.id, answer.dump());
  db.commit();

  // Printing waits until after the commit: a slow printer then does not hold up the other tills,
  // and a failed print leaves the sale recorded.
  add_print_answer(answer, print_receipt_at(db, till, invoice));
  auto response = web::Response::json(answer);
  printing::send_till_cookie(response, request, till.token);
  return response;
}

// ---- The receipt page

// Text a receipt section shows only when there is some: blank text is null, which the templates take as absent.
json shown_or_null(const std::optional<std::string>& text) {
  return json_text_or_null(text_or_null(text.value_or("")));
}

json receipt_business(const std::optional<ReceiptHeader>& header) {
  // An empty object rather than null, so the template can still ask for its fields.
  if (!header) return json::object();
  return {{"name", header->name},
          {"address", json_text_or_null(header->address)},
          {"phone", json_text_or_null(header->phone)},
          {"tin_number", json_text_or_null(header->tin)}};
}

json receipt_payments_json(db::Session& db, const SalesInvoice& invoice) {
  auto list = json::array();
  for (const auto& payment : receipt_payments(db, invoice)) {
    list.push_back({{"method", payment.method_label}, {"amount", format_money(payment.amount)}});
  }
  return list;
}

json receipt_tender_json(const SalesInvoice& invoice) {
  const auto tender = receipt_tender(invoice);
  // Null tells the template that there is no tendered amount or change to show.
  if (!tender) return nullptr;
  return {{"tendered", format_money(tender->tendered)}, {"change", format_money(tender->change)}};
}

// Amounts are already formatted text, which a template cannot compare with zero, so has_discount,
// has_vat and owes carry those tests as booleans.
json receipt_invoice(const SalesInvoice& invoice) {
  return {{"id", invoice.id},
          {"invoice_number", invoice.invoice_number.value_or("")},
          {"sale_date", format_date(invoice.sale_date)},
          {"subtotal", format_money(invoice.subtotal)},
          {"discount", format_money(invoice.discount_amount)},
          {"has_discount", invoice.discount_amount > 0},
          {"vat", format_money(invoice.vat_amount)},
          {"has_vat", invoice.vat_amount > 0},
          {"total", format_money(invoice.total)},
          {"amount_paid", format_money(invoice.amount_paid)},
          {"balance_due", format_money(invoice.balance_due)},
          {"owes", invoice.balance_due > 0},
          {"fiscal_number", shown_or_null(invoice.fiscal_number)},
          {"voided", invoice.voided_at.has_value()}};
}

json receipt_items(const std::vector<SalesInvoiceItem>& items) {
  auto list = json::array();
  for (const auto& item : items) {
    // Uses the name kept on the invoice line instead of looking the product up, so the receipt
    // does not depend on the product's present name.
    list.push_back({{"name", item.product_name_snapshot},
                    {"quantity", item.quantity.to_string()},
                    {"unit_price", format_money(item.unit_price)},
                    {"line_total", format_money(item.line_total)}});
  }
  return list;
}

// Asks for no sales permission; what limits access is get_invoice, which is given the user and the
// branches visible to them. Whenever it returns nothing the answer is the same 404.
web::Response receipt_page(web::Request& request) {
  const auto user = get_current_user(request);
  auto& db = request.db();
  const auto invoice = get_invoice(db, web::path_int(request, "invoice_id"), user,
                                   visible_branch_ids(db, request, user));
  if (!invoice) throw HttpError(404, "Not Found");
  const auto items = invoice_items(db, invoice->id);
  // Stays null both for a sale without a customer and for a customer id that is no longer found,
  // so the receipt still opens.
  json customer = nullptr;
  if (invoice->customer_id) {
    if (const auto found = crm::find_customer(db, user.business_id, *invoice->customer_id)) {
      customer = customer_json(db, *found);
    }
  }
  return templates()->render(request, "sales/receipt.html",
                             {{"title", "Receipt " + invoice->invoice_number.value_or("")},
                              {"business", receipt_business(receipt_header(db, *invoice))},
                              {"invoice", receipt_invoice(*invoice)},
                              {"items", receipt_items(items)},
                              {"payments", receipt_payments_json(db, *invoice)},
                              {"tender", receipt_tender_json(*invoice)},
                              {"customer", customer},
                              {"now", shown_time(utc_now())},
                              {"vat_rate_label", shown_or_null(receipt_vat_rate_label(items))}});
}

}  // namespace

// Paths are relative to "/sales". The names in braces must match the ones the handlers pass to
// path_int.
web::Router sale_screen_routes() {
  web::Router router;
  router.get("/", sale_screen);  // "/sales" itself
  router.get("/catalogue/search", catalogue_search);
  // A POST because the ids travel in a JSON body, though it changes nothing, hence reads_only.
  router.post("/catalogue/by-id", catalogue_lookup).body_limit(kJsonBodyLimit).reads_only();
  router.get("/customers/search", customer_search);
  router.post("/customers/quick", quick_customer).body_limit(kJsonBodyLimit);
  router.post("/hold", hold).body_limit(kJsonBodyLimit);
  router.get("/held", held_list);
  router.post("/resume/{held_sale_id:int}", resume).body_limit(kJsonBodyLimit);
  router.get("/held-sales", held_sales_page);
  router.post("/complete", complete).body_limit(kJsonBodyLimit).reads_only();  // the sale begins its own write
  router.get("/receipt/{invoice_id:int}", receipt_page);
  return router;
}

}  // namespace tavrio::sales
