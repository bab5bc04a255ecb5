#pragma once
// The ports: the interfaces one module supplies and others call without depending on it.
//
// A module includes the modules it depends on in the registry (directly or through their own dependencies) and the
// always-on modules (approvals, notifications, documents); a call into any other module goes through a port here.
// The rule for a port:
//   - its header's first comment says who supplies it and who calls it;
//   - the owning module supplies it from its manifest (a registrar item, or an install call in the manifest);
//     the core never supplies a module's part, and the caller never reads the owner's tables itself;
//   - the caller is told plainly when the owner is switched off for the business: a port that cannot serve then
//     refuses with OwnerSwitchedOff (require_owner_on) before it writes anything, and the caller shows its sentence.
//     (The ledger port is the one exception by design: a business whose books are not kept posts nothing, and its
//     stock still moves.)
// A reader that belongs to no one module (the stock value, the ageing) is supplied by the core itself and says
// which tables it reads.

#include <cstdint>
#include <string_view>

#include "app/base/errors.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::ports {

// A port whose owning module is switched off: "Sales is switched off for this business."
class OwnerSwitchedOff : public BusinessRuleError {
 public:
  explicit OwnerSwitchedOff(std::string_view owner_name);
};

// Refuses with OwnerSwitchedOff unless the owning module (a key of the registry) is on for the business.
void require_owner_on(db::Session& db, std::int64_t business_id, std::string_view owner_module);

}  // namespace tavrio::ports
