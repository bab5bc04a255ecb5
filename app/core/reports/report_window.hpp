#pragma once
// The stored instants a report window of business-local days covers, as text compared with the stored UTC times:
// from the local start of the first day up to, not including, the local start of the day after the last. A bound
// that is not given is nothing.

#include <chrono>
#include <optional>
#include <string>

#include "app/core/reports/report_definition.hpp"

namespace tavrio {

struct StoredWindow {
  std::optional<std::string> from{};
  std::optional<std::string> before{};
};

[[nodiscard]] StoredWindow stored_window(std::optional<std::chrono::year_month_day> date_from,
                                         std::optional<std::chrono::year_month_day> date_to);
[[nodiscard]] StoredWindow stored_window(const ReportParameters& parameters);

}  // namespace tavrio
