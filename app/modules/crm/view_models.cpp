/*
 * Turns customers, suppliers and timeline events into the JSON that the crm pages show. Records go
 * in as mapped from their rows; ids become page addresses, absent values become null, and money
 * and moments are given as display text. The functions read no database and keep no state, so the
 * result depends on the arguments and the formatting helpers. customer_type_options serves the
 * form's type choice and shares kCustomerTypes with nothing else here.
 */
#include "app/modules/crm/view_models.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/json_object.hpp"
#include "app/base/json_values.hpp"
#include "app/base/money.hpp"
#include "app/config.hpp"
#include "app/core/shell/shown_time.hpp"

namespace tavrio::crm {

namespace {

using nlohmann::json;

// Stored value first, shown label second, in the order offered. CUSTOMER_TYPE_INDIVIDUAL has to
// stay among the values, or an empty choice would select nothing.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kCustomerTypes = {{
    {"individual", "Individual"},
    {"business", "Business"},
    {"government", "Government"},
    {"walk_in", "Walk-in"},
}};

}  // namespace

// The credit limit goes out three ways: the raw number, its formatted text, and a flag that is
// true above 0, so a page can tell "no limit" from a real one without knowing that rule. The
// customer code, opening balance, creator, updater and instants are not passed on.
json customer_json(const Customer& customer) {
  return JsonObject()
      .with("id", customer.id)
      .with("url", fmt::format("/crm/customers/{}", customer.id))
      .with("edit_url", fmt::format("/crm/customers/{}/edit", customer.id))
      .with("timeline_url", fmt::format("/crm/customers/{}/timeline", customer.id))
      .with("business_name", json_text_or_null(customer.business_name))
      .with("customer_type", customer.customer_type)
      .with("contact_person", json_text_or_null(customer.contact_person))
      .with("phone", json_text_or_null(customer.phone))
      .with("alt_phone", json_text_or_null(customer.alt_phone))
      .with("email", json_text_or_null(customer.email))
      .with("address", json_text_or_null(customer.address))
      .with("city", json_text_or_null(customer.city))
      .with("district", json_text_or_null(customer.district))
      .with("tin_number", json_text_or_null(customer.tin_number))
      .with("credit_limit", customer.credit_limit)
      .with("credit_limit_text", format_money(customer.credit_limit))
      .with("has_credit_limit", customer.credit_limit > 0)
      .with("payment_terms_days", json_or_null(customer.payment_terms_days))
      .with("price_tier", json_text_or_null(customer.price_tier))
      .with("notes", json_text_or_null(customer.notes))
      .with("is_active", customer.is_active)
      .take();
}

json supplier_json(const Supplier& supplier) {
  // nlohmann reads a braced list as an object when each element is a pair starting with a string;
  // an element of another shape would turn the whole result into an array.
  return {{"id", supplier.id},
          {"edit_url", fmt::format("/crm/suppliers/{}/edit", supplier.id)},
          {"company_name", supplier.company_name},
          {"contact_person", json_text_or_null(supplier.contact_person)},
          {"phone", json_text_or_null(supplier.phone)},
          {"email", json_text_or_null(supplier.email)},
          {"address", json_text_or_null(supplier.address)},
          {"tin_number", json_text_or_null(supplier.tin_number)},
          {"payment_terms_days", json_or_null(supplier.payment_terms_days)},
          {"is_withholding_agent", supplier.is_withholding_agent},
          {"bank_name", json_text_or_null(supplier.bank_name)},
          {"bank_account", json_text_or_null(supplier.bank_account)},
          {"is_active", supplier.is_active}};
}

json timeline_json(const std::vector<TimelineEvent>& events) {
  // Made an array explicitly, so that no events give [] and not null.
  auto rows = json::array();
  for (const auto& event : events) {
    // The amount is formatted text here, not a number, and null for events without one, such as
    // notes and deliveries.
    rows.push_back(JsonObject()
                       .with("at", shown_time(event.at))
                       .with("kind", event.kind)
                       .with("title", event.title)
                       .with("amount", event.amount ? json(format_money(*event.amount)) : json(nullptr))
                       .with("link", json_text_or_null(event.link))
                       .with("detail", json_text_or_null(event.detail))
                       .take());
  }
  return rows;
}

json customer_type_options(std::string_view selected) {
  auto options = json::array();
  // Empty text matches no type, so it also counts as unknown; the emptiness test further down
  // keeps it from being added as a blank option.
  const bool known = std::ranges::any_of(kCustomerTypes, [&](const auto& type) { return type.first == selected; });
  for (const auto& [value, label] : kCustomerTypes) {
    // "business" selects the second option and empty text selects "individual". An unlisted
    // "reseller" selects none of the four and is appended as a fifth, selected option with its
    // value as the label.
    options.push_back({{"value", std::string(value)},
                       {"label", std::string(label)},
                       {"selected", value == selected || (selected.empty() && value == CUSTOMER_TYPE_INDIVIDUAL)}});
  }
  // A type the importer or an older version stored stays what it is unless the person picks another.
  if (!known && !selected.empty()) options.push_back({{"value", std::string(selected)}, {"label", std::string(selected)}, {"selected", true}});
  return options;
}

}  // namespace tavrio::crm
