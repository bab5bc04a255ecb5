/*
 * Builds the JSON that the sales pages show, from invoices and lines already read. A single
 * invoice is first fetched within the user's branches, then turned into JSON; a list first gathers
 * its customers with customers_by_id and passes that object to invoice_rows_json, which adds a
 * name to each invoice_json row. The row builders read no database, so the names must be collected
 * beforehand. Amounts go out as formatted text, and balance_due also as a raw number.
 */
#include "app/modules/sales/invoice_views.hpp"

#include <set>
#include <string>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_object.hpp"
#include "app/base/json_values.hpp"
#include "app/base/money.hpp"
#include "app/base/status_words.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"
#include "app/modules/crm/tables.hpp"
#include "app/modules/crm/view_models.hpp"
#include "app/modules/sales/lookups.hpp"
#include "app/web/router.hpp"

namespace tavrio::sales {

using nlohmann::json;

SalesInvoice visible_invoice_or_404(web::Request& request, const User& user) {
  auto& db = request.db();
  // The branch limit goes into the lookup itself, so an invoice outside the user's branches gets
  // the same 404 as an id that does not exist.
  auto invoice = get_invoice(db, web::path_int(request, "invoice_id"), user, visible_branch_ids(db, request, user));
  if (!invoice) throw HttpError(404, "Invoice not found");
  return *invoice;
}

std::string invoice_url(std::int64_t invoice_id) { return fmt::format("/sales/invoices/{}", invoice_id); }

// An invoice without a number shows its id instead, so id 42 reads "#42". is_owing needs a
// positive balance and no void: a voided invoice with 5000 still due keeps that balance_due but is
// not owing.
json invoice_json(const SalesInvoice& invoice) {
  return JsonObject()
      .with("id", invoice.id)
      .with("url", invoice_url(invoice.id))
      .with("receipt_url", fmt::format("/sales/receipt/{}", invoice.id))
      .with("invoice_number", invoice.invoice_number.value_or(fmt::format("#{}", invoice.id)))
      .with("invoice_type", invoice.invoice_type)
      .with("customer_id", json_or_null(invoice.customer_id))
      .with("sale_date", format_date(invoice.sale_date))
      .with("subtotal_text", format_money(invoice.subtotal))
      .with("discount_text", format_money(invoice.discount_amount))
      .with("vat_amount_text", format_money(invoice.vat_amount))
      .with("total_text", format_money(invoice.total))
      .with("amount_paid_text", format_money(invoice.amount_paid))
      .with("balance_due", invoice.balance_due)
      .with("balance_due_text", format_money(invoice.balance_due))
      .with("is_owing", invoice.balance_due > 0 && !invoice.voided_at)
      .with("payment_status", invoice.payment_status)
      .with("payment_status_text", status_words(invoice.payment_status))
      .with("fiscal_status", invoice.fiscal_status)
      .with("fiscal_status_text", status_words(invoice.fiscal_status))
      .with("fiscal_number", json_text_or_null(invoice.fiscal_number))
      .with("created_at", shown_time(invoice.created_at))
      .with("is_voided", invoice.voided_at.has_value())
      .with("voided_at", invoice.voided_at ? json(shown_time(*invoice.voided_at)) : json(nullptr))
      .with("notes", json_text_or_null(invoice.notes))
      .take();
}

// A missing VAT rate stays null, distinct from a rate of zero, and no lines give an empty array
// rather than null.
json invoice_items_json(const std::vector<SalesInvoiceItem>& items) {
  auto rows = json::array();
  for (const auto& item : items) {
    rows.push_back(JsonObject()
                       .with("id", item.id)
                       .with("product_id", json_or_null(item.product_id))
                       .with("product_name", item.product_name_snapshot)
                       .with("quantity", item.quantity.to_string())
                       .with("unit_of_measure", json_text_or_null(item.unit_of_measure))
                       .with("unit_price_text", format_money(item.unit_price))
                       .with("discount_text", format_money(item.discount_amount))
                       .with("has_discount", item.discount_amount != 0)
                       .with("vat_rate", item.vat_rate ? json(item.vat_rate->to_string()) : json(nullptr))
                       .with("vat_amount_text", format_money(item.vat_amount))
                       .with("line_total_text", format_money(item.line_total))
                       .take());
  }
  return rows;
}

json customers_by_id(db::Session& db, std::int64_t business_id, const std::vector<SalesInvoice>& invoices) {
  // The set drops repeats: invoices of customers 7, 3, 7 and a walk-in ask for 3 and 7 once each.
  std::set<std::int64_t> ids;
  for (const auto& invoice : invoices) {
    if (invoice.customer_id) ids.insert(*invoice.customer_id);
  }
  return customer_names_by_id(db, business_id, {ids.begin(), ids.end()});
}

json invoice_rows_json(const std::vector<SalesInvoice>& invoices, const json& customers) {
  auto rows = json::array();
  for (const auto& invoice : invoices) {
    auto row = invoice_json(invoice);
    // JSON object keys are text, so the id is turned into text to match. A walk-in sale and a
    // customer absent from the object both end at end() and get a null name.
    const auto customer = invoice.customer_id ? customers.find(std::to_string(*invoice.customer_id)) : customers.end();
    row["customer_name"] = customer != customers.end() ? (*customer)["name"] : json(nullptr);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tavrio::sales
