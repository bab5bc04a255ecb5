#pragma once
// The catalogues collected from every package when the application is assembled. This is the one place that
// names every package: a new package adds its line here.

#include <span>
#include <string_view>
#include <vector>

#include "app/core/permissions.hpp"

namespace tavrio {

// One package's permission declarations; every code it declares belongs to the module of the same name.
struct PackagePermissions {
  std::string_view package;
  const std::vector<PermissionDef>& declarations;
};

// The core's own list, the approvals and notifications units, then every business module in name order.
[[nodiscard]] std::span<const PackagePermissions> package_permissions();

// The registry filled from `package_permissions`, in that order.
[[nodiscard]] PermissionRegistry build_permission_registry();

}  // namespace tavrio
