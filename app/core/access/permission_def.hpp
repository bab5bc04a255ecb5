#pragma once
// One permission code as a package declares it. Kept apart from the permission checks so that a module's list
// of codes costs nothing to compile.

#include <string>

namespace tavrio {

struct PermissionDef {
  std::string module;
  std::string action;
  std::string description;
  [[nodiscard]] std::string key() const { return module + "." + action; }
};

}  // namespace tavrio
