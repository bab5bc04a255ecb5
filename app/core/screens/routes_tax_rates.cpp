/*
 * Lists a business's tax rates and adds new ones, with access checked by a guard on both routes
 * rather than in the handlers. A new rate is parsed, rounded and range checked, the present
 * default of its type is read and, if replaced, cleared, and then the row and its audit entry are
 * written before a single commit. A refused form draws the list again with its message. The SQL
 * constants bind by position, so their question marks and the arguments passed must be changed
 * together.
 */
#include "app/core/screens/routes_tax_rates.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/base/decimal.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/text.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/audit/audit_trail.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

using nlohmann::json;

constexpr std::string_view kTaxRatesPath = "/core/tax-rates";
constexpr std::string_view kNotANumber = "Enter a valid number for the rate.";
constexpr std::string_view kOutOfRange = "The rate must be between 0 and 999.99.";
// The rate column keeps two decimals and at most three digits before the point.
constexpr int kRatePlaces = 2;
// The ceiling itself is excluded, which makes 999.99 the largest rate accepted.
const Decimal kRateCeiling = Decimal::from_units(1000);

// The id settles the order of rows with the same created_at. tax_rates_page reads the columns by
// position.
constexpr std::string_view kSelectRates =
    "SELECT id, tax_name, rate, tax_type, is_default, created_at FROM tax_rates WHERE business_id = ? "
    "ORDER BY created_at DESC, id DESC";
constexpr std::string_view kSelectDefault =
    "SELECT id, rate, gl_account_id FROM tax_rates WHERE business_id = ? AND tax_type = ? AND is_default = 1 "
    "ORDER BY id DESC LIMIT 1";
// Clears each default row of the type, not just the one kSelectDefault picks.
constexpr std::string_view kClearDefaults =
    "UPDATE tax_rates SET is_default = 0, updated_by = ?, updated_at = CURRENT_TIMESTAMP "
    "WHERE business_id = ? AND tax_type = ? AND is_default = 1";
constexpr std::string_view kInsertRate =
    "INSERT INTO tax_rates (business_id, tax_name, rate, tax_type, gl_account_id, is_default, created_by) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";

// What a new rate takes from the present default: its rate for the audit entry and its account for
// the new row.
struct CurrentDefault {
  std::string rate;
  std::optional<std::int64_t> gl_account_id;
};

std::optional<CurrentDefault> current_default(db::Session& db, std::int64_t business_id, const std::string& type) {
  auto row = db.query(kSelectDefault, business_id, type);
  if (!row.next()) return std::nullopt;
  return CurrentDefault{row.text(1), row.optional_int64(2)};
}

// The typed rate with the column's two decimals (rounded half up); refused when it is not a number or out of range.
std::string stored_rate(std::string_view typed) {
  const auto rate = Decimal::parse(trim(typed));
  if (!rate) throw ValueError(std::string(kNotANumber));
  // Rounding comes before the range test, so the value tested is the value stored: 999.994 becomes
  // 999.99 and passes, while 999.995 becomes 1000.00 and is refused.
  const auto rounded = Decimal::parse(rate->to_fixed(kRatePlaces)).value();
  if (rounded < Decimal{} || !(rounded < kRateCeiling)) throw ValueError(std::string(kOutOfRange));
  return rounded.to_fixed(kRatePlaces);
}

// Serves both the plain list and a refused form; the presence of an error decides between status
// 200 and 400.
web::Response tax_rates_page(web::Request& request, const std::optional<std::string>& error) {
  const auto user = get_current_user(request);
  auto rates = json::array();
  auto row = request.db().query(kSelectRates, user.business_id);
  while (row.next()) {
    rates.push_back({{"id", row.int64(0)},
                     {"tax_name", row.text(1)},
                     {"rate", row.text(2)},
                     {"tax_type", row.text(3)},
                     {"is_default", row.boolean(4)},
                     {"created_at", shown_time(row.text(5))}});
  }
  return templates()->render(request, "settings/tax_rates.html",
                             {{"title", "Tax rates"},
                              {"rates", std::move(rates)},
                              {"error", json_or_null(error)},
                              {"csrf_token", get_or_issue_csrf_token(request)}},
                             error ? 400 : 200);
}

web::Response tax_rates_list(web::Request& request) { return tax_rates_page(request, std::nullopt); }

web::Response tax_rate_new_submit(web::Request& request) {
  const auto user = get_current_user(request);
  const auto name = std::string(trim(web::filled_form_text(request, "tax_name")));
  const auto typed_rate = web::filled_form_text(request, "rate");
  auto type = std::string(trim(web::form_text(request, "tax_type")));
  // A blank type counts as "vat", and with a blank name as well the row is named "VAT".
  if (type.empty()) type = "vat";
  // A tick box must send exactly "yes".
  const bool make_default = web::form_text(request, "is_default") == "yes";
  return answer_form_post(
      request,
      [&] {
        auto& db = request.db();
        // Throws ValueError before the first write, so a bad rate leaves the table as it was.
        const auto rate = stored_rate(typed_rate);
        // Must be read before the defaults are cleared: afterwards the query would find no row,
        // and the former rate and account would be lost to the steps below.
        const auto previous = current_default(db, user.business_id, type);
        if (make_default && previous) db.execute(kClearDefaults, user.id, user.business_id, type);
        // The account of the present default is carried over even when the new row does not become
        // the default; with no default it stays empty.
        db.execute(kInsertRate, user.business_id, name.empty() ? ascii_upper(type) : name, rate, type,
                   previous ? previous->gl_account_id : std::nullopt, make_default, user.id);
        // Taken before _audit runs, because another insert on the connection would change the
        // value.
        const auto id = db.last_insert_rowid();
        // Each field is recorded as a pair of old and new value. The new rate is the text as
        // typed, so "20" appears here while the row holds "20.00".
        _audit(db, "tax_rates", id, "create",
               json{{"rate", {previous ? json(previous->rate) : json(nullptr), typed_rate}},
                    {"is_default", {false, make_default}}},
               user.id);
        db.commit();
        return web::Response::redirect(std::string(kTaxRatesPath));
      },
      [&](const std::string& error) { return tax_rates_page(request, error); });
}

}  // namespace

web::Router tax_rates_router() {
  // The handlers do no permission check themselves, so a route added here needs this guard too.
  const std::vector<web::Guard> may_manage{require("core.manage_settings")};
  web::Router router;
  router.get(kTaxRatesPath, tax_rates_list, may_manage);
  router.post(std::string(kTaxRatesPath) + "/new", tax_rate_new_submit, may_manage);
  return router;
}

}  // namespace tavrio
