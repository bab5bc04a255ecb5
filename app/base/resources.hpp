#pragma once
// The resource folder: where the application's own files live (templates, static assets, migration
// scripts). In a build from source it is the root of the source tree; a packaged build names its own.

#include <filesystem>

namespace tavrio {

[[nodiscard]] std::filesystem::path resource_dir();
[[nodiscard]] std::filesystem::path templates_dir();
[[nodiscard]] std::filesystem::path static_dir();

}  // namespace tavrio
