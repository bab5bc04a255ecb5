#pragma once
// What the crm pages show of the register's records: plain JSON view models with their values formatted.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/modules/crm/tables.hpp"
#include "app/modules/crm/timeline.hpp"

namespace tavrio::crm {

[[nodiscard]] nlohmann::json customer_json(const Customer& customer);
[[nodiscard]] nlohmann::json supplier_json(const Supplier& supplier);
// The events with their moments on the business clock.
[[nodiscard]] nlohmann::json timeline_json(const std::vector<TimelineEvent>& events);
// The customer types a form offers, {value, label, selected}, the given one selected ("individual" for none).
[[nodiscard]] nlohmann::json customer_type_options(std::string_view selected);

}  // namespace tavrio::crm
