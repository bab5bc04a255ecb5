#pragma once
// What the purchasing screens share: the signed-in screen with its role's own codes, the documents found within the
// user's business (404 otherwise), the lookups the pages list, the view models of orders and receipts, and the
// form values the handlers read themselves.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/tables.hpp"
#include "app/modules/purchasing/tables.hpp"
#include "app/web/router.hpp"

namespace tavrio::purchasing {

inline constexpr const char* kCreate = "purchasing.create";
inline constexpr const char* kApprove = "purchasing.approve";
inline constexpr const char* kReceive = "purchasing.receive";
inline constexpr const char* kPaySuppliers = "purchasing.pay_suppliers";

[[nodiscard]] std::string order_url(std::int64_t po_id);
[[nodiscard]] std::string receipt_url(std::int64_t grn_id);
[[nodiscard]] std::string landed_cost_url(std::int64_t grn_id);

// The signed-in user of a screen, past the route's own permission, with the codes the role itself lists (the
// flags handed to pages count only these).
struct Screen {
  User user{};
  std::shared_ptr<const RoleCodes> codes = std::make_shared<const RoleCodes>();

  [[nodiscard]] bool _has_permission(const char* code) const { return codes->own.contains(code); }
};

[[nodiscard]] Screen open_screen(web::Request& request, const char* code);

// Every supplier of the business, active or not, by company name: {id, company_name, is_active}.
[[nodiscard]] nlohmann::json _suppliers(db::Session& db, std::int64_t business_id);
// The suppliers keyed by their id as text.
[[nodiscard]] nlohmann::json suppliers_by_id(const nlohmann::json& suppliers);
[[nodiscard]] bool is_business_supplier(db::Session& db, std::int64_t business_id, std::int64_t supplier_id);
// The business's products for the ids, keyed by id as text: name, SKU, barcode and weighted-average cost.
[[nodiscard]] nlohmann::json _products_by_id(db::Session& db, std::int64_t business_id,
                                             const std::set<std::int64_t>& ids);

template <class Item>
[[nodiscard]] std::set<std::int64_t> product_ids(const std::vector<Item>& items) {
  std::set<std::int64_t> ids{};
  for (const auto& item : items) ids.insert(item.product_id);
  return ids;
}

// Trimmed text as a decimal; blank or unparsable text gives the fallback.
[[nodiscard]] Decimal _parse_decimal(std::string_view text, Decimal fallback = Decimal());
// Trimmed text as an ISO date; blank or invalid text gives nothing.
[[nodiscard]] std::optional<std::string> _parse_date(std::string_view text);

[[nodiscard]] PurchaseOrder _po_or_404(web::Request& request, const User& user);
[[nodiscard]] GoodsReceivedNote _grn_or_404(web::Request& request, const User& user);

[[nodiscard]] nlohmann::json order_json(const PurchaseOrder& order);
// The orders with each one's supplier name from `suppliers` (suppliers_by_id).
[[nodiscard]] nlohmann::json orders_json(const std::vector<PurchaseOrder>& orders, const nlohmann::json& suppliers);
[[nodiscard]] nlohmann::json item_json(const PurchaseOrderItem& item, const nlohmann::json& products);
[[nodiscard]] nlohmann::json receipt_json(const GoodsReceivedNote& receipt);
[[nodiscard]] nlohmann::json receipt_item_json(const GoodsReceivedItem& item, const nlohmann::json& products);
[[nodiscard]] nlohmann::json supplier_json(db::Session& db, std::int64_t supplier_id);

// The form field "{name}_{id}" of a row.
[[nodiscard]] std::string field(const web::Request& request, const char* name, std::int64_t id);
// A whole-shilling form value: nothing when blank; anything but a whole number is refused with a ValueError
// carrying the sentence, for a form that shows it.
[[nodiscard]] std::optional<Money> typed_money(std::string_view text, const std::string& refusal);
// The same for a form that does not: anything but a whole number fails the request with 400, the sentence in the
// log.
[[nodiscard]] std::optional<Money> read_money(std::string_view text, const std::string& refusal);

}  // namespace tavrio::purchasing
