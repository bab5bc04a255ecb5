#pragma once
// The permission catalogue and the approval entity types collected from the core and every module's manifest when
// the application is assembled.

#include <span>

#include "app/core/access/permissions.hpp"
#include "app/core/modules/catalogue.hpp"

namespace tavrio {

using modules::PackagePermissions;

// The core's own list, the approvals and notifications units, then every business module in name order.
[[nodiscard]] std::span<const PackagePermissions> package_permissions();

// The registry filled from `package_permissions`, in that order.
[[nodiscard]] PermissionRegistry build_permission_registry();

// Registers the document kinds the modules declared for sign-off with the approval engine.
void register_approval_entities();

}  // namespace tavrio
