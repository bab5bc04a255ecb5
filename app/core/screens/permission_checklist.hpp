#pragma once
// The role form's permission checklist: the whole catalogue grouped by module, drawn once for each set of ticks and
// kept, since it is the same for every role that holds the same codes until the catalogue is replaced.

#include <set>
#include <string>

namespace tavrio {

class TemplateEngine;

// The checklist's HTML with the given codes ticked; an Owner role's boxes are shown disabled.
[[nodiscard]] std::string permission_checklist(const TemplateEngine& engine, const std::set<std::string>& ticked,
                                               bool system_role);

}  // namespace tavrio
