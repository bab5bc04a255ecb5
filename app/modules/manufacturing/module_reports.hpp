#pragma once
// The manufacturing module's reports as its manifest hands them to the registrar, behind a light header (no report
// code, no calendar types); reports.hpp declares the reports themselves.

#include <vector>

namespace tavrio {
struct ReportSpec;
}

namespace tavrio::manufacturing {

extern const std::vector<ReportSpec> MODULE_REPORTS;

}  // namespace tavrio::manufacturing
