#pragma once
// The hr module's reports as its manifest hands them to the registrar, behind a light header (no report code, no
// calendar types); reports.hpp declares the reports themselves.

#include <vector>

namespace tavrio {
struct ReportSpec;
}

namespace tavrio::hr {

extern const std::vector<ReportSpec> MODULE_REPORTS;

}  // namespace tavrio::hr
