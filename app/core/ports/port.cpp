/*
 * Turns a call away when the module that owns a port is not on for the business.
 */
#include "app/core/ports/port.hpp"

#include <string>

#include "app/core/modules/registry.hpp"
#include "app/core/modules/service.hpp"

namespace tavrio::ports {

OwnerSwitchedOff::OwnerSwitchedOff(std::string_view owner_name)
    : BusinessRuleError(std::string(owner_name) + " is switched off for this business.") {}

void require_owner_on(db::Session& db, std::int64_t business_id, std::string_view owner_module) {
  const auto& owner = modules::REGISTRY().at(owner_module);
  // An always-on module passes at once, without its business's enabled keys being looked up.
  if (owner.always_enabled() || modules::enabled_keys(db, business_id).contains(owner.key)) return;
  throw OwnerSwitchedOff(owner.name);
}

}  // namespace tavrio::ports
