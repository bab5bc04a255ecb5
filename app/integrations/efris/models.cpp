/*
 * Builds the JSON form of each payload record and derives a digest from it. The same JSON value
 * serves as transport content and as hash input, so a change to a member's name or to the way its
 * value is written also changes the digest of the document.
 */
#include "app/integrations/efris/models.hpp"

#include "app/base/crypto.hpp"
#include "app/base/json_values.hpp"

namespace tavrio::efris {

namespace {

using nlohmann::json;

// Starts from an explicit array so that a document without lines gives [] and not null. The lines
// keep their order, and since arrays are not sorted, reordering them changes the digest.
json lines_json(const std::vector<EfrisInvoiceLine>& lines) {
  auto out = json::array();
  for (const auto& line : lines) out.push_back(to_json(line));
  return out;
}

}  // namespace

// Quantity and VAT rate stay text, exactly as given: "2" and "2.0" are different values here and
// lead to different digests.
json to_json(const EfrisInvoiceLine& line) {
  return {{"product_name", line.product_name},
          {"quantity", line.quantity},
          {"unit_price", line.unit_price},
          {"vat_amount", line.vat_amount},
          {"line_total", line.line_total},
          {"commodity_code", json_text_or_null(line.commodity_code)},
          {"vat_rate", json_text_or_null(line.vat_rate)}};
}

json to_json(const EfrisInvoicePayload& payload) {
  return {{"invoice_number", payload.invoice_number},
          {"sale_date", payload.sale_date},
          {"business_tin", json_text_or_null(payload.business_tin)},
          {"customer_tin", json_text_or_null(payload.customer_tin)},
          {"subtotal", payload.subtotal},
          {"vat_amount", payload.vat_amount},
          {"total", payload.total},
          {"lines", lines_json(payload.lines)},
          {"customer_name", json_text_or_null(payload.customer_name)},
          {"branch_code", json_text_or_null(payload.branch_code)},
          {"currency", payload.currency}};
}

json to_json(const EfrisCreditNotePayload& payload) {
  return {{"credit_note_number", payload.credit_note_number},
          {"original_fiscal_number", payload.original_fiscal_number},
          {"original_invoice_number", payload.original_invoice_number},
          {"issue_date", payload.issue_date},
          {"reason", payload.reason},
          {"business_tin", json_text_or_null(payload.business_tin)},
          {"subtotal", payload.subtotal},
          {"vat_amount", payload.vat_amount},
          {"total", payload.total},
          {"lines", lines_json(payload.lines)}};
}

json to_json(const EfrisCancellationPayload& payload) {
  return {{"fiscal_number", payload.fiscal_number},
          {"reason", payload.reason},
          {"business_tin", json_text_or_null(payload.business_tin)}};
}

// nlohmann::json keeps its members sorted by name, and dumps without white space, escaping everything outside
// ASCII as lowercase \u escapes. Bytes that are not UTF-8 become U+FFFD rather than failing the document.
std::string canonical_json(const json& value) { return value.dump(-1, ' ', true, json::error_handler_t::replace); }

std::string payload_digest(const json& value) { return crypto::to_hex(crypto::sha256(canonical_json(value))); }

}  // namespace tavrio::efris
