#pragma once
// The billing screens of the purchasing router: a supplier's invoice entered against a receipt, a dispute settled,
// suppliers paid over their open invoices, and the three-way match of every received order. Also the view models
// the order and receipt pages show of invoices and the match.

#include <vector>

#include <nlohmann/json.hpp>

#include "app/modules/purchasing/invoices.hpp"
#include "app/modules/purchasing/match.hpp"
#include "app/web/router.hpp"

namespace tavrio::purchasing {

void add_billing_routes(web::Router& router);

[[nodiscard]] nlohmann::json invoice_json(const SupplierInvoice& invoice);
[[nodiscard]] nlohmann::json invoices_json(const std::vector<SupplierInvoice>& invoices);
// The match with each line's product name from `products` (_products_by_id).
[[nodiscard]] nlohmann::json match_json(const MatchResult& result, const nlohmann::json& products);

}  // namespace tavrio::purchasing
