/*
 * Lists the application's modules and gathers what they declare into one catalogue. Each entry
 * pairs a name with the register_module function of that module's namespace, and the catalogue is
 * built from the whole list. Both are made on first use and handed out by const reference, so
 * callers share one copy of each. Asking for the catalogue builds the list first, so callers need
 * no order of their own.
 */
#include "main/modules.hpp"

#include "app/core/approvals/module.hpp"
#include "app/core/module.hpp"
#include "app/core/notifications/module.hpp"
#include "app/modules/accounting/module.hpp"
#include "app/modules/ai/module.hpp"
#include "app/modules/assets/module.hpp"
#include "app/modules/costing/module.hpp"
#include "app/modules/crm/module.hpp"
#include "app/modules/deliveries/module.hpp"
#include "app/modules/documents/module.hpp"
#include "app/modules/fleet/module.hpp"
#include "app/modules/hr/module.hpp"
#include "app/modules/integrations/module.hpp"
#include "app/modules/inventory/module.hpp"
#include "app/modules/jobs/module.hpp"
#include "app/modules/manufacturing/module.hpp"
#include "app/modules/payroll/module.hpp"
#include "app/modules/procurement/module.hpp"
#include "app/modules/projects/module.hpp"
#include "app/modules/purchasing/module.hpp"
#include "app/modules/quotations/module.hpp"
#include "app/modules/reports/module.hpp"
#include "app/modules/sales/module.hpp"

namespace tavrio {

// A new module needs its include above and an entry here; its place in the list matters, since the
// order is kept as written. The functions are only named here, not called.
const std::vector<modules::ManifestEntry>& module_manifests() {
  static const std::vector<modules::ManifestEntry> manifests = {
      {"core", core::register_module},
      {"integrations", integrations::register_module},
      {"approvals", approvals::register_module},
      {"notifications", notifications::register_module},
      {"assets", assets::register_module},
      {"inventory", inventory::register_module},
      {"jobs", jobs::register_module},
      {"manufacturing", manufacturing::register_module},
      {"fleet", fleet::register_module},
      {"documents", documents::register_module},
      {"deliveries", deliveries::register_module},
      {"crm", crm::register_module},
      {"hr", hr::register_module},
      {"payroll", payroll::register_module},
      {"projects", projects::register_module},
      {"sales", sales::register_module},
      {"purchasing", purchasing::register_module},
      {"procurement", procurement::register_module},
      {"quotations", quotations::register_module},
      {"costing", costing::register_module},
      {"accounting", accounting::register_module},
      {"reports", reports::register_module},
      {"ai", ai::register_module},
  };
  return manifests;
}

// The language runs this initialisation once even when several threads ask at the same time: the
// others wait for it. If collecting throws, the exception reaches the caller and the next call
// tries again.
const modules::ModuleCatalogue& module_catalogue() {
  static const modules::ModuleCatalogue catalogue = modules::collect_modules(module_manifests());
  return catalogue;
}

}  // namespace tavrio
