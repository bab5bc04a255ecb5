#include "main/catalogues.hpp"

#include <array>

#include "app/core/approvals/permissions.hpp"
#include "app/core/notifications/permissions.hpp"
#include "app/modules/accounting/permissions.hpp"
#include "app/modules/ai/permissions.hpp"
#include "app/modules/assets/permissions.hpp"
#include "app/modules/costing/permissions.hpp"
#include "app/modules/crm/permissions.hpp"
#include "app/modules/deliveries/permissions.hpp"
#include "app/modules/documents/permissions.hpp"
#include "app/modules/fleet/permissions.hpp"
#include "app/modules/hr/permissions.hpp"
#include "app/modules/inventory/permissions.hpp"
#include "app/modules/jobs/permissions.hpp"
#include "app/modules/manufacturing/permissions.hpp"
#include "app/modules/payroll/permissions.hpp"
#include "app/modules/procurement/permissions.hpp"
#include "app/modules/projects/permissions.hpp"
#include "app/modules/purchasing/permissions.hpp"
#include "app/modules/quotations/permissions.hpp"
#include "app/modules/reports/permissions.hpp"
#include "app/modules/sales/permissions.hpp"

namespace tavrio {

namespace {

// The integrations package declares no codes, so it has no line.
constexpr std::array<PackagePermissions, 22> PACKAGE_PERMISSIONS{{
    {"core", CORE_PERMISSIONS},
    {"approvals", approvals::MODULE_PERMISSIONS},
    {"notifications", notifications::MODULE_PERMISSIONS},
    {"accounting", modules::accounting::MODULE_PERMISSIONS},
    {"ai", modules::ai::MODULE_PERMISSIONS},
    {"assets", modules::assets::MODULE_PERMISSIONS},
    {"costing", modules::costing::MODULE_PERMISSIONS},
    {"crm", modules::crm::MODULE_PERMISSIONS},
    {"deliveries", modules::deliveries::MODULE_PERMISSIONS},
    {"documents", modules::documents::MODULE_PERMISSIONS},
    {"fleet", modules::fleet::MODULE_PERMISSIONS},
    {"hr", modules::hr::MODULE_PERMISSIONS},
    {"inventory", modules::inventory::MODULE_PERMISSIONS},
    {"jobs", modules::jobs::MODULE_PERMISSIONS},
    {"manufacturing", modules::manufacturing::MODULE_PERMISSIONS},
    {"payroll", modules::payroll::MODULE_PERMISSIONS},
    {"procurement", modules::procurement::MODULE_PERMISSIONS},
    {"projects", modules::projects::MODULE_PERMISSIONS},
    {"purchasing", modules::purchasing::MODULE_PERMISSIONS},
    {"quotations", modules::quotations::MODULE_PERMISSIONS},
    {"reports", modules::reports::MODULE_PERMISSIONS},
    {"sales", modules::sales::MODULE_PERMISSIONS},
}};

}  // namespace

std::span<const PackagePermissions> package_permissions() { return PACKAGE_PERMISSIONS; }

PermissionRegistry build_permission_registry() {
  PermissionRegistry registry;
  for (const auto& package : PACKAGE_PERMISSIONS) registry.add(package.declarations);
  return registry;
}

}  // namespace tavrio
