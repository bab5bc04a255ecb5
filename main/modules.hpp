#pragma once
// The modules of the application, one line each in main/modules.cpp, in the order of their routers.

#include <vector>

#include "app/core/modules/catalogue.hpp"

namespace tavrio {

[[nodiscard]] const std::vector<modules::ManifestEntry>& module_manifests();

// What every manifest declared, collected once on first use and then only read.
[[nodiscard]] const modules::ModuleCatalogue& module_catalogue();

}  // namespace tavrio
