#pragma once
// The cost calculator's screens under "/costing": the calculator page and the stored result of one calculation.

#include <string>

#include "app/modules/costing/costings.hpp"
#include "app/web/router.hpp"

namespace tavrio::costing {

[[nodiscard]] web::Router router();

// The calculator's `components_json`: a JSON object of component keys and JSON integers, in the order written.
// Refuses (ValueError) anything but an object ("cost components must be a JSON object") and a value that is not
// a JSON integer within 64 bits (WHOLE_UGX_REFUSAL).
[[nodiscard]] Components parse_components_json(const std::string& text);

}  // namespace tavrio::costing
