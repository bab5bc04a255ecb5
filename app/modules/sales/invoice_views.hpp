#pragma once
// The view models the invoice, void and return pages share: an invoice, its lines and the lists of invoices with
// the customers they name. Money is formatted here, with comma thousands; the pages format nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/access/tables.hpp"
#include "app/modules/sales/tables.hpp"

namespace tavrio {
namespace db {
class Session;
}
namespace web {
class Request;
}
}  // namespace tavrio

namespace tavrio::sales {

// The invoice named by the path's "invoice_id" among those the user may see; HttpError 404 otherwise (another
// branch's for a cashier tied to a branch, another business's for anyone).
[[nodiscard]] SalesInvoice visible_invoice_or_404(web::Request& request, const User& user);

// "/sales/invoices/{id}".
[[nodiscard]] std::string invoice_url(std::int64_t invoice_id);

[[nodiscard]] nlohmann::json invoice_json(const SalesInvoice& invoice);
[[nodiscard]] nlohmann::json invoice_items_json(const std::vector<SalesInvoiceItem>& items);

// The business's customers of those ids by id, as {id: {id, name, phone}}: the shown invoices' customers.
[[nodiscard]] nlohmann::json customers_by_id(db::Session& db, std::int64_t business_id,
                                             const std::vector<SalesInvoice>& invoices);
// The invoices as rows, each with its customer's name (nothing for a walk-in sale).
[[nodiscard]] nlohmann::json invoice_rows_json(const std::vector<SalesInvoice>& invoices,
                                               const nlohmann::json& customers);

}  // namespace tavrio::sales
