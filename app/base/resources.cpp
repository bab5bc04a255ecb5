/*
 * Derives the template and static folders from a single root, which the build supplies as a macro.
 */
#include "app/base/resources.hpp"

namespace tavrio {

std::filesystem::path resource_dir() { return std::filesystem::path(TAVRIO_RESOURCE_DIR); }
std::filesystem::path templates_dir() { return resource_dir() / "app" / "templates"; }
std::filesystem::path static_dir() { return resource_dir() / "app" / "static"; }

}  // namespace tavrio
